// Writes the seed corpus of the fuzz targets from the test builders: a
// current-form calibration block for the calibration and measurement targets.
#include <cstdio>
#include <string>

#include "support/calib_builder.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const QZ_CalibParam cal = qztest::makeCalib();
    const auto bytes = qztest::calibBytes(cal);
    auto write = [&](const std::string &name, const void *prefix, size_t prefixSize) {
        FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr) return false;
        std::fwrite(prefix, 1, prefixSize, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        return std::fclose(f) == 0;
    };
    const int32_t fullSize = static_cast<int32_t>(bytes.size());
    bool ok = write("calib_current", &fullSize, sizeof fullSize);  // fuzz_calib: size word, then the block
    ok = write("process_current", nullptr, 0) && ok;                 // fuzz_process: the block first
    return ok ? 0 : 1;
}
