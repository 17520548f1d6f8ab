#include "server/web/web_snapshot.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "common/display_format.h"
#include "platform/time_text.h"

namespace ostrel {
namespace {

std::string WarningsLineOf(const std::optional<WebWarning>& warning, bool hasValues) {
    if (warning) {
        return WarningsLine(warning->type, FormatLocalTime(static_cast<std::time_t>(warning->time),
                                                           kClientTimeFormat));
    }
    return hasValues ? "No Warnings" : "No Data Available";
}

// Time order, one row per instant (the one stored last).
std::vector<CHistoryEntry> StrictlyIncreasing(std::vector<CHistoryEntry> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const CHistoryEntry& a, const CHistoryEntry& b) {
        return a.m_Time < b.m_Time;
    });
    std::vector<CHistoryEntry> kept;
    kept.reserve(rows.size());
    for (CHistoryEntry& row : rows) {
        if (!kept.empty() && kept.back().m_Time == row.m_Time) {
            kept.back() = row;
        } else {
            kept.push_back(row);
        }
    }
    return kept;
}

}  // namespace

WebSnapshot::WebSnapshot(std::optional<CMeasuredData> values, std::int64_t valuesTime,
                         std::optional<WebWarning> warning, std::vector<CHistoryEntry> history,
                         WebCounters counters)
    : m_values(std::move(values)),
      m_valuesTime(valuesTime),
      m_warning(warning),
      m_warningsLine(WarningsLineOf(warning, m_values.has_value())),
      m_history(StrictlyIncreasing(std::move(history))),
      m_counters(std::move(counters)) {}

std::shared_ptr<const WebSnapshot> MakeWebSnapshot(const CMeasuredData* values,
                                                   std::int64_t valuesTime,
                                                   std::optional<WebWarning> warning,
                                                   std::vector<CHistoryEntry> history,
                                                   const WebCounters& counters) {
    std::optional<CMeasuredData> copy;
    if (values != nullptr) copy = *values;
    return std::make_shared<const WebSnapshot>(std::move(copy), valuesTime, warning,
                                               std::move(history), counters);
}

}  // namespace ostrel
