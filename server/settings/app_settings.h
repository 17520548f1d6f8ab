// Floor 1 of server/, the lowest: settings. Includes no other server/ folder.
//
// CAppSettings: the server's configuration — the serial and timing group
// (MeasurementSettings), the three database connect strings, the listening
// port, the most clients served at once (MaxClients), the days a log line
// is kept (LogKeepDays), the web page's port (WebPort, 0 = off) and the one
// address it listens on (WebAddress, empty = every address), and the
// measured-value sources (SourceSettings: StationPort, StationKey,
// StationPassword, Rtl433Command, Rtl433Sensor). Built with the defaults;
// LoadFromReg fills it from HKEY_CURRENT_USER\Software\Ostrel\Halvane (and its subkey COM), storing
// the defaults on the first run; SaveToReg writes every value back. Each failing registry step is
// reported in one message box and stops the procedure; the object keeps what it holds. Setters
// never save. Owned by CServerCore; used on the UI thread only.
//
// MaxClients, LogKeepDays, WebPort and WebAddress, then the five source values, came
// later than the other ten values:
// they are read last, after the COM values, so that a registry written before they
// existed loads every older value. Such a registry lacks them; that is an
// upgrade, not a fault: each missing one keeps its default and is stored at
// once, without a box. A value that is there but unreadable (longer than 4
// bytes) gets the usual box ("ERROR! LoadFromReg::MaxClients").
//
// MaxClients and LogKeepDays are stored as read, but their getters keep them
// inside their ranges (MaxClients 1..64, LogKeepDays 0..3650, 0 = keep every
// line), so a value edited by hand can neither shut every client out nor make
// pruning delete recent lines. WebPort is used as stored, like ListenPort
// (the dialog offers 0 or 1025..65535; the web face refuses a number that is
// no port); WebAddress too (the web face refuses a text that is no numeric
// IPv4 or IPv6 address). WebAddress has no field in a dialog: it is edited
// in the settings file.
//
// The MQTT settings (MqttSettings: MqttHost, MqttPort, MqttUser,
// MqttPassword, MqttTls, MqttCaFile, MqttTopic, MqttDiscoveryPrefix,
// MqttNodeId) came later still: read after WebAddress, each stored with its
// default when missing, as above. The node id's default is "halvane_" and
// the host name (DefaultMqttNodeId).
//
// The encrypted port came later still, read after WebAddress in the same
// way: TlsPort (0 = none, else 1025..65535), PlainListen (1 = the plain
// ListenPort is served too, 0 = only TLS; 0 counts only with a TLS port, see
// CRunningServer), TlsCertFile and TlsKeyFile (PEM files; empty = the
// self-signed pair in the data folder). They are edited in the "Netzwerk"
// dialog (TlsPort, PlainListen) or in the settings file (the two files).
#pragma once

#include <cstdint>
#include <string>

#include "server/settings/db_connect_strings.h"
#include "server/settings/measurement_settings.h"
#include "server/settings/mqtt_settings.h"
#include "server/settings/source_settings.h"

namespace ostrel {

class CAppSettings {
public:
    CAppSettings();
    virtual ~CAppSettings();

    static constexpr std::int32_t kDefaultMaxClients = 8;
    static constexpr std::int32_t kMinMaxClients = 1;
    static constexpr std::int32_t kMaxMaxClients = 64;
    static constexpr std::int32_t kDefaultLogKeepDays = 90;
    static constexpr std::int32_t kMaxLogKeepDays = 3650;
    static constexpr std::int32_t kDefaultWebPort = 8080;
    static constexpr std::int32_t kMinWebPort = 1025;
    static constexpr std::int32_t kMaxWebPort = 65535;

    // 0 when all ten values were read and the later ones were read or
    // stored with their defaults, else non-zero (1 on the first run).
    int LoadFromReg();
    void SaveToReg();

    const MeasurementSettings& GetMeasurementSettings() const { return m_Measurement; }
    void SetMeasurementSettings(const MeasurementSettings& settings) { m_Measurement = settings; }
    int GetListenPort() const { return m_ListenPort; }
    void SetListenPort(int port) { m_ListenPort = port; }
    DBConnectStrings GetDBConnectStrings() const { return {m_UserDB, m_WertDB, m_LogDB}; }
    void SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                             const std::string& logDB);
    // How many clients the server serves at once (1..64); read at the start.
    int GetMaxClients() const;
    void SetMaxClients(int maxClients) { m_MaxClients = maxClients; }
    // Days a [LogTab] line is kept (0..3650); 0 keeps every line.
    int GetLogKeepDays() const;
    void SetLogKeepDays(int days) { m_LogKeepDays = days; }
    // The web page's port; 0 = no page. Read at the start.
    int GetWebPort() const { return m_WebPort; }
    void SetWebPort(int port) { m_WebPort = port; }
    // The one numeric address the web page listens on; empty: every address,
    // IPv4 and IPv6. Read at the start.
    const std::string& GetWebAddress() const { return m_WebAddress; }
    void SetWebAddress(const std::string& address) { m_WebAddress = address; }
    // The TLS port; 0 = none. Read at the start.
    int GetTlsPort() const { return m_TlsPort; }
    void SetTlsPort(int port) { m_TlsPort = port; }
    // Whether the plain ListenPort is served (non-zero) or only TLS (0).
    bool GetPlainListen() const { return m_PlainListen != 0; }
    void SetPlainListen(bool plain) { m_PlainListen = plain ? 1 : 0; }
    const std::string& GetTlsCertFile() const { return m_TlsCertFile; }
    void SetTlsCertFile(const std::string& path) { m_TlsCertFile = path; }
    const std::string& GetTlsKeyFile() const { return m_TlsKeyFile; }
    void SetTlsKeyFile(const std::string& path) { m_TlsKeyFile = path; }

    // Measured-value sources (StationPort, StationKey, StationPassword,
    // Rtl433Command, Rtl433Sensor), later values stored like the four above,
    // after them. Read at the start. StationPort is used as stored (the
    // dialog offers 0 or 1025..65535).
    static constexpr std::int32_t kMinStationPort = 1025;
    static constexpr std::int32_t kMaxStationPort = 65535;
    const SourceSettings& GetSourceSettings() const { return m_Sources; }
    void SetSourceSettings(const SourceSettings& sources) { m_Sources = sources; }
    // ---- MQTT (read at the start)
    const MqttSettings& GetMqttSettings() const { return m_Mqtt; }
    void SetMqttSettings(const MqttSettings& settings) { m_Mqtt = settings; }

private:
    MeasurementSettings m_Measurement;
    std::string m_UserDB = "DSN=HALVANE_USERDB";
    std::string m_WertDB = "DSN=HALVANE_WERTEDB";
    std::string m_LogDB = "DSN=HALVANE_LOGDB";
    std::int32_t m_ListenPort = 2323;
    std::int32_t m_MaxClients = kDefaultMaxClients;
    std::int32_t m_LogKeepDays = kDefaultLogKeepDays;
    std::int32_t m_WebPort = kDefaultWebPort;
    std::string m_WebAddress;
    SourceSettings m_Sources;
    MqttSettings m_Mqtt;
    std::int32_t m_TlsPort = 0;
    std::int32_t m_PlainListen = 1;
    std::string m_TlsCertFile;
    std::string m_TlsKeyFile;
};

}  // namespace ostrel
