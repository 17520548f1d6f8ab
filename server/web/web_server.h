// CWebServer: the HTTP server of the web face, on libmicrohttpd, with a
// thread of its own. Start binds the port and starts the thread; the thread
// runs libmicrohttpd's event loop (external epoll mode) and answers every
// request through CWebRoutes from the publisher's newest snapshot, so a
// request never waits for a database or for another thread. Stop wakes the
// thread, joins it and closes every connection and the port.
//
// Bounds, all from libmicrohttpd's own options except the request deadline:
// at most maxConnections connections at once (one beyond waits in the
// listening queue, of that many places, until one ends) and maxPerAddress
// from one address (one beyond is closed at once); connectionMemory
// bytes of memory per connection, which bounds the request line and headers
// (a larger request gets 414 or 431 and is closed); a connection that sends
// nothing for idleTimeout is closed; and every request must have arrived and
// been answered within requestTimeout of the connection's start or of the
// previous request's end, so a client that sends or reads a byte at a time is
// cut off (its socket is shut down). Replies share the snapshot's bodies, so
// memory stays within maxConnections × connectionMemory beyond them. While
// half the connections or more are open, every reply closes its connection
// ("Connection: close"): clients that poll then take turns, and one waiting
// in the listening queue is served within a request's time instead of
// waiting for a kept-alive connection to fall idle.
//
// Ownership: owns the daemon, the listening socket, the wake-up descriptor
// and the thread; borrows the publisher, which must outlive it. Start, Stop
// and the getters are for one owning thread; the server's thread touches
// nothing but the publisher (through its lock) and its own state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/web/web_publisher.h"

namespace ostrel {

struct WebServerOptions {
    // A numeric IPv4 or IPv6 address to listen on; empty: every local
    // address, IPv6 and IPv4.
    std::string address;
    unsigned maxConnections = 32;
    unsigned maxPerAddress = 16;
    // The most bytes of request line and headers that are answered; a
    // larger request gets 431 and its connection is closed.
    std::size_t maxHeadBytes = 8 * 1024;
    // libmicrohttpd's memory pool per connection. It keeps each header and
    // each cookie in a record of its own beside the bytes, so 8 KiB of
    // headers need this much when they are a thousand tiny ones; a larger
    // request head than the pool holds gets libmicrohttpd's own bare 431.
    std::size_t connectionMemory = 256 * 1024;
    // The kernel's send buffer of each connection (it doubles it for its
    // own book-keeping), so that a client that asks and does not read holds
    // this much of the server's memory, not the megabytes the kernel would
    // grow the buffer to on its own.
    int sendBufferBytes = 128 * 1024;
    unsigned idleTimeoutSeconds = 30;
    std::chrono::milliseconds requestTimeout{30000};
    // Chart.js as Debian's libjs-chart.js installs it (the UMD build).
    std::string chartJsPath = "/usr/share/javascript/chart.js/chart.min.js";
};

class CWebServer {
public:
    explicit CWebServer(const CWebPublisher& publisher, WebServerOptions options = {});
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Listens on port (0: a free port, for tests) and starts the thread.
    // Nothing when it runs; otherwise the reason in the system's words, and
    // nothing is left open. A running server is stopped first.
    std::optional<std::string> Start(std::uint16_t port);
    // Joins the thread, then closes the connections and the port. Idempotent.
    void Stop();

    bool IsRunning() const;
    // The port it listens on; 0 when it does not run.
    std::uint16_t Port() const;
    // Connections open now.
    unsigned OpenConnections() const;
    // Whether Chart.js could be read at the last Start.
    bool HasChartJs() const;

private:
    struct Impl;
    const CWebPublisher& m_publisher;
    const WebServerOptions m_options;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ostrel
