// CNetMessage: the one unit that client and server exchange, a 16-bit id and
// the payload that the id prescribes. The message owns its payload; setters
// copy. Serialize writes or reads the whole message (id, then payload) and
// traces "CNetMessage::Serialize : store/load" at priority 4.
//
// Besides the original ids, 520 asks for the stored rows of the last 24
// hours (no payload) and 1520 answers with them: a 32-bit little-endian
// count, then that many 29-byte CHistoryEntry, oldest first. An original
// peer ignores 520 and never sends it. 1521 goes from the server just before
// a 1502 that holds only the newest part of the warnings log: two 32-bit
// little-endian unsigned counts, the entries sent and the entries in the log.
// docs/protocol.md lists every message with its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/records.h"

namespace ostrel {

enum NetMessageId : std::int16_t {
    NETMSG_AUTO_DATA_REQUEST = 500,
    NETMSG_MANUAL_DATA_REQUEST = 501,
    NETMSG_WARNINGS_PROTOCOL_REQUEST = 502,
    NETMSG_STORM_WARNING_REQUEST = 503,
    NETMSG_BLACK_ICE_WARNING_REQUEST = 504,
    NETMSG_PASSWORD_CHANGE_REQUEST = 507,
    NETMSG_PASSWORD_CHANGE = 508,
    NETMSG_HISTORY_REQUEST = 520,
    NETMSG_DATA = 1500,
    NETMSG_DATA_ERROR = 1501,
    NETMSG_WARNINGS_PROTOCOL = 1502,
    NETMSG_WARNINGS_PROTOCOL_DENIED = 1503,
    NETMSG_STORM_WARNING = 1504,
    NETMSG_BLACK_ICE_WARNING = 1505,
    NETMSG_STORM_WARNING_DENIED = 1506,
    NETMSG_BLACK_ICE_WARNING_DENIED = 1507,
    NETMSG_PASSWORD_CHANGED = 1511,
    NETMSG_PASSWORD_CHANGE_FAILED = 1512,
    NETMSG_PASSWORD_CHANGE_ALLOWED = 1513,
    NETMSG_PASSWORD_CHANGE_DENIED = 1514,
    NETMSG_NO_DATA = 1515,
    NETMSG_HISTORY = 1520,
    NETMSG_WARNINGS_PROTOCOL_CUT = 1521,
};

// The payload of a 1521: how much of the warnings log the following 1502 holds.
struct WarningsCutCounts {
    static constexpr std::size_t kWireSize = 8;

    std::uint32_t sent = 0;   // entries in the 1502 (the newest ones)
    std::uint32_t total = 0;  // entries in the server's log
    bool operator==(const WarningsCutCounts&) const = default;
};

class CNetMessage {
public:
    // Limits a loading archive enforces on what a peer sends (see
    // CNetMessageDecoder): no field ever needs a longer text, and a warnings
    // log longer than this is refused rather than allocated.
    static constexpr std::uint64_t kMaxTextLength = 64 * 1024;
    static constexpr std::int32_t kMaxWarnings = 1'000'000;
    // What the server sends of its warnings log. Each text of an entry is
    // cut to kMaxWarningTextLength Windows-1252 bytes (the columns' width),
    // so an entry takes at most kMaxWarningEntryBytes on the wire: two texts
    // with a three-byte length prefix and the 16-bit type. A 1502 stays within
    // kMaxWarningsReplyBytes, the client's input bound of 16 MiB less 1 MiB
    // for the messages that may arrive in the same read, and so holds at most
    // kMaxWarningsSent entries (30,364): the newest ones, oldest first.
    static constexpr std::size_t kMaxWarningTextLength = 255;
    static constexpr std::size_t kMaxWarningEntryBytes = 2 * (3 + kMaxWarningTextLength) + 2;
    static constexpr std::size_t kMaxWarningsReplyBytes = 15 * 1024 * 1024;
    static constexpr std::size_t kMaxWarningsSent =
        (kMaxWarningsReplyBytes - 2 - 4) / kMaxWarningEntryBytes;
    // The server sends at most this many history entries (the newest ones);
    // a 1520 announcing more is refused. The count is read unsigned, so a
    // count with its top bit set is past the bound too.
    static constexpr std::uint32_t kMaxHistoryEntries = 2'000;

    // Reads the count of a 1520 and checks it against kMaxHistoryEntries
    // (badLength past it); the decoder's scan uses it too.
    static std::uint32_t ReadHistoryCount(CArchive& ar);

    CNetMessage() = default;
    explicit CNetMessage(std::int16_t id) : m_Id(id) {}
    CNetMessage(const CNetMessage&) = delete;
    CNetMessage& operator=(const CNetMessage&) = delete;
    CNetMessage(CNetMessage&&) = default;
    CNetMessage& operator=(CNetMessage&&) = default;

    std::int16_t GetId() const { return m_Id; }
    void SetId(std::int16_t id) { m_Id = id; }

    const CUserLoginData* GetLoginData() const { return m_LoginData.get(); }
    void SetLoginData(const CUserLoginData& login);

    // Copy of the text, empty when there is none.
    std::string GetText() const { return m_Text ? *m_Text : std::string(); }
    bool HasText() const { return m_Text != nullptr; }
    void SetText(const std::string& text);

    const CMeasuredData* GetMeasuredData() const { return m_MeasuredData.get(); }
    void SetMeasuredData(const CMeasuredData& data);

    const std::vector<CLogWarningData>* GetWarnings() const { return m_Warnings.get(); }
    // Appends a copy of every entry, creating the list on first use.
    void AddWarnings(const std::vector<CLogWarningData>& warnings);
    // Hands the list over to the caller (empty without one); the message
    // keeps none. A received log of hundreds of thousands of entries is so
    // never copied.
    std::vector<CLogWarningData> TakeWarnings();

    const std::vector<CHistoryEntry>* GetHistory() const { return m_History.get(); }
    // Replaces the history with a copy of entries (oldest first), creating
    // the list on first use.
    void SetHistory(const std::vector<CHistoryEntry>& entries);

    const WarningsCutCounts* GetWarningsCut() const { return m_WarningsCut.get(); }
    void SetWarningsCut(const WarningsCutCounts& counts);

    // Frees every payload; the id stays.
    void ClearPayload();

    void Serialize(CArchive& ar);

private:
    std::int16_t m_Id = 0;
    std::unique_ptr<CUserLoginData> m_LoginData;
    std::unique_ptr<std::string> m_Text;
    std::unique_ptr<CMeasuredData> m_MeasuredData;
    std::unique_ptr<std::vector<CLogWarningData>> m_Warnings;
    std::unique_ptr<std::vector<CHistoryEntry>> m_History;
    std::unique_ptr<WarningsCutCounts> m_WarningsCut;
};

// The bytes of one message as a sender writes them (id, then payload).
std::string EncodeNetMessage(CNetMessage& message);

}  // namespace ostrel
