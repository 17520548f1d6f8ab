// TcpRelay: a TCP relay on loopback between the code under test and a
// server (the PostgreSQL test server), for what only a network does to a
// connection. LoseNextCommitAnswer: the client's next COMMIT goes through,
// the relay waits for the server's answer (the transaction is stored) and
// then closes both ends without passing it on, so the client never learns
// the outcome. Refuse: every connection is closed at once, those open and
// those that come (the server is away), until Refuse(false).
//
// Its thread relays; the calls are thread-safe. Header and source.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace ostrel::test {

class TcpRelay {
public:
    // Relays to targetPort on 127.0.0.1 from a free port of its own.
    explicit TcpRelay(int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int Port() const { return m_port; }
    // A PostgreSQL connect string pointed at the relay instead.
    std::string Through(const std::string& connect) const;
    // The port that a connect string names (0: none).
    static int PortOf(const std::string& connect);

    void LoseNextCommitAnswer() { m_cutArmed = true; }
    // How many commit answers were held back so far.
    int LostAnswers() const { return m_lostAnswers; }
    void Refuse(bool refuse) { m_refusing = refuse; }
    // How many connections were refused so far.
    int Refused() const { return m_refused; }

private:
    void Run();

    int m_targetPort;
    int m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_cutArmed{false};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lostAnswers{0};
    std::atomic<int> m_refused{0};
    std::thread m_thread;
};

}  // namespace ostrel::test
