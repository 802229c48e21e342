// A C++ program built against the installed host library: loads a simulated
// calibration file, pushes one frame of zeros and the information rows of
// the simulated camera, and reads the version back.
#include <cstdio>
#include <fstream>
#include <vector>

#include <qzrad/camera.hpp>
#include <qzrad/version.hpp>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host_consumer CALIB FRAMES (256x192)\n");
        return 1;
    }
    try {
        qzrad::Camera cam(qzrad::Calibration::fromFile(argv[1]), 256, 192);
        std::vector<uint16_t> frame(cam.frameWords());
        std::ifstream(argv[2], std::ios::binary).read(reinterpret_cast<char *>(frame.data()), static_cast<std::streamsize>(frame.size() * 2));
        cam.push(frame);
        std::printf("qzrad version %u, centre %.1f degC\n", qzrad::libraryVersion(), cam.temperatureMap()[96 * 256 + 128]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "host_consumer: %s\n", e.what());
        return 1;
    }
    return 0;
}
