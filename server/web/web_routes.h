// CWebRoutes: what the web server answers to one request, decided without a
// socket. GET and HEAD only (405 with Allow otherwise); "/" the page,
// "/halvane.js" and "/halvane.css" its script and style, "/chart.js" Chart.js
// (404 when it could not be read), "/api/current" and "/api/history" the
// JSON of the newest snapshot, "/metrics" the Prometheus text; 404 for every
// other path. Every reply carries Content-Security-Policy "default-src
// 'self'" and X-Content-Type-Options "nosniff". The page's files and the
// JSON carry an ETag (a hash of the body) and "Cache-Control: no-cache", so
// a client revalidates and an If-None-Match that names the current tag gets
// 304 without a body; /metrics and errors are "no-store". A request whose
// head is too large gets HeadTooLarge (the server decides that). Before the first
// snapshot the JSON routes answer 503.
//
// The JSON of a snapshot is built once, on the first request after it was
// published, and its body is shared by every reply until the next snapshot.
// Reads the publisher (a short lock); never waits for anything else.
// Not thread-safe: one thread (the web server's) uses it; the bodies it
// hands out are immutable and may outlive it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/web/web_json.h"
#include "server/web/web_publisher.h"

namespace ostrel {

struct WebRequest {
    std::string_view method;
    std::string_view path;         // without the query
    std::string_view ifNoneMatch;  // the header's value, empty when absent
};

struct WebReply {
    unsigned status = 200;
    // Every header but those the HTTP layer writes itself (Date,
    // Content-Length, Connection), Content-Type first.
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> body;  // never null; empty for 304

    // The value of a header, empty when it has none.
    std::string Header(std::string_view name) const;
};

class CWebRoutes {
public:
    static constexpr const char* kContentSecurityPolicy = "default-src 'self'";

    // chartJs: the content of Chart.js, null when it could not be read.
    CWebRoutes(const CWebPublisher& publisher, std::shared_ptr<const std::string> chartJs);

    WebReply Handle(const WebRequest& request, const WebServerCounters& counters);
    // The reply to a request whose request line and headers are too large:
    // 431 with the page's security headers.
    static WebReply HeadTooLarge();

    // Whether an If-None-Match value names etag (weak comparison, "*" matches).
    static bool Matches(std::string_view ifNoneMatch, std::string_view etag);
    // A strong entity tag for body: a 64-bit hash as 16 hex digits, quoted.
    static std::string EntityTag(std::string_view body);

private:
    struct Resource {
        std::string contentType;
        std::shared_ptr<const std::string> body;
        std::string etag;
    };

    static Resource MakeResource(std::string contentType, std::shared_ptr<const std::string> body);
    WebReply Serve(const Resource& resource, std::string_view ifNoneMatch) const;
    // The JSON of the newest snapshot, built when it changed; false before
    // the first snapshot.
    bool Refresh();

    const CWebPublisher& m_publisher;
    std::vector<std::pair<std::string, Resource>> m_files;  // path, file
    std::shared_ptr<const WebSnapshot> m_renderedFor;
    Resource m_current;
    Resource m_history;
};

}  // namespace ostrel
