// CWebWarningState: which warning the web page shows, kept the way Perolin's
// warnings line behaves: a warning (found by the acquisition cycle or raised
// by a client) shows from when it came until values arrive without one,
// i.e. until the next cycle that finds no warning. The server feeds it and
// hands Current() to MakeWebSnapshot. A plain value; one thread (the
// server's).
#pragma once

#include <cstdint>
#include <optional>

#include "server/web/web_snapshot.h"

namespace ostrel {

class CWebWarningState {
public:
    // A warning of type (1 black ice, 2 storm) at time (seconds since 1970);
    // a later one replaces an earlier one.
    void OnWarning(std::int16_t type, std::int64_t time) { m_warning = WebWarning{type, time}; }
    // A cycle that found no warning.
    void OnCycleWithoutWarning() { m_warning.reset(); }
    const std::optional<WebWarning>& Current() const { return m_warning; }

private:
    std::optional<WebWarning> m_warning;
};

}  // namespace ostrel
