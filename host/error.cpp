/*
 * Turns a qzrad status code into text and, through check(), into an exception: a status other than
 * QZ_OK is thrown as an Error naming the failed call. Error keeps the number and looks its name
 * and text up again when asked.
 */
#include "qzrad/error.hpp"

#include "qzrad.h"
#include "qzrad_status.h"

namespace qzrad {

std::string describeStatus(int32_t status) {
    return std::string(qzrad_status_name(status)) + " (" + std::to_string(status) + "): " + qzrad_status_text(status);
}

Error::Error(int32_t status, std::string call)
    : std::runtime_error(call + " failed: " + describeStatus(status)), status_(status), call_(std::move(call)) {}

const char *statusName(int32_t status) noexcept { return qzrad_status_name(status); }
const char *statusText(int32_t status) noexcept { return qzrad_status_text(status); }

const char *Error::name() const noexcept { return statusName(status_); }
const char *Error::text() const noexcept { return statusText(status_); }

void check(int32_t status, const char *call) {
    if (status != QZ_OK) throw Error(status, call);
}

} // namespace qzrad
