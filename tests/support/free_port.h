// FreePort: a TCP port that no socket on this host holds, on any address,
// for a test to hand to a server that binds it a moment later. The probe
// binds the wildcard address without SO_REUSEADDR, so the kernel offers
// neither a port a listener or connection of another address uses (test
// clients bound to 127.0.0.2:n, say) nor one with connections in TIME_WAIT;
// the servers bind every address, where such a port would be refused.
// A port is handed out once per process. Header and source.
#pragma once

#include <cstdint>

namespace ostrel::test {

std::uint16_t FreePort();

}  // namespace ostrel::test
