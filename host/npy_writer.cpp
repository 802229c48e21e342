// The .npy writer: the header numpy's format version 1.0 defines, then the
// maps as they are in memory (little-endian float32).
#include "qzrad/npy_writer.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "qzrad/counted.hpp"

namespace qzrad {

namespace {

// Looks at the first byte in memory of a 16-bit 1: it is 1 on a little-endian host and 0 on a
// big-endian one.
bool littleEndian() {
    const uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

} // namespace

// The shape is (frames, height, width), so with fortran_order False the rows of a map follow one
// another and the maps do too.
std::string NpyWriter::header(size_t frames, int width, int height) {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(frames) + ", " +
                       std::to_string(height) + ", " + std::to_string(width) + "), }";
    // Magic (6), version (2), header length (2), the dictionary padded with
    // spaces and ended by a line break so that the data start on 64 bytes.
    const size_t total = (10 + dict.size() + 1 + 63) / 64 * 64;
    // For 10 frames of 640 x 480 the dictionary has 67 characters: total is 141 / 64 * 64 = 128,
    // so 50 spaces and the line break bring it to 118.
    dict.append(total - 10 - dict.size() - 1, ' ');
    dict += '\n';
    // The length counts padding and line break, and goes out low byte first on any host: 118
    // becomes 76 00 in hexadecimal.
    const auto len = static_cast<uint16_t>(dict.size());
    // The explicit count of 8 keeps the zero byte of the version; without it the string would end
    // before that byte.
    std::string h("\x93NUMPY\x01\x00", 8);
    h += static_cast<char>(len & 0xFF);
    h += static_cast<char>(len >> 8);
    return h + dict;
}

// The size check sits inside the initializer of out_, so a bad size throws before out_ is
// constructed. The header states the final frame count before any map is written, which is why
// commit() insists on that count.
NpyWriter::NpyWriter(const std::string &path, size_t frames, int width, int height)
    : out_((width >= 1 && height >= 1) ? path : throw std::invalid_argument("an .npy file of maps needs maps of 1 x 1 pixels or more")),
      frames_(frames), width_(width), height_(height) {
    out_.write(header(frames, width, height));
}

void NpyWriter::writeFrame(const float *map) {
    if (done_) throw std::logic_error("the .npy file " + out_.path() + " is already committed");
    if (written_ == frames_)
        throw std::logic_error("the .npy file " + out_.path() + " holds " + counted(frames_, "frame") + "; no more fit");
    const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (littleEndian()) {
        out_.write(map, n * sizeof(float));
    } else {
        // Reverses the four bytes of each value: 1.0f, held as 3F 80 00 00, is written as 00 00 80
        // 3F.
        swapped_.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            unsigned char b[4];
            std::memcpy(b, map + i, 4);
            for (int k = 0; k < 4; ++k) swapped_[4 * i + static_cast<size_t>(k)] = b[3 - k];
        }
        out_.write(swapped_.data(), swapped_.size());
    }
    // Counted only after the write has returned, so a map whose write threw is not taken as
    // written.
    ++written_;
}

// The pointer overload cannot know how many values it is given, so the size is checked here before
// it reads width * height of them.
void NpyWriter::writeFrame(const std::vector<float> &map) {
    if (map.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_))
        throw std::invalid_argument("a " + std::to_string(width_) + "x" + std::to_string(height_) + " map has " +
                                    std::to_string(static_cast<size_t>(width_) * height_) + " values, not " +
                                    std::to_string(map.size()));
    writeFrame(map.data());
}

// A second call does nothing. With too few frames it throws before out_ is committed, and done_ is
// set only once that commit has succeeded.
void NpyWriter::commit() {
    if (done_) return;
    if (written_ != frames_)
        throw std::logic_error("the .npy file " + out_.path() + " was declared with " + std::to_string(frames_) + " frames, " +
                               std::to_string(written_) + " written");
    out_.commit();
    done_ = true;
}

} // namespace qzrad
