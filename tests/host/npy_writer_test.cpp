// The .npy writer: the header numpy reads (checked here byte by byte; the
// Python tests load the files with numpy itself), the maps as written, and
// nothing reaching the target when frames are missing or a write fails.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "qzrad/error.hpp"
#include "qzrad/npy_writer.hpp"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(NpyWriter, HeaderAndMapsAsNumpyReadsThem) {
    for (std::pair<size_t, std::pair<int, int>> c : {std::pair<size_t, std::pair<int, int>>{2, {3, 2}}, {1000000, {65535, 1}}, {0, {1, 1}}}) {
        const std::string h = qzrad::NpyWriter::header(c.first, c.second.first, c.second.second);
        EXPECT_EQ(h.size() % 64, 0u);
        EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
        EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(h[8]) | static_cast<unsigned char>(h[9]) << 8), h.size() - 10);
        EXPECT_EQ(h.back(), '\n');
        EXPECT_NE(h.find("'shape': (" + std::to_string(c.first) + ", " + std::to_string(c.second.second) + ", " +
                         std::to_string(c.second.first) + "), }"),
                  std::string::npos)
            << h;
        EXPECT_NE(h.find("'descr': '<f4', 'fortran_order': False"), std::string::npos);
    }
    const auto dir = std::filesystem::temp_directory_path() / ("qz_npy_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "m.npy").string();
    std::vector<float> a = {1.5f, -2.0f, 3.25f, 0.0f, 100.0f, -0.5f}, b(6, 7.0f);
    {
        qzrad::NpyWriter w(path, 2, 3, 2);
        w.writeFrame(a);
        w.writeFrame(b.data());
        EXPECT_THROW(w.writeFrame(a), std::logic_error);
        EXPECT_THROW(w.writeFrame(std::vector<float>(5)), std::invalid_argument);
        w.commit();
    }
    const std::string file = slurp(path), h = qzrad::NpyWriter::header(2, 3, 2);
    ASSERT_EQ(file.size(), h.size() + 12 * 4);
    EXPECT_EQ(file.substr(0, h.size()), h);
    std::vector<float> back(12);
    std::memcpy(back.data(), file.data() + h.size(), 48);
    EXPECT_EQ(std::vector<float>(back.begin(), back.begin() + 6), a);
    EXPECT_EQ(std::vector<float>(back.begin() + 6, back.end()), b);
    {
        // Missing frames: refused, and the file written before stays.
        qzrad::NpyWriter w(path, 3, 3, 2);
        w.writeFrame(a);
        EXPECT_THROW(w.commit(), std::logic_error);
    }
    EXPECT_EQ(slurp(path), file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    EXPECT_THROW(qzrad::NpyWriter(path, 1, 0, 2), std::invalid_argument);
    // A device that takes nothing: the failure names the file.
    try {
        qzrad::NpyWriter w("/dev/full", 1, 3, 2);
        w.writeFrame(a);
        w.commit();
        FAIL() << "writing to /dev/full succeeded";
    } catch (const qzrad::FileError &e) {
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(dir);
}
