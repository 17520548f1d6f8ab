/*
 * Puts one set of times on a TCP socket, option by option through setsockopt, and keeps no state
 * of its own.
 */
#include "server/network/dead_peer_detection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace ostrel {
namespace {
bool SetInt(int descriptor, int level, int option, long long value) {
    const int v = static_cast<int>(value);
    return ::setsockopt(descriptor, level, option, &v, sizeof v) == 0;
}
}  // namespace

bool EnableDeadPeerDetection(int descriptor, const DeadPeerTimes& times) {
    bool ok = SetInt(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
    // The call stands left of && so that it still runs after a refused option; with ok first, one
    // refusal would skip the rest.
    ok = SetInt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, times.keepAliveIdle.count()) && ok;
    ok = SetInt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, times.keepAliveInterval.count()) && ok;
    ok = SetInt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, times.keepAliveProbes) && ok;
    ok = SetInt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, times.unacknowledgedTimeout.count()) &&
         ok;
    return ok;
}

}  // namespace ostrel
