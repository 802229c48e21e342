// A failure of the tool itself (a bad command line, file or output), reported
// in one line with exit code 1. Refusals by the measurement library arrive as
// qzrad::Error and end the tool with exit code 2.
#pragma once

#include <stdexcept>
#include <string>

namespace qztool {

struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace qztool
