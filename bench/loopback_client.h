// LoopbackClient: a blocking TCP client on loopback (TCP_NODELAY) for the
// benchmarks that time round trips to the server. Header-only; benchmarks
// only.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ostrel::bench {

class LoopbackClient {
public:
    explicit LoopbackClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() { ::close(m_fd); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Sends the request and reads n bytes of reply (Reply()); false when
    // that fails.
    bool Ask(const std::string& request, std::size_t n) {
        if (!m_ok || ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                         static_cast<ssize_t>(request.size())) {
            return false;
        }
        return Receive(m_reply, n);
    }
    // Reads exactly n more bytes into into; false when the connection ends.
    bool Receive(std::string& into, std::size_t n) {
        into.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(m_fd, into.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    const std::string& Reply() const { return m_reply; }

private:
    int m_fd;
    bool m_ok = false;
    std::string m_reply;
};

}  // namespace ostrel::bench
