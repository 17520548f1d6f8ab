#include "server/web/web_face.h"

#include "server/context/server_context.h"

namespace ostrel {

CWebFace::CWebFace(WebServerOptions options)
    : m_chartJsPath(options.chartJsPath), m_server(m_publisher, std::move(options)) {}

CWebFace::~CWebFace() = default;

WebStartResult CWebFace::Start(int port, const std::string& address) {
    m_server.Stop();
    WebStartResult result;
    if (port == 0) return result;
    const std::string prefix = "Web: Port " + std::to_string(port);
    if (port < 0 || port > 65535) {
        result.logLines.emplace_back(
            prefix + " kann nicht geöffnet werden: keine gültige Portnummer", kLogFailure);
        return result;
    }
    if (const auto error = m_server.Start(static_cast<std::uint16_t>(port), address)) {
        result.logLines.emplace_back(prefix + " kann nicht geöffnet werden: " + *error,
                                     kLogFailure);
        return result;
    }
    result.running = true;
    result.logLines.emplace_back("Web: Seite unter Port " + std::to_string(port) +
                                     (address.empty() ? "" : " auf " + address),
                                 kLogEvent);
    if (!m_server.HasChartJs()) {
        result.logLines.emplace_back(
            "Web: Chart.js fehlt (" + m_chartJsPath + "), die Seite zeigt keine Diagramme",
            kLogFailure);
    }
    return result;
}

}  // namespace ostrel
