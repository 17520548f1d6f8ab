/*
 * Calls CWebRoutes directly, with no socket, and checks status, headers and bodies of its replies.
 * The fixture joins a publisher to the routes that read it: PublishDay puts a sample snapshot into
 * the publisher, and the next Get has Handle answer from it. GoogleTest builds a new fixture for
 * each test, so a test starts before the first snapshot and must publish before it expects data
 * from the JSON routes. Caching is checked in two ways: by entity tag, as a client sees it, and by
 * body pointer, which shows that replies share one string.
 */
#include "server/web/web_routes.h"

#include <gtest/gtest.h>

#include "server/web/web_assets.h"
#include "tests/support/web_sample.h"

namespace ostrel {
namespace {

class WebRoutesTest : public ::testing::Test {
protected:
    // The request holds views only, so the arguments need to live just until Handle returns. The
    // empty counters stand for a server that has counted nothing yet.
    WebReply Get(std::string_view path, std::string_view ifNoneMatch = {},
                 std::string_view method = "GET") {
        return routes.Handle({method, path, ifNoneMatch}, {});
    }
    // The same end and variant must give the same rows: EntityTagsAndRevalidation publishes one
    // day twice and expects an unchanged tag.
    void PublishDay(std::int64_t end, int variant = 0) {
        const test::WebSampleDay day = test::MakeWebSampleDay(end, variant);
        publisher.Publish(MakeWebSnapshot(&day.current, end, std::nullopt, day.rows, {}));
    }

    // Declared before routes, which keeps a reference to it: members are built in this order and
    // destroyed in reverse, so the publisher outlives its reader.
    CWebPublisher publisher;
    CWebRoutes routes{publisher, std::make_shared<const std::string>("/* Chart.js */")};
};

// Every route: status, type and caching; every reply carries the security headers.
TEST_F(WebRoutesTest, EveryRoute) {
    // Without a snapshot the two JSON routes would answer 503, not the 200 in the table.
    PublishDay(1700000000);
    struct Case {
        const char* method;
        const char* path;
        unsigned status;
        const char* type;
        const char* cacheControl;
        bool etag;
    };
    // Paths match exactly: "/api/current" is served, while "/api" and "/api/current/" get 404. An
    // unsupported method gets 405 even on a path that exists.
    const Case cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", "no-cache", true},
        {"GET", "/halvane.js", 200, "text/javascript; charset=utf-8", "no-cache", true},
        {"GET", "/halvane.css", 200, "text/css; charset=utf-8", "no-cache", true},
        {"GET", "/halvane.svg", 200, "image/svg+xml", "no-cache", true},
        {"GET", "/chart.js", 200, "text/javascript; charset=utf-8", "no-cache", true},
        {"GET", "/api/current", 200, "application/json", "no-cache", true},
        {"GET", "/api/history", 200, "application/json", "no-cache", true},
        {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", "no-store", false},
        {"HEAD", "/api/current", 200, "application/json", "no-cache", true},
        {"GET", "/index.html", 404, "text/plain; charset=utf-8", "no-store", false},
        {"GET", "/api", 404, "text/plain; charset=utf-8", "no-store", false},
        {"GET", "/api/current/", 404, "text/plain; charset=utf-8", "no-store", false},
        {"GET", "/../etc/passwd", 404, "text/plain; charset=utf-8", "no-store", false},
        {"GET", "/usr/share/javascript/chart.js/chart.min.js", 404, "text/plain; charset=utf-8",
         "no-store", false},
        {"POST", "/api/current", 405, "text/plain; charset=utf-8", "no-store", false},
        {"PUT", "/", 405, "text/plain; charset=utf-8", "no-store", false},
        {"DELETE", "/metrics", 405, "text/plain; charset=utf-8", "no-store", false},
        {"OPTIONS", "/", 405, "text/plain; charset=utf-8", "no-store", false},
        {"get", "/", 405, "text/plain; charset=utf-8", "no-store",
         false},  // methods are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const WebReply reply = Get(c.path, {}, c.method);
        EXPECT_EQ(reply.status, c.status);
        // Header() finds a header by name wherever it stands, so the rule that Content-Type comes
        // first needs this check of its own.
        EXPECT_EQ(reply.headers.front().first, "Content-Type");
        EXPECT_EQ(reply.Header("Content-Type"), c.type);
        EXPECT_EQ(reply.Header("Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(reply.Header("Cache-Control"), c.cacheControl);
        EXPECT_EQ(!reply.Header("ETag").empty(), c.etag);
        // Header() gives an empty string for a missing header, so this also demands that replies
        // other than 405 carry no Allow.
        EXPECT_EQ(reply.Header("Allow"), c.status == 405 ? "GET, HEAD" : "");
        ASSERT_NE(reply.body, nullptr);
        // Holds for HEAD too: Handle returns the full body, and leaving it out is up to the HTTP
        // layer.
        EXPECT_FALSE(reply.body->empty());
    }
}

// The page's files are the ones compiled in; the page loads nothing from
// another host.
TEST_F(WebRoutesTest, ThePageAndItsFiles) {
    for (const WebAsset& asset : WebAssets()) {
        SCOPED_TRACE(asset.path);
        EXPECT_EQ(*Get(asset.path).body, asset.body);
    }
    // Copied, because the reply that holds the body is a temporary gone at the end of this
    // statement.
    const std::string page = *Get("/").body;
    for (const char* reference :
         {"src=\"/chart.js\"", "src=\"/halvane.js\"", "href=\"/halvane.css\"",
          "href=\"/halvane.svg\"", "<html lang=\"de\">", "name=\"viewport\""}) {
        EXPECT_NE(page.find(reference), std::string::npos) << reference;
    }
    for (const char* path : {"/", "/halvane.js", "/halvane.css"}) {
        const std::string body = *Get(path).body;
        EXPECT_EQ(body.find("http:"), std::string::npos) << path;
        EXPECT_EQ(body.find("https:"), std::string::npos) << path;
        // Both searches give the same position when the first "//" is followed by a blank, as in a
        // comment, or npos when there is none. In x="//h" // c they give 3 and 8, so the check
        // fails.
        EXPECT_EQ(body.find("//"), body.find("// ")) << path;  // no protocol-relative address
    }
    EXPECT_EQ(*Get("/chart.js").body, "/* Chart.js */");
}

TEST_F(WebRoutesTest, ChartJsMissingIsNotFound) {
    CWebRoutes without(publisher, nullptr);
    EXPECT_EQ(without.Handle({"GET", "/chart.js", {}}, {}).status, 404u);
    EXPECT_EQ(without.Handle({"GET", "/", {}}, {}).status, 200u);
}

// Publishes nothing on purpose. The JSON routes have no data to give, but /metrics still answers
// with the server's own counters.
TEST_F(WebRoutesTest, DataBeforeTheFirstSnapshot) {
    for (const char* path : {"/api/current", "/api/history"}) {
        const WebReply reply = Get(path);
        EXPECT_EQ(reply.status, 503u) << path;
        EXPECT_EQ(reply.Header("Retry-After"), "5") << path;
    }
    const WebReply metrics = Get("/metrics");
    EXPECT_EQ(metrics.status, 200u);
    EXPECT_NE(metrics.body->find("halvane_http_requests_total"), std::string::npos);
    // The blank ends the metric's name, so a longer name that merely starts the same way would not
    // count as a hit.
    EXPECT_EQ(metrics.body->find("halvane_temperature "), std::string::npos);
}

// A client that names the current tag gets 304 without a body; the
// history's tag changes with the next cycle's rows and only then.
TEST_F(WebRoutesTest, EntityTagsAndRevalidation) {
    PublishDay(1700000000);
    const WebReply first = Get("/api/history");
    const std::string tag = first.Header("ETag");
    // 16 hex digits and the two quotes.
    ASSERT_EQ(tag.size(), 18u);
    EXPECT_EQ(tag, CWebRoutes::EntityTag(*first.body));

    const WebReply unchanged = Get("/api/history", tag);
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_TRUE(unchanged.body->empty());
    EXPECT_EQ(unchanged.Header("ETag"), tag);
    EXPECT_EQ(unchanged.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(unchanged.Header("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(Get("/api/history", "\"0000000000000000\"").status, 200u);

    // The same values published again: the same body, the same tag.
    PublishDay(1700000000);
    // The tag is a hash of the body's bytes, so publishing again does not change it by itself.
    EXPECT_EQ(Get("/api/history", tag).status, 304u);
    // The next cycle: a new row, a new tag.
    PublishDay(1700000300, 1);
    const WebReply next = Get("/api/history", tag);
    EXPECT_EQ(next.status, 200u);
    EXPECT_NE(next.Header("ETag"), tag);

    const std::string page = Get("/").Header("ETag");
    EXPECT_EQ(Get("/", page).status, 304u);
    EXPECT_EQ(Get("/", page, "HEAD").status, 304u);
}

TEST_F(WebRoutesTest, IfNoneMatchForms) {
    struct Case {
        const char* header;
        bool matches;
    };
    // The current tag is "abc" with its quotes, which belong to the tag: a bare abc does not
    // match. Letter case counts, blanks around list items do not, and empty or incomplete items
    // match nothing.
    const Case cases[] = {
        {"\"abc\"", true},
        {"W/\"abc\"", true},  // weak comparison
        {"\"x\", \"abc\"", true},
        {"\"x\",W/\"abc\" ,\"y\"", true},
        {"*", true},
        {" * ", true},
        {"\"abcd\"", false},
        {"abc", false},
        {"\"ABC\"", false},
        {"", false},
        {",,", false},
        {"W/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWebRoutes::Matches(c.header, "\"abc\""), c.matches) << c.header;
    }
}

// The JSON of a snapshot is built once and shared by every reply until the
// next one: many clients cost one body, not one each.
TEST_F(WebRoutesTest, RepliesShareTheSnapshotsBodies) {
    PublishDay(1700000000);
    const WebReply a = Get("/api/history");
    const WebReply b = Get("/api/history");
    EXPECT_EQ(a.body.get(), b.body.get());
    // Both replies live until the comparison is done, so equal pointers mean one shared string,
    // not an address used again after a free.
    EXPECT_EQ(Get("/api/current").body.get(), Get("/api/current").body.get());
    EXPECT_EQ(Get("/chart.js").body.get(), Get("/chart.js").body.get());
    PublishDay(1700000300, 1);
    const WebReply c = Get("/api/history");
    // a still holds the old body, so the new one cannot have been given its address.
    EXPECT_NE(c.body.get(), a.body.get());
    EXPECT_NE(*c.body, *a.body);  // and the old one stays whole for whoever still sends it
    EXPECT_EQ(*a.body, *b.body);
}

}  // namespace
}  // namespace ostrel
