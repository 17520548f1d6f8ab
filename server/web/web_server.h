// CWebServer: the HTTP server of the web face, on libmicrohttpd, with a
// thread of its own. Start binds the port and starts the thread; the thread
// runs libmicrohttpd's event loop (external epoll mode) and answers every
// request through CWebRoutes from the publisher's newest snapshot, so a
// request never waits for a database or for another thread. Stop wakes the
// thread, joins it and closes every connection and the port.
//
// Bounds. The server's thread accepts the clients itself and hands each to
// the daemon. At most maxConnections connections count at once; from one
// address group (an IPv4 address, or an IPv6 /64, see CWebConnections) at
// most maxPerAddress, a quarter of them (one beyond is closed at once). When
// every place is taken, the connection that has waited longest for its
// request headers is closed for the newcomer, so no host, however many
// connections it opens over IPv4 and IPv6, keeps another host's request
// unanswered; a newcomer waits in the listening queue only while every
// connection is busy with a request whose headers are in. The headers must
// arrive within headerTimeout (of the connection's start, or of the previous
// request's end), and every request must have arrived and been answered
// within requestTimeout, so a client that sends or reads a byte at a time is
// cut off (its socket is shut down); a connection that sends nothing for
// idleTimeout is closed. Request line and headers are answered up to
// maxHeadBytes (431 beyond); connectionMemory bytes of memory per connection
// hold them, and a small kernel send buffer per connection bounds what a
// client that does not read holds. Replies share the snapshot's bodies, so
// memory stays within maxConnections × (connectionMemory + the send buffer)
// beyond them. While half the connections or more are open, every reply
// closes its connection ("Connection: close"): clients that poll then take
// turns.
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
    unsigned maxPerAddress = 8;  // a quarter of maxConnections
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
    std::chrono::milliseconds headerTimeout{10000};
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

    // Listens on port (0: a free port, for tests) and starts the thread; on
    // address when one is given, else on the options' address. Nothing when
    // it runs; otherwise the reason in the system's words, and nothing is
    // left open. A running server is stopped first.
    std::optional<std::string> Start(std::uint16_t port,
                                     std::optional<std::string> address = std::nullopt);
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
