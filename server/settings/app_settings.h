// CAppSettings: the server's configuration — the serial and timing group
// (MeasurementSettings), the three database connect strings and the listening
// port. Built with the defaults; LoadFromReg fills it from
// HKEY_CURRENT_USER\Software\Ostrel\Halvane (and its subkey COM), storing the
// defaults on the first run; SaveToReg writes every value back. Each failing
// registry step is reported in one message box and stops the procedure; the
// object keeps what it holds. Setters never save. Owned by CServerCore; used
// on the UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "server/settings/db_connect_strings.h"
#include "server/settings/measurement_settings.h"

namespace ostrel {

class CAppSettings {
public:
    CAppSettings();
    virtual ~CAppSettings();

    // 0 when all ten values were read, else non-zero (1 on the first run).
    int LoadFromReg();
    void SaveToReg();

    const MeasurementSettings& GetMeasurementSettings() const { return m_Measurement; }
    void SetMeasurementSettings(const MeasurementSettings& settings) { m_Measurement = settings; }
    int GetListenPort() const { return m_ListenPort; }
    void SetListenPort(int port) { m_ListenPort = port; }
    DBConnectStrings GetDBConnectStrings() const { return {m_UserDB, m_WertDB, m_LogDB}; }
    void SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                             const std::string& logDB);

private:
    MeasurementSettings m_Measurement;
    std::string m_UserDB = "DSN=HALVANE_USERDB";
    std::string m_WertDB = "DSN=HALVANE_WERTEDB";
    std::string m_LogDB = "DSN=HALVANE_LOGDB";
    std::int32_t m_ListenPort = 2323;
};

}  // namespace ostrel
