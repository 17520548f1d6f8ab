// A small HTTP/1.1 client over a plain loopback socket, for the web face's
// tests and benchmark: it sends exactly the bytes it is given (so a test can
// send a bad request, a huge header or one byte at a time) and reads one
// response with a Content-Length body. Every wait is bounded by a timeout.
// Header-only; one thread per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::test {

inline bool SameHeaderName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header (names compared without case); nothing when absent.
    std::optional<std::string> Header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (SameHeaderName(key, name)) return value;
        }
        return std::nullopt;
    }
    int HeaderCount(std::string_view name) const {
        int count = 0;
        for (const auto& header : headers) count += SameHeaderName(header.first, name) ? 1 : 0;
        return count;
    }
};

class HttpConnection {
public:
    // Connects to 127.0.0.1:port; from the loopback address source when given
    // (127.0.0.2, ... are all this host's), so that tests can be several
    // clients. A source with a colon is an IPv6 one ("::1"): the connection
    // then goes to [::1]:port.
    explicit HttpConnection(std::uint16_t port, const char* source = nullptr) {
        const bool v6 =
            source != nullptr && std::string_view(source).find(':') != std::string_view::npos;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (v6) {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, source, &local.sin6_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Close();
            sockaddr_in6 peer{};
            peer.sin6_family = AF_INET6;
            peer.sin6_port = htons(port);
            peer.sin6_addr = in6addr_loopback;
            if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
                Close();
            return;
        }
        if (source != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Close();
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
            Close();
    }
    ~HttpConnection() { Close(); }
    HttpConnection(HttpConnection&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_buffer(std::move(other.m_buffer)) {}
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool Connected() const { return m_fd >= 0; }
    // The port this end of the connection has; 0 when it has none.
    std::uint16_t LocalPort() const {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return 0;
        return ntohs(local.ss_family == AF_INET6
                         ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                         : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    bool Send(std::string_view bytes) {
        while (!bytes.empty() && m_fd >= 0) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return bytes.empty();
    }

    // A request for path with the given extra header lines ("Name: value\r\n").
    bool SendRequest(std::string_view method, std::string_view path,
                     std::string_view extraHeaders = {}) {
        std::string request(method);
        request += ' ';
        request += path;
        request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        request += extraHeaders;
        request += "\r\n";
        return Send(request);
    }

    // One response; nothing when the connection ends first or timeout passes.
    // A HEAD request's, 304's and 1xx's responses have no body.
    std::optional<HttpResponse> Read(std::chrono::milliseconds timeout, bool head = false) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill(deadline)) return std::nullopt;
        }
        HttpResponse response;
        std::string_view head_text(m_buffer.data(), end);
        const std::size_t lineEnd = head_text.find("\r\n");
        const std::string_view status = head_text.substr(0, lineEnd);
        if (status.size() < 12 || status.substr(0, 5) != "HTTP/") return std::nullopt;
        response.status = std::stoi(std::string(status.substr(9, 3)));
        std::string_view rest =
            lineEnd == std::string_view::npos ? std::string_view() : head_text.substr(lineEnd + 2);
        while (!rest.empty()) {
            const std::size_t next = rest.find("\r\n");
            const std::string_view line = rest.substr(0, next);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                response.headers.emplace_back(std::string(line.substr(0, colon)),
                                              std::string(value));
            }
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
        }
        m_buffer.erase(0, end + 4);
        std::size_t length = 0;
        if (const auto value = response.Header("Content-Length")) length = std::stoul(*value);
        if (head || response.status == 304 || response.status < 200) length = 0;
        while (m_buffer.size() < length) {
            if (!Fill(deadline)) return std::nullopt;
        }
        response.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return response;
    }

    // Whether the peer closes the connection (end of stream or reset) within
    // timeout; what it still sends before that is discarded.
    bool WaitClosed(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Fill(deadline)) m_buffer.clear();
        return m_closed;
    }

    // What the peer still sends until it closes the connection; nothing
    // when it does not close it within timeout.
    std::optional<std::string> RestUntilClosed(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Fill(deadline)) {
        }
        if (!m_closed) return std::nullopt;
        return std::exchange(m_buffer, std::string());
    }

private:
    // Reads what is there, waiting until deadline; false at the end of the
    // stream, on an error or when the deadline passed.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        if (m_fd < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[16384];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_closed = false;
};

// One request on a fresh connection.
inline std::optional<HttpResponse> HttpRequest(
    std::uint16_t port, std::string_view method, std::string_view path,
    std::string_view extraHeaders = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    HttpConnection connection(port);
    if (!connection.SendRequest(method, path, extraHeaders)) return std::nullopt;
    return connection.Read(timeout, method == "HEAD");
}

}  // namespace ostrel::test
