// Standard output of every command: a failed write (a full disk, a closed
// pipe) is an error of the command, reported in one line on standard error
// with exit code 1, never a silent success.
#pragma once

namespace qztool {

// A write to a pipe whose reader has gone fails with EPIPE instead of ending
// the process with SIGPIPE, so the failure is seen and reported (the same
// holds for the sockets of watch and view). Called first in main.
void prepareStandardOutput();

// Flushes standard output. When that fails, or an earlier write
// failed, prints "qzrad: error: cannot write standard output: <reason>" and
// returns 1 if the command had succeeded (exit code 0); otherwise returns
// the command's exit code unchanged (its own error was already reported).
int finishStandardOutput(int exitCode) noexcept;

} // namespace qztool
