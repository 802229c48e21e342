// Errors of the host library. A refusal by the measurement library becomes a
// qzrad::Error carrying the library's status, its name and text and the call
// that was refused. Misuse of the host library itself (a wrong size, a bad
// region, an unreadable file) is a std::invalid_argument or a qzrad::FileError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzrad/export.hpp"

namespace qzrad {

class QZRAD_HOST_API Error : public std::runtime_error {
public:
    Error(int32_t status, std::string call);
    int32_t status() const noexcept { return status_; }
    // "QZ_ERR_VALUE" and "value out of range or no valid result".
    const char *name() const noexcept;
    const char *text() const noexcept;
    // The refused call, e.g. "QZ_SetConfig(7, frame)".
    const std::string &call() const noexcept { return call_; }

private:
    int32_t status_;
    std::string call_;
};

// A file that cannot be opened, read or written (the message names the file
// and the reason).
class QZRAD_HOST_API FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "QZ_ERR_VALUE (-19): value out of range or no valid result".
QZRAD_HOST_API std::string describeStatus(int32_t status);
// The name and the text of a status alone: "QZ_ERR_VALUE", "value out of
// range or no valid result".
QZRAD_HOST_API const char *statusName(int32_t status) noexcept;
QZRAD_HOST_API const char *statusText(int32_t status) noexcept;

// Throws Error(status, call) unless status is 0.
QZRAD_HOST_API void check(int32_t status, const char *call);

} // namespace qzrad
