// Dead-peer detection on a connected TCP socket: keepalive probes after
// kKeepAliveIdle without traffic, one every kKeepAliveInterval, the
// connection ended after kKeepAliveProbes unanswered; and TCP_USER_TIMEOUT,
// so that data the peer does not acknowledge (a push into a vanished
// connection) also ends it after kUnacknowledgedTimeout instead of the
// system's retransmissions of a quarter of an hour. A peer that vanished
// without a word (sleeping laptop, pulled cable) is so found within about a
// minute, idle or not; the socket then reports a time-out error.
//
// Stateless; safe from any thread.
#pragma once

#include <chrono>

namespace ostrel {

struct DeadPeerTimes {
    std::chrono::seconds keepAliveIdle{30};
    std::chrono::seconds keepAliveInterval{10};
    int keepAliveProbes = 3;
    std::chrono::milliseconds unacknowledgedTimeout{60'000};
};

// The times the server uses for its client connections.
inline constexpr DeadPeerTimes kDeadPeerTimes{};

// Sets the options on the descriptor; false when the system refused one
// (the connection then works as before, without the detection).
bool EnableDeadPeerDetection(int descriptor, const DeadPeerTimes& times = kDeadPeerTimes);

}  // namespace ostrel
