// Floor 6 of server/: web, beside network and the further faces. May include
// floors 1 to 5 (settings, context, storage, measurement, users), never network or core.
//
// CWebFace: Halvane's web face as the server uses it: the publisher and the
// HTTP server together, with the texts the server logs.
//
//   Start(WebPort, WebAddress settings)  once, when the server starts serving clients;
//                            the caller logs the lines of the result
//   Publish(MakeWebSnapshot(...))  after each acquisition cycle and each
//                            change of the warnings (also once right after
//                            Start, so the page has values at once)
//   Stop()                   before the server's state goes (the destructor
//                            stops too)
//
// Start with port 0 starts nothing and logs nothing (the page is off). A
// port that cannot be opened gives one line at priority 2, "Web: Port <n>
// kann nicht geöffnet werden: <reason>", and the server runs on without the
// page; otherwise "Web: Seite unter Port <n>" at priority 0 (with "auf
// <address>" when it listens on one address only), followed, when
// Chart.js cannot be read, by "Web: Chart.js fehlt (<path>), die Seite zeigt
// keine Diagramme" at priority 2.
//
// Owns the publisher and the server; the server (declared after the
// publisher) is stopped and joined before the publisher goes. Start, Stop
// and Port on the owning thread; Publish from any one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/web/web_publisher.h"
#include "server/web/web_server.h"

namespace ostrel {

struct WebStartResult {
    bool running = false;
    // What the caller logs, in order: (text, priority).
    std::vector<std::pair<std::string, int>> logLines;
};

class CWebFace {
public:
    explicit CWebFace(WebServerOptions options = {});
    ~CWebFace();
    CWebFace(const CWebFace&) = delete;
    CWebFace& operator=(const CWebFace&) = delete;

    // port: the WebPort setting; 0 = off. address: the WebAddress setting,
    // one numeric IPv4 or IPv6 address; empty = every address, IPv4 and
    // IPv6. A running face is stopped first.
    WebStartResult Start(int port, const std::string& address = {});
    void Publish(std::shared_ptr<const WebSnapshot> snapshot) {
        m_publisher.Publish(std::move(snapshot));
    }
    void Stop() { m_server.Stop(); }

    bool IsRunning() const { return m_server.IsRunning(); }
    std::uint16_t Port() const { return m_server.Port(); }
    const CWebPublisher& Publisher() const { return m_publisher; }

private:
    const std::string m_chartJsPath;
    CWebPublisher m_publisher;
    CWebServer m_server;
};

}  // namespace ostrel
