// CMeasuredDataManager: owns the measured-value database (its connection and
// the [Daten] record set) and the serial reader. Open connects to the WertDB
// connect string and starts the reader with the interface of the settings;
// AutoProcessData stores the reader's values as a new row and applies the
// black-ice, then the storm rule; GetCurrentData returns the current values
// with the minima and maxima of the last 24 hours.
//
// Failures while opening are message boxes; failures during operation are
// log lines through the server context (priority 2); trace lines have
// priority 4. All calls on the UI thread; the reader's worker thread meets the
// manager only through the reader's locked getters. The destructor closes the
// set and the connection, then stops and joins the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/records.h"
#include "platform/database.h"
#include "server/core/server_context.h"
#include "server/measurement/mesured_data_tab.h"
#include "server/measurement/serial_reader.h"

namespace ostrel {

// Results of AutoProcessData; any other value is a failed cycle.
inline constexpr int kNoWarning = 0;
inline constexpr int kBlackIce = 1;
inline constexpr int kStorm = 2;
inline constexpr int kProcessFailed = -1;

class CMeasuredDataManager {
public:
    // Reads nothing from the context yet: the settings are taken in Open.
    explicit CMeasuredDataManager(IServerContext& context);
    virtual ~CMeasuredDataManager();
    CMeasuredDataManager(const CMeasuredDataManager&) = delete;
    CMeasuredDataManager& operator=(const CMeasuredDataManager&) = delete;

    void Open();
    std::unique_ptr<CMeasuredData> GetCurrentData();  // null = no data
    int AutoProcessData();                            // 0, 1, 2; other = failure
    bool CheckBlackIce();
    bool CheckStorm();
    CSerialReader& GetReader() { return m_reader; }

    // The clock ("now" in seconds since 1970), for tests; std::time by default.
    void SetClock(std::function<std::int64_t()> now) { m_now = std::move(now); }

private:
    bool IsSetOpen() const;

    IServerContext& m_context;
    CSerialReader m_reader;
    CDatabase m_database;
    std::unique_ptr<CMesuredDataTab> m_pSet;
    std::function<std::int64_t()> m_now;
};

}  // namespace ostrel
