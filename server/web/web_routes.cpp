#include "server/web/web_routes.h"

#include <cstdint>

#include "server/web/web_assets.h"

namespace ostrel {
namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

WebReply Reply(unsigned status, std::string contentType, std::shared_ptr<const std::string> body,
               const char* cacheControl) {
    WebReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)},
                     {"Content-Security-Policy", CWebRoutes::kContentSecurityPolicy},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", cacheControl}};
    reply.body = std::move(body);
    return reply;
}

WebReply TextReply(unsigned status, const char* text) {
    return Reply(status, kTextType, std::make_shared<const std::string>(text), "no-store");
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string WebReply::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return {};
}

CWebRoutes::CWebRoutes(const CWebPublisher& publisher, std::shared_ptr<const std::string> chartJs)
    : m_publisher(publisher) {
    for (const WebAsset& asset : WebAssets()) {
        m_files.emplace_back(
            asset.path,
            MakeResource(asset.contentType, std::make_shared<const std::string>(asset.body)));
    }
    if (chartJs) {
        m_files.emplace_back("/chart.js",
                             MakeResource("text/javascript; charset=utf-8", std::move(chartJs)));
    }
}

CWebRoutes::Resource CWebRoutes::MakeResource(std::string contentType,
                                              std::shared_ptr<const std::string> body) {
    Resource resource{std::move(contentType), std::move(body), {}};
    resource.etag = EntityTag(*resource.body);
    return resource;
}

std::string CWebRoutes::EntityTag(std::string_view body) {
    // FNV-1a, 64 bits: enough to tell one version of a body from the next.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(hash >> shift) & 0xF];
    tag += '"';
    return tag;
}

bool CWebRoutes::Matches(std::string_view ifNoneMatch, std::string_view etag) {
    std::string_view rest = ifNoneMatch;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view candidate = Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (candidate == "*") return true;
        if (candidate.starts_with("W/")) candidate.remove_prefix(2);
        if (candidate == etag) return true;
    }
    return false;
}

WebReply CWebRoutes::Serve(const Resource& resource, std::string_view ifNoneMatch) const {
    const bool unchanged = !ifNoneMatch.empty() && Matches(ifNoneMatch, resource.etag);
    static const auto kEmpty = std::make_shared<const std::string>();
    WebReply reply = Reply(unchanged ? 304 : 200, resource.contentType,
                           unchanged ? kEmpty : resource.body, "no-cache");
    reply.headers.emplace_back("ETag", resource.etag);
    return reply;
}

bool CWebRoutes::Refresh() {
    std::shared_ptr<const WebSnapshot> newest = m_publisher.Current();
    if (!newest) return false;
    if (newest != m_renderedFor) {
        m_current =
            MakeResource(kJsonType, std::make_shared<const std::string>(CurrentJson(*newest)));
        m_history =
            MakeResource(kJsonType, std::make_shared<const std::string>(HistoryJson(*newest)));
        m_renderedFor = std::move(newest);
    }
    return true;
}

WebReply CWebRoutes::HeadTooLarge() {
    return TextReply(431, "Anfragekopf zu groß\n");
}

WebReply CWebRoutes::Handle(const WebRequest& request, const WebServerCounters& counters) {
    if (request.method != "GET" && request.method != "HEAD") {
        WebReply reply = TextReply(405, "Methode nicht erlaubt\n");
        reply.headers.emplace_back("Allow", "GET, HEAD");
        return reply;
    }
    const std::string_view path = request.path;
    if (path == "/api/current" || path == "/api/history") {
        if (!Refresh()) {
            WebReply reply = TextReply(503, "Noch keine Werte\n");
            reply.headers.emplace_back("Retry-After", "5");
            return reply;
        }
        return Serve(path == "/api/current" ? m_current : m_history, request.ifNoneMatch);
    }
    if (path == "/metrics") {
        const std::shared_ptr<const WebSnapshot> newest = m_publisher.Current();
        return Reply(200, kMetricsType,
                     std::make_shared<const std::string>(MetricsText(newest.get(), counters)),
                     "no-store");
    }
    for (const auto& [filePath, resource] : m_files) {
        if (path == filePath) return Serve(resource, request.ifNoneMatch);
    }
    return TextReply(404, "Nicht gefunden\n");
}

}  // namespace ostrel
