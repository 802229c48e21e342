// A failure of the tool itself (a bad command line, file or output), reported
// in one line with exit code 1. Refusals by the measurement library arrive as
// qzrad::Error and end the tool with exit code 2.
#pragma once

#include <stdexcept>
#include <string>

namespace qztool {

struct ToolError : std::runtime_error {
    explicit ToolError(const std::string &what, int exitCode = 1) : std::runtime_error(what), exitCode(exitCode) {}
    int exitCode;   // 1: the command line, a file or an output; 2: the library refused a call
};

} // namespace qztool
