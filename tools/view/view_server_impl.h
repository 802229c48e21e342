// What the viewer's network side (view_net.cpp) and its handlers
// (view_server.cpp) share: the frames held, the checks every request passes
// and what each route needs to be answered.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "view_request.h"
#include "view_server.h"

namespace qzrad::view {

class Net;

// One published frame and its encoded body, made once by the first client
// that needs it.
struct Entry {
    ViewFrame frame;
    uint64_t seq = 0;
    mutable std::once_flag once;
    mutable std::string body;
    const std::string &encoded() const;
};
using EntryPtr = std::shared_ptr<const Entry>;

// The encoded body of a frame as a pointer that keeps the frame alive.
inline std::shared_ptr<const std::string> sharedBody(const EntryPtr &e) { return {e, &e->encoded()}; }

// How a request that passed the checks is answered.
struct FrameWait {   // GET /api/frame and /api/meta: a frame newer than `after`, waiting at most waitMs
    uint64_t after = 0;
    int waitMs = 0;
    bool withMaps = true;
};
struct Blocking {    // work that takes a while (downloads): run off the event loop
    std::function<Answer()> work;
};
struct Upgrade {};   // GET /api/stream: the push channel
using Routed = std::variant<Answer, FrameWait, Blocking, Upgrade>;

struct ViewServer::Impl {
    ViewOptions options;
    std::string token;

    mutable std::mutex m;
    EntryPtr current;
    std::deque<EntryPtr> recent;   // the last holdFrames frames
    std::deque<EntryPtr> held;     // frames a paused page asked to keep
    uint64_t seq = 0;

    std::mutex regionsMutex;
    RegionsCallback callback;
    nlohmann::json regions = nullptr;

    EntryPtr latest() const;
    EntryPtr find(uint64_t s) const;
    // The answer for a frame newer than `after`, if there is one.
    std::optional<Answer> newer(uint64_t after, bool withMaps) const;

    bool authorised(const Request &req) const;
    // The refusal of a request whose head breaks a rule (target, token, host,
    // path, method, content type, origin); nullopt when it may go on.
    std::optional<Answer> check(const Request &req) const;
    // What a checked request with its body needs.
    Routed route(const Request &req);

    // Declared last, so that it goes first: its connections still use the above.
    std::unique_ptr<Net> net;
};

} // namespace qzrad::view
