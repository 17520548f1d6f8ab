/*
 * Relays bytes between clients and a loopback server on one thread, which polls the listening
 * socket, a wake pipe and both ends of every link. The public calls only set atomic flags or read
 * counters; Run acts on the flags, so the links belong to its thread alone and need no lock. A
 * link is first marked closed and is dropped from the list at the start of a later pass, which
 * keeps list positions and poll results in step.
 */
#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/odbc_connect_string.h"

namespace ostrel::test {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// send may take only part of the data, so this repeats until all is out. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of a SIGPIPE that would end the test
// program.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// One relayed connection.
struct Link {
    int client = -1;
    int server = -1;
    std::string clientTail;    // the client's last bytes, for a COMMIT split over reads
    bool cutOnAnswer = false;  // a COMMIT went through: its answer ends the link
    bool closed = false;

    // Closing twice could hit a descriptor number that has since been reused, hence the flag.
    void Close() {
        if (closed) return;
        closed = true;
        ::close(client);
        ::close(server);
    }
};

}  // namespace

TcpRelay::TcpRelay(int targetPort) : m_targetPort(targetPort) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port; getsockname reads it back below.
    sockaddr_in address = Loopback(0);
    if (m_listen < 0 ||
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 || ::pipe(m_wake) != 0) {
        throw std::runtime_error("TcpRelay: cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since Run uses the listening socket and the wake pipe at once.
    m_thread = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
    // The flag is set before the byte is written, so the woken thread sees it. The descriptors are
    // closed only after the join, when nothing polls them any more.
    m_stop = true;
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string TcpRelay::Through(const std::string& connect) const {
    return odbc::WithConnectValue(odbc::WithConnectValue(connect, "Servername", "127.0.0.1"),
                                  "Port", std::to_string(m_port));
}

int TcpRelay::PortOf(const std::string& connect) {
    const std::optional<std::string> port = odbc::ConnectValue(connect, "Port");
    return port ? std::stoi(*port) : 0;
}

void TcpRelay::Run() {
    std::vector<Link> links;
    char buffer[65536];
    while (!m_stop) {
        if (m_refusing) {
            for (Link& link : links) link.Close();
        }
        // Must come before the poll list is built, because link i is found there by position.
        std::erase_if(links, [](const Link& link) { return link.closed; });
        // Slots 0 and 1 are the listener and the wake pipe; link i has its client at 2 + 2i and
        // its server at 3 + 2i, so link 1 uses slots 4 and 5.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const Link& link : links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.server, POLLIN, 0});
        }
        // A short wait, so that Refuse cuts the links that are open soon.
        if (::poll(fds.data(), fds.size(), 20) < 0) continue;
        // Only the links that were polled have results; one accepted below
        // waits for the next pass.
        const std::size_t polled = links.size();
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client >= 0 && m_refusing) {
                ::close(client);
                // Counts newly arriving connections only, not the open links that refusing cuts.
                ++m_refused;
            } else if (client >= 0) {
                Link link;
                link.client = client;
                link.server = ::socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in target = Loopback(m_targetPort);
                if (::connect(link.server, reinterpret_cast<const sockaddr*>(&target),
                              sizeof target) != 0) {
                    link.Close();
                } else {
                    links.push_back(std::move(link));
                }
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Link& link = links[i];
            const pollfd& fromClient = fds[2 + 2 * i];
            const pollfd& fromServer = fds[3 + 2 * i];
            // A hang-up or error also leads to recv, whose result of 0 or less then closes the
            // link.
            if (fromClient.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(link.client, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    link.Close();
                    continue;
                }
                const std::string_view bytes(buffer, static_cast<std::size_t>(got));
                const std::string seen = link.clientTail + std::string(bytes);
                // The search runs over the raw bytes, so it works for statements sent as readable
                // text. Disarming here limits the cut to one link.
                if (m_cutArmed && seen.find("COMMIT") != std::string::npos) {
                    m_cutArmed = false;
                    link.cutOnAnswer = true;
                }
                // Five bytes are one fewer than COMMIT has. A read ending in "; COM" followed by
                // "MIT" is still found, while a COMMIT already seen whole cannot match again from
                // the tail.
                link.clientTail = seen.substr(seen.size() > 5 ? seen.size() - 5 : 0);
                if (!SendAll(link.server, buffer, bytes.size())) link.Close();
            }
            if (link.closed) continue;
            if (fromServer.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(link.server, buffer, sizeof buffer, 0);
                // The first bytes from the server after the COMMIT are read and dropped. If the
                // server closes without sending any, the link ends but no lost answer is counted.
                if (got <= 0 || link.cutOnAnswer) {
                    if (got > 0) ++m_lostAnswers;
                    link.Close();
                    continue;
                }
                if (!SendAll(link.client, buffer, static_cast<std::size_t>(got))) link.Close();
            }
        }
    }
    for (Link& link : links) link.Close();
}

}  // namespace ostrel::test
