// CLogMessageTab: the record set over [LogTab], the server's log messages
// ([Priority] byte, [Timestamp] text, [Message] text). Rows are only ever
// appended. Borrows its CDatabase (see platform/database.h); one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/database.h"

namespace ostrel {

// The longest text that a text column of the log database keeps.
inline constexpr std::size_t kLogTextColumnLength = 255;

// Default connect string of the log database, shared by both of its sets. The
// sets always open on the log manager's connection, so it is only a default.
std::string LogDatabaseDefaultConnect();

class CLogMessageTab : public CRecordset {
public:
    explicit CLogMessageTab(CDatabase* database);

    std::uint8_t m_Priority = 0;
    std::string m_Timestamp;
    std::string m_Message;

protected:
    std::string GetDefaultSQL() override;
    std::string GetDefaultConnect() override;
    void DoFieldExchange(CFieldExchange* pFX) override;
};

}  // namespace ostrel
