// CAppSettings (client): the server's IPv4 address, its TCP port and the
// interval of the automatic value requests. Built with the defaults (trigger
// 2 minutes, 127.0.0.1, port 2323); LoadFromReg fills it from
// HKEY_CURRENT_USER\Software\Ostrel\Perolin, storing the defaults on the first
// run; SaveToReg writes all three values. Each failing registry step is
// reported in one message box and stops the procedure; the object keeps what
// it holds. Setters never save. A member of the main window; UI thread only.
//
// The encrypted link came later: Tls (1 = connect with TLS to TlsPort, never
// to Port), TlsPort (default 2324) and TlsFingerprint (the station's pinned
// certificate, empty until the first confirmed connection). A registry
// written before them lacks them; they then keep their defaults, without a
// box, and are stored with the next save.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::client {

class CAppSettings {
public:
    CAppSettings();
    virtual ~CAppSettings();

    std::int32_t GetPort() const { return m_Port; }
    void SetPort(std::int32_t port) { m_Port = port; }
    // Most significant byte = first octet of the dotted form.
    std::uint32_t GetIpAdresse() const { return m_IpAdresse; }
    void SetIpAdresse(std::uint32_t address) { m_IpAdresse = address; }
    std::int32_t GetTrigger() const { return m_Trigger; }
    void SetTrigger(std::int32_t minutes) { m_Trigger = minutes; }

    bool GetTls() const { return m_Tls != 0; }
    void SetTls(bool tls) { m_Tls = tls ? 1 : 0; }
    std::int32_t GetTlsPort() const { return m_TlsPort; }
    void SetTlsPort(std::int32_t port) { m_TlsPort = port; }
    const std::string& GetTlsFingerprint() const { return m_TlsFingerprint; }
    void SetTlsFingerprint(const std::string& fingerprint) { m_TlsFingerprint = fingerprint; }

    // 0 when all three values were read, else non-zero (1 on the first run).
    int LoadFromReg();
    void SaveToReg();

private:
    std::int32_t m_Trigger = 2;
    std::uint32_t m_IpAdresse = 0x7F000001u;
    std::int32_t m_Port = 2323;
    std::int32_t m_Tls = 0;
    std::int32_t m_TlsPort = 2324;
    std::string m_TlsFingerprint;
};

}  // namespace ostrel::client
