#include "server/web/web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "server/web/web_connections.h"
#include "server/web/web_routes.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// Chart.js is some 200 KB; anything far larger at that path is not it.
constexpr std::streamsize kMaxChartJsBytes = 4 * 1024 * 1024;

std::string SystemText(int error) {
    return std::generic_category().message(error);
}

// A descriptor closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int Get() const { return m_fd; }
    void Reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::shared_ptr<const std::string> ReadChartJs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof()) return nullptr;
    std::string text = std::move(content).str();
    if (text.empty() || static_cast<std::streamsize>(text.size()) > kMaxChartJsBytes)
        return nullptr;
    return std::make_shared<const std::string>(std::move(text));
}

// A listening TCP socket on address:port; on failure the reason.
UniqueFd OpenListenSocket(const std::string& address, std::uint16_t port, int backlog,
                          std::string& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    bool dualStack = false;
    if (address.empty()) {
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        length = sizeof *v6;
        dualStack = true;
    } else if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        error = "keine gültige Adresse (" + address + ")";
        return {};
    }
    UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0 && dualStack && errno == EAFNOSUPPORT) {
        // A system without IPv6: every IPv4 address.
        storage = {};
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof *v4;
        dualStack = false;
        fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (fd.Get() < 0) {
        error = SystemText(errno);
        return {};
    }
    const int on = 1, off = 0;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (dualStack) ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (storage.ss_family == AF_INET) {
        v4->sin_port = htons(port);
    } else {
        v6->sin6_port = htons(port);
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd.Get(), backlog) != 0) {
        error = SystemText(errno);
        return {};
    }
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

// Everything the server's thread uses. Built by Start, destroyed by Stop
// after the thread was joined and the daemon stopped.
struct CWebServer::Impl {
    Impl(const CWebPublisher& publisher, const WebServerOptions& options,
         std::shared_ptr<const std::string> chartJs)
        : options(options),
          hasChartJs(chartJs != nullptr),
          routes(publisher, std::move(chartJs)),
          connections(options.headerTimeout, options.requestTimeout) {}

    ~Impl() {
        if (daemon != nullptr) MHD_stop_daemon(daemon);
    }

    // The server's thread: waits for the daemon's epoll descriptor, the
    // wake-up descriptor, the listening socket (while a newcomer could be
    // taken) or the nearest time-out; then lets the daemon work, cuts off
    // the connections past their deadline and takes the newcomers.
    void Run() {
        while (true) {
            pollfd fds[3] = {{epollFd, POLLIN, 0},
                             {wake.Get(), POLLIN, 0},
                             {listen.Get(), static_cast<short>(MayAccept() ? POLLIN : 0), 0}};
            const int ready = ::poll(fds, 3, NextTimeoutMs());
            if (ready < 0 && errno != EINTR) break;
            if (stopping.load()) break;
            MHD_run(daemon);
            ++pass;
            CutOverdue();
            TakeNewcomers();
        }
    }

    int NextTimeoutMs() const {
        long long timeout = -1;
        MHD_UNSIGNED_LONG_LONG daemonTimeout = 0;
        if (MHD_get_timeout(daemon, &daemonTimeout) == MHD_YES)
            timeout =
                static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(daemonTimeout, 60000));
        if (const auto next = connections.NextDeadline()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
            const long long wait = std::max<long long>(left, 0);
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        if (acceptPausedUntil > Clock::now() && CanTakeOne()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - Clock::now())
                    .count();
            if (timeout < 0 || left < timeout) timeout = left;
        }
        return static_cast<int>(timeout);
    }

    // A connection is cut by shutting its socket down; the daemon then sees
    // its end and closes it.
    void Cut(CWebConnections::Key key) {
        const int fd = connections.Cut(key);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    void CutOverdue() {
        const Clock::time_point now = Clock::now();
        while (const auto overdue = connections.Overdue(now)) Cut(*overdue);
    }

    // Whether a newcomer could be taken now: a place is free, or one that
    // waits for its request headers can be given up for it. (Cut connections
    // the daemon has not closed yet hold places of its own; it has as many
    // again as the server counts.)
    bool CanTakeOne() const {
        if (connections.Size() >= 2 * options.maxConnections) return false;
        return connections.Counted() < options.maxConnections || connections.Victim(pass);
    }

    // Whether to accept now: a newcomer could be taken, and accepting has not
    // been paused for want of descriptors or memory.
    bool MayAccept() const { return CanTakeOne() && Clock::now() >= acceptPausedUntil; }

    // Takes the clients waiting in the listening queue while it can: one
    // whose address group has its share already is closed at once; when
    // every place is taken, the connection that has waited longest for its
    // request headers is cut for the newcomer.
    void TakeNewcomers() {
        while (MayAccept()) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listen.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors or memory: the listening socket stays
                // readable, so waiting for it would spin; try again shortly.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
                return;
            }
            const std::string group = WebAddressGroup(reinterpret_cast<sockaddr*>(&peer), length);
            if (connections.CountedIn(group) >= options.maxPerAddress) {
                ::close(fd);
                continue;
            }
            if (connections.Counted() >= options.maxConnections) Cut(*connections.Victim(pass));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options.sendBufferBytes,
                         sizeof options.sendBufferBytes);
            newcomerGroup = group;
            // The daemon closes the socket itself when it cannot take it.
            MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), length);
        }
    }

    static void OnConnection(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                             MHD_ConnectionNotificationCode code) {
        Impl& self = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            self.connections.Add(connection, info != nullptr ? info->connect_fd : -1,
                                 self.newcomerGroup, self.pass, Clock::now());
        } else {
            self.connections.Remove(connection);
        }
        self.openConnections = self.connections.Counted();
    }

    // The next request on a kept-alive connection waits for its headers and
    // gets its own time.
    static void OnCompleted(void* cls, MHD_Connection* connection, void** /*requestContext*/,
                            MHD_RequestTerminationCode /*code*/) {
        Impl& self = *static_cast<Impl*>(cls);
        const CWebConnections::Entry* entry = self.connections.Find(connection);
        if (entry != nullptr && !entry->cut) self.connections.RequestDone(connection, Clock::now());
    }

    // The request target as the client sent it (with its query): its length
    // counts in the request's head.
    static void* OnUri(void* cls, const char* uri, MHD_Connection* connection) {
        Impl& self = *static_cast<Impl*>(cls);
        if (CWebConnections::Entry* entry = self.connections.Find(connection))
            entry->uriBytes = std::strlen(uri);
        return nullptr;
    }

    // The bytes of the request line and the headers as sent, but for the
    // optional blanks around each header's value (which the daemon drops).
    std::size_t HeadBytes(MHD_Connection* connection, const char* method, const char* version) {
        const CWebConnections::Entry* entry = connections.Find(connection);
        std::size_t bytes = std::strlen(method) + 1 + (entry != nullptr ? entry->uriBytes : 0) + 1 +
                            std::strlen(version) + 2 + 2;
        MHD_get_connection_values_n(
            connection, MHD_HEADER_KIND,
            [](void* total, MHD_ValueKind, const char*, std::size_t keySize, const char*,
               std::size_t valueSize) {
                *static_cast<std::size_t*>(total) += keySize + 1 + valueSize + 2;
                return MHD_YES;
            },
            &bytes);
        return bytes;
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char* /*uploadData*/,
                                std::size_t* uploadDataSize, void** requestContext) {
        Impl& self = *static_cast<Impl*>(cls);
        const bool readMethod = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                                std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (*requestContext == nullptr) {
            *requestContext = &self;
            self.connections.HeadersIn(connection);
            if (self.HeadBytes(connection, method, version) > self.options.maxHeadBytes) {
                WebReply reply = CWebRoutes::HeadTooLarge();
                reply.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
                return Queue(connection, reply);
            }
            // GET and HEAD are answered once the whole request is in, which
            // keeps the connection alive; any other method at once (the
            // daemon then closes the connection instead of reading a body).
            if (readMethod) return MHD_YES;
        } else if (*uploadDataSize != 0) {
            *uploadDataSize = 0;  // a body sent with GET: not read
            return MHD_YES;
        }
        const char* ifNoneMatch =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
        WebServerCounters counters;
        counters.httpRequests = self.requests.load();
        counters.httpConnections = self.openConnections.load();
        WebReply reply =
            self.routes.Handle({method, url, ifNoneMatch != nullptr ? ifNoneMatch : ""}, counters);
        // With half the connections taken, each is closed after its answer,
        // so that clients take turns instead of keeping others waiting.
        if (2 * counters.httpConnections >= self.options.maxConnections)
            reply.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        ++self.requests;
        return Queue(connection, reply);
    }

    // A 304 has no body, and so no Content-Length: this libmicrohttpd frames
    // every reply of a known size with one (0 for an empty one), so a 304
    // goes out as a reply of unknown size that the end of the connection
    // delimits; the client asks its next question on a new connection.
    static MHD_Response* NotModifiedResponse() {
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 64,
            [](void*, std::uint64_t, char*, std::size_t) -> ssize_t {
                return MHD_CONTENT_READER_END_OF_STREAM;
            },
            nullptr, nullptr);
        if (response != nullptr &&
            MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END) !=
                MHD_YES) {
            MHD_destroy_response(response);
            return nullptr;
        }
        return response;
    }

    // The reply's body is shared, not copied: the daemon holds a reference
    // to it until the last connection that sends it is done.
    static MHD_Response* BodyResponse(const WebReply& reply) {
        using Body = std::shared_ptr<const std::string>;
        auto keep = std::make_unique<Body>(reply.body);
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            reply.body->size(), const_cast<char*>(reply.body->data()),
            [](void* body) { std::unique_ptr<Body>(static_cast<Body*>(body)); }, keep.get());
        if (response != nullptr) keep.release();  // the daemon owns it now
        return response;
    }

    static MHD_Result Queue(MHD_Connection* connection, const WebReply& reply) {
        MHD_Response* response =
            reply.status == MHD_HTTP_NOT_MODIFIED ? NotModifiedResponse() : BodyResponse(reply);
        if (response == nullptr) return MHD_NO;
        for (const auto& [name, value] : reply.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
        MHD_destroy_response(response);
        return queued;
    }

    const WebServerOptions options;
    const bool hasChartJs;
    CWebRoutes routes;
    CWebConnections connections;
    std::uint64_t pass = 0;  // of the server's thread
    Clock::time_point acceptPausedUntil;
    std::string newcomerGroup;  // of the connection being handed to the daemon
    MHD_Daemon* daemon = nullptr;
    int epollFd = -1;
    UniqueFd listen;
    UniqueFd wake;
    std::uint16_t port = 0;
    std::atomic<std::uint64_t> requests{0};
    std::atomic<unsigned> openConnections{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

CWebServer::CWebServer(const CWebPublisher& publisher, WebServerOptions options)
    : m_publisher(publisher), m_options(std::move(options)) {}

CWebServer::~CWebServer() {
    Stop();
}

std::optional<std::string> CWebServer::Start(std::uint16_t port,
                                             std::optional<std::string> address) {
    Stop();
    auto impl = std::make_unique<Impl>(m_publisher, m_options, ReadChartJs(m_options.chartJsPath));
    std::string error;
    UniqueFd listen = OpenListenSocket(address ? *address : m_options.address, port,
                                       static_cast<int>(m_options.maxConnections), error);
    if (listen.Get() < 0) return error;
    impl->port = BoundPort(listen.Get());
    impl->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (impl->wake.Get() < 0) return SystemText(errno);

    // The server's thread accepts the clients itself and hands each to the
    // daemon, which has no listening socket of its own.
    Impl* self = impl.get();
    impl->listen = std::move(listen);
    impl->daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &Impl::OnRequest, self,
        MHD_OPTION_CONNECTION_LIMIT, 2 * m_options.maxConnections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_options.connectionMemory, MHD_OPTION_URI_LOG_CALLBACK,
        &Impl::OnUri, self, MHD_OPTION_CONNECTION_TIMEOUT, m_options.idleTimeoutSeconds,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, self, MHD_OPTION_NOTIFY_COMPLETED,
        &Impl::OnCompleted, self, MHD_OPTION_END);
    if (impl->daemon == nullptr) return std::string("libmicrohttpd startet nicht");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (info == nullptr) return std::string("libmicrohttpd startet nicht");
    impl->epollFd = info->epoll_fd;
    impl->thread = std::thread([self] { self->Run(); });
    m_impl = std::move(impl);
    return std::nullopt;
}

void CWebServer::Stop() {
    if (!m_impl) return;
    m_impl->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_impl->wake.Get(), &one, sizeof one);
    if (m_impl->thread.joinable()) m_impl->thread.join();
    m_impl.reset();  // stops the daemon: closes the connections and the port
}

bool CWebServer::IsRunning() const {
    return m_impl != nullptr;
}

std::uint16_t CWebServer::Port() const {
    return m_impl ? m_impl->port : 0;
}

unsigned CWebServer::OpenConnections() const {
    return m_impl ? m_impl->openConnections.load() : 0;
}

bool CWebServer::HasChartJs() const {
    return m_impl && m_impl->hasChartJs;
}

}  // namespace ostrel
