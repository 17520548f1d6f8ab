#include "server/web/web_snapshot.h"

#include <ctime>
#include <utility>

#include "common/display_format.h"
#include "platform/time_text.h"
#include "server/measurement/history_instants.h"

namespace ostrel {
namespace {

std::string WarningsLineOf(const std::optional<WebWarning>& warning, bool hasValues) {
    if (warning) {
        return WarningsLine(warning->type, FormatLocalTime(static_cast<std::time_t>(warning->time),
                                                           kClientTimeFormat));
    }
    return hasValues ? "No Warnings" : "No Data Available";
}

}  // namespace

WebSnapshot::WebSnapshot(std::optional<CMeasuredData> values, std::int64_t valuesTime,
                         std::optional<WebWarning> warning, std::vector<CHistoryEntry> history,
                         WebCounters counters, QuantitySources sources)
    : m_values(std::move(values)),
      m_valuesTime(valuesTime),
      m_warning(warning),
      m_warningsLine(WarningsLineOf(warning, m_values.has_value())),
      m_history(InTimeOrder(std::move(history))),
      m_counters(std::move(counters)),
      m_sources(sources) {}

std::shared_ptr<const WebSnapshot> MakeWebSnapshot(const CMeasuredData* values,
                                                   std::int64_t valuesTime,
                                                   std::optional<WebWarning> warning,
                                                   std::vector<CHistoryEntry> history,
                                                   const WebCounters& counters,
                                                   const QuantitySources& sources) {
    std::optional<CMeasuredData> copy;
    if (values != nullptr) copy = *values;
    return std::make_shared<const WebSnapshot>(std::move(copy), valuesTime, warning,
                                               std::move(history), counters, sources);
}

}  // namespace ostrel
