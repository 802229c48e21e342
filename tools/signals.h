// SIGINT and SIGTERM for the streaming commands: the first one asks the
// command to stop (it finishes the frame in hand, flushes its outputs and
// the MQTT queue, and exits normally); a second one ends the process at once
// with the signal's default action, for a command that hangs on the way out.
#pragma once

namespace qztool {

class StopSignals {
public:
    // Installs the handlers (no SA_RESTART: a read from a pipe that waits
    // for the next frame returns, so a stop is seen at once).
    StopSignals();
    // Restores the previous handlers.
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // A stop was asked for.
    static bool requested() noexcept;
    // The signal that asked (SIGINT, SIGTERM), 0 when none did.
    static int signal() noexcept;
    // "SIGTERM", "SIGINT" or "".
    static const char *name() noexcept;
};

// Keeps SIGINT and SIGTERM blocked in the calling thread while it lives, so
// that the threads started meanwhile (the MQTT network thread, the HTTP
// server's workers) inherit the blocked mask and the signal always reaches
// the thread that measures.
class BlockStopSignals {
public:
    BlockStopSignals();
    ~BlockStopSignals();
    BlockStopSignals(const BlockStopSignals &) = delete;
    BlockStopSignals &operator=(const BlockStopSignals &) = delete;
};

} // namespace qztool
