/*
 * Runs a small HTTP daemon that checks the key of each upload, parses it and passes the values on.
 * The library calls OnUri once per request to create its state, then OnRequest for the headers,
 * for each piece of body and once more at the end, and finally OnCompleted to free the state.
 * Handle decides on acceptance at that last OnRequest call. The callbacks run on the daemon's
 * single thread, which alone uses the sender tables; sinks are reached only through HandOver,
 * which queues them for the owning thread. The two counters are atomic because both threads touch
 * them.
 */
#include "server/measurement/sources/station_upload_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "server/context/server_context.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRefusalLogInterval = std::chrono::hours(1);
// Senders remembered for the lines above; more are forgotten, oldest first.
constexpr std::size_t kRememberedSenders = 1024;
constexpr std::size_t kLoggedKeyChars = 64;
constexpr const char* kWundergroundPath = "updateweatherstation.php";

bool EndsWith(std::string_view text, std::string_view tail) {
    // The size is compared first; with a shorter text the subtraction would wrap and substr would
    // throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Equal texts, in time that does not depend on where they differ: both are
// hashed, and the hashes compared in constant time.
bool SameSecret(const std::string& given, const std::string& expected) {
    // The hashes have one fixed length, so texts of different lengths can be compared by
    // sodium_memcmp, which needs equal sizes. Start initialises libsodium before a request can get
    // here.
    unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()),
                       given.size(), nullptr, 0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()),
                       expected.size(), nullptr, 0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

// A key as it may stand in the log: printable ASCII, at most 64 characters.
std::string LoggableKey(const std::string& key) {
    std::string out;
    for (char c : key.substr(0, kLoggedKeyChars)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (key.size() > kLoggedKeyChars) out += "...";
    return out;
}

// The sender's address as text; an IPv4 client of the dual-stack socket
// without its IPv6 prefix.
std::string AddressText(const sockaddr* address) {
    // The question mark remains for a null address or another family. The buffer has the IPv6
    // size, which also holds any IPv4 text.
    char text[INET6_ADDRSTRLEN] = "?";
    if (address == nullptr) return text;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            // The IPv4 address is the last four of the sixteen bytes. This text is also the
            // sender's key in the tables below.
            inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &a6, text, sizeof text);
        }
    }
    return text;
}

// One request's state, from its URI to its end.
struct Request {
    // Taken from the raw target in OnUri, since OnRequest gets its url without the query.
    std::string query;  // of the request target, as sent
    std::string body;
    bool started = false;
    bool tooLarge = false;
};

MHD_Result Reply(MHD_Connection* connection, unsigned status, std::string_view body) {
    // The library copies the body, so the view need not outlive this call.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, POST");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up this function's reference only; the queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

struct CStationUploadServer::Impl {
    Impl(CStationUploadServer& owner, std::string key, std::string password, ReadingSink readings,
         LogSink log, UploadServerOptions options)
        : owner(owner),
          key(std::move(key)),
          password(std::move(password)),
          readings(std::move(readings)),
          log(std::move(log)),
          options(options) {}

    // Runs before the members are destroyed, so no callback can meet a receiver or table that is
    // gone.
    ~Impl() { Stop(); }

    // May be called repeatedly, and without a running daemon.
    void Stop() {
        if (daemon != nullptr) MHD_stop_daemon(daemon);  // joins its thread
        daemon = nullptr;
    }

    // ---- the daemon's thread

    static void* OnUri(void*, const char* uri, MHD_Connection*) {
        auto request = std::make_unique<Request>();
        if (const char* query = std::strchr(uri, '?')) request->query = query + 1;
        return request.release();  // the request's context, freed by OnCompleted
    }

    static void OnCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        // The temporary takes ownership and deletes the request at once; a null context does no
        // harm.
        std::unique_ptr<Request>(static_cast<Request*>(*context));
        *context = nullptr;
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char* data,
                                std::size_t* dataSize, void** context) {
        Impl& self = *static_cast<Impl*>(cls);
        auto* request = static_cast<Request*>(*context);
        if (request == nullptr) return MHD_NO;
        const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        // The first call brings the headers only. Answering here refuses a request before its body
        // is read; MHD_YES asks for the rest.
        if (!request->started) {
            request->started = true;
            if (!post && !get) return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "");
            if (get && !EndsWith(url, kWundergroundPath))
                return Reply(connection, MHD_HTTP_NOT_FOUND, "");
            if (post) {
                // A body announced larger than the bound is not read at all.
                const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                                 MHD_HTTP_HEADER_CONTENT_LENGTH);
                // Only a first filter: a chunked body announces no length and is measured as it
                // arrives. A length equal to the bound passes.
                if (length != nullptr &&
                    std::strtoull(length, nullptr, 10) > self.options.maxBodyBytes)
                    return Reply(connection, MHD_HTTP_CONTENT_TOO_LARGE, "");
            }
            return MHD_YES;
        }
        // Setting dataSize to 0 reports the piece as consumed; otherwise the library would offer
        // it again. With a bound of 16384, 16000 bytes held and 385 more exceed it: the body is
        // dropped, later pieces are discarded, and the 413 follows at the final call. A body sent
        // with a GET is ignored.
        if (*dataSize != 0) {
            if (post && !request->tooLarge) {
                if (request->body.size() + *dataSize > self.options.maxBodyBytes) {
                    request->tooLarge = true;
                    request->body.clear();
                } else {
                    request->body.append(data, *dataSize);
                }
            }
            *dataSize = 0;
            return MHD_YES;
        }
        if (request->tooLarge) return Reply(connection, MHD_HTTP_CONTENT_TOO_LARGE, "");
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const std::string sender = AddressText(info != nullptr ? info->client_addr : nullptr);
        return self.Handle(connection, post, sender, *request);
    }

    MHD_Result Handle(MHD_Connection* connection, bool post, const std::string& sender,
                      const Request& request) {
        // The method alone selects the protocol: POST is read as Ecowitt, GET as Weather
        // Underground.
        const std::vector<FormField> fields = ParseFormFields(post ? request.body : request.query);
        const StationUpload upload =
            post ? ParseEcowittUpload(fields) : ParseWundergroundUpload(fields);
        // The order matters: an empty configured key refuses before anything is compared, and the
        // sent key is dereferenced only if present.
        const bool keyOk = !key.empty() && upload.key && SameSecret(*upload.key, key);
        const bool passwordOk = post || SameSecret(upload.password.value_or(""), password);
        if (!keyOk || !passwordOk) {
            ++owner.m_refused;
            NoteRefusal(sender, upload.key.value_or(""));
            return Reply(connection, MHD_HTTP_FORBIDDEN, "");
        }
        ++owner.m_accepted;
        std::string first;
        // Room is tested before inserting, and insert reports true only for a new sender. Nothing
        // is ever removed here: once 1024 senders are known, further ones are accepted without a
        // log line.
        if (acceptedFrom.size() < kRememberedSenders && acceptedFrom.insert(sender).second)
            first = "Station: Sendungen von " + sender + " angenommen";
        // Captured by value, because the call runs later on the other thread, when these locals
        // are gone. The sender's first line is logged before its values are handed on.
        HandOver([this, upload, first] {
            if (!first.empty() && log) log(first, kLogEvent);
            if (readings) readings(upload);
        });
        // The answer does not wait for the sinks; it says that the upload was accepted, not that
        // it was processed.
        return Reply(connection, MHD_HTTP_OK, "success");
    }

    void NoteRefusal(const std::string& sender, const std::string& sentKey) {
        const Clock::time_point now = Clock::now();
        const auto found = refusalLogged.find(sender);
        // A silent refusal does not renew the time, so a persistent sender still gets its line:
        // refusals at 0, 30 and 61 minutes log at 0 and 61.
        if (found != refusalLogged.end() && now - found->second < kRefusalLogInterval) return;
        // Only a sender not yet in the table needs room. One that was dropped counts as new and
        // may be logged again within the hour.
        if (found == refusalLogged.end() && refusalLogged.size() >= kRememberedSenders) {
            // Forget the sender logged longest ago.
            auto oldest = refusalLogged.begin();
            for (auto it = refusalLogged.begin(); it != refusalLogged.end(); ++it)
                if (it->second < oldest->second) oldest = it;
            refusalLogged.erase(oldest);
        }
        refusalLogged[sender] = now;
        const std::string line =
            "Station: Sendung von " + sender + " abgelehnt, Schlüssel " + LoggableKey(sentKey);
        HandOver([this, line] {
            if (log) log(line, kLogFailure);
        });
    }

    // Runs call on the owning thread's event loop; dropped once the
    // receiver is gone.
    template <class F>
    void HandOver(F call) {
        // The receiver belongs to the thread that constructed the server, so the call runs there,
        // in the order queued. Destroying a QObject removes its pending calls, and the receiver
        // goes before the sinks, so a queued call never finds this object gone.
        QMetaObject::invokeMethod(receiver.get(), std::move(call), Qt::QueuedConnection);
    }

    // Needed for the counters. The server can be neither copied nor moved, so the reference stays
    // valid.
    CStationUploadServer& owner;
    const std::string key;
    const std::string password;
    const ReadingSink readings;
    const LogSink log;
    const UploadServerOptions options;
    // Lives on the owning thread; destroyed after the daemon has stopped.
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    // Used by the owning thread alone; null means not running.
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;
    // The daemon's thread.
    std::map<std::string, Clock::time_point> refusalLogged;
    // Like refusalLogged it survives Stop and Start, so a restart does not announce known senders
    // again.
    std::set<std::string> acceptedFrom;
};

CStationUploadServer::CStationUploadServer(std::string key, std::string password,
                                           ReadingSink readings, LogSink log,
                                           UploadServerOptions options)
    : m_impl(std::make_unique<Impl>(*this, std::move(key), std::move(password), std::move(readings),
                                    std::move(log), options)) {}

CStationUploadServer::~CStationUploadServer() {
    // Must happen here, not just in the destructor of Impl: the counters are declared after m_impl
    // and so destroyed before it, while the daemon's thread may still be counting.
    Stop();
}

std::optional<std::string> CStationUploadServer::Start(std::uint16_t port) {
    // A second Start therefore restarts the server, possibly on another port.
    Stop();
    if (sodium_init() < 0) return std::string("libsodium startet nicht");
    Impl* self = m_impl.get();
    const auto start = [&](unsigned flags) {
        // The options are variadic arguments without type checks, so each must have exactly the
        // type the library reads: unsigned for the limits, std::size_t for the memory limit, hence
        // the cast.
        return MHD_start_daemon(
            flags | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, port, nullptr, nullptr,
            &Impl::OnRequest, self, MHD_OPTION_CONNECTION_LIMIT, self->options.maxConnections,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, self->options.maxPerAddress,
            MHD_OPTION_CONNECTION_TIMEOUT, self->options.timeoutSeconds,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(32 * 1024),
            MHD_OPTION_LISTEN_BACKLOG_SIZE, self->options.maxConnections,
            MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnUri, self, MHD_OPTION_NOTIFY_COMPLETED,
            &Impl::OnCompleted, self, MHD_OPTION_END);
    };
    self->daemon = start(MHD_USE_DUAL_STACK);
    // A port already in use fails both attempts and leaves daemon null, which is the state of a
    // stopped server.
    if (self->daemon == nullptr) self->daemon = start(0);  // a system without IPv6
    if (self->daemon == nullptr) return std::string("Port kann nicht geöffnet werden");
    // With port 0 the system picks the port, so the real number has to be asked for.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(self->daemon, MHD_DAEMON_INFO_BIND_PORT);
    self->port = info != nullptr ? info->port : port;
    return std::nullopt;
}

void CStationUploadServer::Stop() {
    if (m_impl) m_impl->Stop();
}

bool CStationUploadServer::IsRunning() const {
    return m_impl && m_impl->daemon != nullptr;
}

std::uint16_t CStationUploadServer::Port() const {
    // The stored number outlasts Stop, so it is reported only while the daemon runs.
    return IsRunning() ? m_impl->port : 0;
}

}  // namespace ostrel
