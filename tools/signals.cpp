/*
 * Records SIGINT or SIGTERM in one process-wide atomic that the command polls, and can block both
 * signals per thread. The saved previous actions are globals as well, so two StopSignals objects
 * must not overlap: the second would save the first one's handler as the old action.
 */
#include "signals.h"

#include <atomic>
#include <csignal>

#include <pthread.h>

namespace qztool {

namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

struct sigaction gOldInt, gOldTerm;

extern "C" void onStopSignal(int sig) {
    // SA_RESETHAND has put the default action back: a second signal ends
    // the process.
    gSignal.store(sig);
}

} // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in; clearing afterwards could wipe out a stop that had just
    // arrived.
    gSignal.store(0);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, &gOldInt);
    sigaction(SIGTERM, &sa, &gOldTerm);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
}

bool StopSignals::requested() noexcept { return gSignal.load() != 0; }

int StopSignals::signal() noexcept { return gSignal.load(); }

const char *StopSignals::name() noexcept {
    switch (gSignal.load()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "";
    }
}

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

BlockStopSignals::BlockStopSignals() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

BlockStopSignals::~BlockStopSignals() {
    const sigset_t set = stopSet();
    // A signal still pending from the blocked period can be delivered at this point.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace qztool
