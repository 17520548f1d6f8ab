// Credential requests that wait for the user worker, over real TCP on
// loopback with the real event loop and a real SQLite user database: a
// request that was refused at its deadline, or whose connection has ended,
// is never carried out afterwards, and one address that floods the server
// with wrong guesses does not keep another address from being served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <atomic>
#include <string>
#include <thread>

#include "server/network/login_limiter.h"
#include "server/network/network_test_support.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

using test::Bytes;
using test::Request;
using test::Server;
using test::TestClient;

const CUserLoginData kAnna("anna", "Anna-Pw1");
const CUserLoginData kWrong("anna", "Falsch-Pw9");

bool Valid(Server& server, const std::string& name, const std::string& password) {
    return server.m_core.GetUserManager().CheckUser(name, password,
                                                    CHECK_USERNAME | CHECK_PASSWORD);
}

// One request on a connection of its own from 127.0.0.1, closed right after
// sending (a guesser that does not wait for the answer).
void SendAndLeave(quint16 port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

TEST(ClientRequestExpiryTest, AFloodOfWrongGuessesFromOneAddressLeavesAnotherAddressServed) {
    // Reads wait for a lock held elsewhere, up to 9 s.
    Server server(Server::Databases::Working, "Timeout=9000;");
    server.m_listen->SetMaxClients(ListenSocket::kMaxMaxClients);
    ASSERT_TRUE(server.Listen());
    const quint16 port = server.Port();

    // While the user database is held, no check ends: 300 wrong guesses,
    // each on a short connection of its own, all arrive before the first
    // check could lock the guesser's address out.
    constexpr int kGuesses = 300;
    {
        test::SqliteLock lock(server.m_env.Path("user.db"));
        ASSERT_TRUE(lock.Locked());
        std::atomic<bool> sent{false};
        std::thread flood([&] {
            const std::string guess = Request(NETMSG_PASSWORD_CHANGE_REQUEST, kWrong);
            for (int i = 0; i < kGuesses; ++i) SendAndLeave(port, guess);
            sent = true;
        });
        // Every guess has been taken (or its connection refused) and every
        // connection has ended.
        const bool taken = test::WaitUntil([&] {
            return sent && server.m_clients->Count() == 0 && server.m_clients->RequestsServed() > 0;
        });
        flood.join();
        ASSERT_TRUE(taken);
    }

    // The user at another address gets the answer of the check.
    TestClient user;
    ASSERT_TRUE(user.m_socket.bind(QHostAddress("127.0.0.2")));
    ASSERT_TRUE(server.Connect(user));
    user.Send(Request(NETMSG_PASSWORD_CHANGE_REQUEST, kAnna));
    EXPECT_EQ(user.Take(2), Bytes({0xE9, 0x05}));  // 1513: allowed
    EXPECT_TRUE(
        server.m_window.Contains("Netz: Client-Request zum Passwortändern in Ordnung: anna"));
}

TEST(ClientRequestExpiryTest, APasswordChangeRefusedAtItsDeadlineIsNeverStored) {
    // A write waits for a lock longer than the request's deadline.
    Server server(Server::Databases::Working, "Timeout=9000;");
    ASSERT_TRUE(server.Listen());
    TestClient client;
    ASSERT_TRUE(server.Connect(client));
    {
        test::SqliteLock lock(server.m_env.Path("user.db"), test::SqliteLock::Hold::Writes);
        ASSERT_TRUE(lock.Locked());
        client.Send(Request(NETMSG_PASSWORD_CHANGE, kAnna, "Anna-Neu2"));
        // The check reads; the change cannot write in time: refused.
        EXPECT_EQ(client.Take(2), Bytes({0xE8, 0x05}));  // 1512
    }
    // The lock is gone and the write that waited for it could go on now.
    ASSERT_TRUE(server.m_core.WaitIdle());
    EXPECT_TRUE(Valid(server, "anna", "Anna-Pw1"));
    EXPECT_FALSE(Valid(server, "anna", "Anna-Neu2"));
    EXPECT_FALSE(server.m_window.Contains("Benutzer geändert: anna"));
}

TEST(ClientRequestExpiryTest, ACheckThatTimesOutCountsAsAFailedGuess) {
    // Reads wait for a lock held elsewhere longer than a request's deadline.
    Server server(Server::Databases::Working, "Timeout=9000;");
    ASSERT_TRUE(server.Listen());
    TestClient guesser;
    ASSERT_TRUE(server.Connect(guesser));
    const std::string wrong = Request(NETMSG_PASSWORD_CHANGE_REQUEST, kWrong);
    for (int i = 1; i < LoginLimiter::kFailuresToLock; ++i) {
        guesser.Send(wrong);
        ASSERT_EQ(guesser.Take(2), Bytes({0xEA, 0x05}));  // 1514
    }
    {
        test::SqliteLock lock(server.m_env.Path("user.db"));
        ASSERT_TRUE(lock.Locked());
        guesser.Send(wrong);
        EXPECT_EQ(guesser.Take(2), Bytes({0xEA, 0x05}));
    }
    // The guess that timed out was the last one the limit allowed.
    EXPECT_TRUE(
        server.m_window.Contains("Netz: Zu viele Fehlversuche von 127.0.0.1, gesperrt für 2 s"));
    guesser.Send(Request(NETMSG_PASSWORD_CHANGE_REQUEST, kAnna));
    EXPECT_EQ(guesser.Take(2), Bytes({0xEA, 0x05}));
}

TEST(ClientRequestExpiryTest, ARequestWaitingWhenItsConnectionEndsIsNeverCarriedOut) {
    // Reads wait for a lock held elsewhere, up to 9 s.
    Server server(Server::Databases::Working, "Timeout=9000;");
    ASSERT_TRUE(server.Listen());
    TestClient holder;
    TestClient leaver;
    ASSERT_TRUE(server.Connect(holder));
    ASSERT_TRUE(server.Connect(leaver));
    const std::string peer = leaver.Peer();
    const std::size_t mark = server.m_window.Mark();
    {
        test::SqliteLock lock(server.m_env.Path("user.db"));
        ASSERT_TRUE(lock.Locked());
        // The first check keeps the worker waiting for the lock; the second
        // connection's change waits behind it, and its client leaves.
        holder.Send(Request(NETMSG_PASSWORD_CHANGE_REQUEST, kAnna));
        ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->RequestsServed() == 1; }));
        leaver.Send(Request(NETMSG_PASSWORD_CHANGE, kAnna, "Anna-Neu2"));
        ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->RequestsServed() == 2; }));
        leaver.Close();
        ASSERT_TRUE(test::WaitUntil([&] {
            return server.m_window.Contains("Client hat die Verbindung beendet (" + peer + ")",
                                            mark);
        }));
    }
    EXPECT_EQ(holder.Take(2), Bytes({0xE9, 0x05}));  // 1513: the holder is served
    ASSERT_TRUE(server.m_core.WaitIdle());
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 1; }));
    // The change was never done, nor even checked.
    EXPECT_TRUE(Valid(server, "anna", "Anna-Pw1"));
    EXPECT_FALSE(server.m_window.Contains("Netz: Remote-Client-Passwortänderung: anna", mark));
    EXPECT_FALSE(server.m_window.Contains("Benutzer geändert: anna", mark));
    EXPECT_TRUE(holder.m_received.empty());
}

}  // namespace
}  // namespace ostrel
