// CStationUploadServer: takes the uploads of weather consoles and gateways
// over HTTP (libmicrohttpd, a daemon and thread of its own, on StationPort).
//
//   POST, any path, form body with PASSKEY (Ecowitt protocol)
//   GET  .../updateweatherstation.php?ID=..&PASSWORD=.. (Weather Underground)
//
// An upload is accepted when PASSKEY equals the station key, or ID equals
// the key and PASSWORD the password (compared in constant time; an empty
// key accepts nothing): 200 with the body "success", and the upload's
// values go to the reading sink. Refused: 403, and one line per sender
// address per hour, "Station: Sendung von <address> abgelehnt, Schlüssel
// <key>" (priority 2; the key as sent, printable characters only, cut at 64;
// never the password). The first accepted upload from an address logs
// "Station: Sendungen von <address> angenommen" (priority 0). Any other
// method gets 405, a GET on another path 404, a body over the bound 413.
//
// Bounds: at most maxConnections connections (4 from one address), a body
// of at most maxBodyBytes, a connection silent for timeoutSeconds is
// closed. Nothing received reaches SQL, a path or a command: the daemon's
// thread only parses, and hands uploads and log lines to the thread that
// constructed the server (its event loop runs them, in order).
//
// Start, Stop and the destructor on the owning thread, which must run a Qt
// event loop; the sinks run there. Stop joins the daemon's thread; what it
// had handed over and not yet delivered is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/measurement/sources/station_upload.h"

namespace ostrel {

struct UploadServerOptions {
    unsigned maxConnections = 8;
    unsigned maxPerAddress = 4;
    std::size_t maxBodyBytes = 16 * 1024;
    unsigned timeoutSeconds = 10;
};

class CStationUploadServer {
public:
    using ReadingSink = std::function<void(const StationUpload& upload)>;
    using LogSink = std::function<void(const std::string& text, int priority)>;

    CStationUploadServer(std::string key, std::string password, ReadingSink readings, LogSink log,
                         UploadServerOptions options = {});
    ~CStationUploadServer();
    CStationUploadServer(const CStationUploadServer&) = delete;
    CStationUploadServer& operator=(const CStationUploadServer&) = delete;

    // Listens on port (0: a free one, for tests) on every address, IPv6 and
    // IPv4. Nothing when it runs; otherwise the reason, and nothing is open.
    std::optional<std::string> Start(std::uint16_t port);
    void Stop();

    bool IsRunning() const;
    std::uint16_t Port() const;
    // Uploads accepted and refused so far (the daemon's thread counts).
    std::uint64_t Accepted() const { return m_accepted.load(); }
    std::uint64_t Refused() const { return m_refused.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::atomic<std::uint64_t> m_accepted{0};
    std::atomic<std::uint64_t> m_refused{0};
};

}  // namespace ostrel
