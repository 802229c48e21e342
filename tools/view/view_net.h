// The viewer's network side: the listening socket, the HTTP connections
// with their limits and time-outs, the long polls and the WebSocket push
// channel, all on one Asio event loop (Boost.Beast). The handlers it calls
// are those of ViewServer::Impl (view_server.cpp).
#pragma once

#include <memory>

#include "view_server.h"
#include "view_server_impl.h"

namespace qzrad::view {

class Net {
public:
    // Binds and starts serving. Throws std::runtime_error with a one-line
    // message when the address cannot be used.
    explicit Net(ViewServer::Impl &site);
    ~Net();
    Net(const Net &) = delete;
    Net &operator=(const Net &) = delete;

    int port() const;
    // Wakes the long polls and hands the frame to every push channel.
    void published(const EntryPtr &frame);
    ViewServer::Load load() const;
    int maxConnections() const;
    // Closes every connection and joins the threads. Idempotent.
    void stop();

    struct State;

private:
    std::shared_ptr<State> s_;
};

} // namespace qzrad::view
