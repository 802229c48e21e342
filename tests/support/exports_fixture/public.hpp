// The public header of a small library with known faults in what it
// exports (built with default visibility): ctest runs check_host_exports.cmake
// on it and expects exactly the leaks of leaky.cpp to be reported.
#pragma once

#include <memory>

namespace qzrad {

class Public {
public:
    Public();
    ~Public();
    int value() const;

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

} // namespace qzrad
