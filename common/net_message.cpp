/*
 * Holds one protocol message's payload and moves it to or from an archive. Serialize is the
 * centre: it writes or reads the id, then a switch on that id picks the payload that follows, so
 * the storing and loading branches must list the same ids with the same field order. Each kind of
 * payload sits behind its own pointer, created on first use by a setter or by loading, and null
 * means that it was never set. EncodeNetMessage runs the storing branch into a string.
 */
#include "common/net_message.h"

#include <algorithm>

#include "common/trace.h"

namespace ostrel {

void CNetMessage::SetLoginData(const CUserLoginData& login) {
    // Creates the object once and then overwrites it in place, so a pointer from GetLoginData
    // stays valid across later calls, until ClearPayload or a load replaces the object.
    if (!m_LoginData) m_LoginData = std::make_unique<CUserLoginData>();
    *m_LoginData = login;
}

void CNetMessage::SetText(const std::string& text) {
    if (!m_Text) m_Text = std::make_unique<std::string>();
    *m_Text = text;
}

void CNetMessage::SetMeasuredData(const CMeasuredData& data) {
    if (!m_MeasuredData) m_MeasuredData = std::make_unique<CMeasuredData>();
    m_MeasuredData->Copy(data);
}

// Appends where SetHistory replaces: calls with 3 and then 2 entries leave 5. An empty argument
// still creates the list, so GetWarnings is no longer null. The argument must not be this
// message's own list, since a vector cannot insert a range of itself.
void CNetMessage::AddWarnings(const std::vector<CLogWarningData>& warnings) {
    if (!m_Warnings) m_Warnings = std::make_unique<std::vector<CLogWarningData>>();
    m_Warnings->insert(m_Warnings->end(), warnings.begin(), warnings.end());
}

std::vector<CLogWarningData> CNetMessage::TakeWarnings() {
    std::vector<CLogWarningData> warnings;
    // Moving takes over the vector's storage without touching the entries. The reset below then
    // makes GetWarnings return null, and a second call returns an empty vector.
    if (m_Warnings) warnings = std::move(*m_Warnings);
    m_Warnings.reset();
    return warnings;
}

void CNetMessage::SetHistory(const std::vector<CHistoryEntry>& entries) {
    if (!m_History) m_History = std::make_unique<std::vector<CHistoryEntry>>();
    *m_History = entries;
}

void CNetMessage::SetWarningsCut(const WarningsCutCounts& counts) {
    if (!m_WarningsCut) m_WarningsCut = std::make_unique<WarningsCutCounts>();
    *m_WarningsCut = counts;
}

void CNetMessage::ClearPayload() {
    m_LoginData.reset();
    m_MeasuredData.reset();
    m_Warnings.reset();
    m_Text.reset();
    m_History.reset();
    m_WarningsCut.reset();
}

std::uint32_t CNetMessage::ReadHistoryCount(CArchive& ar) {
    std::int32_t bits = 0;
    ar >> bits;
    // The archive delivers a signed value; the cast turns -1 into 4294967295, so the single
    // comparison below refuses negative counts as well. 2000 passes, 2001 throws.
    const auto count = static_cast<std::uint32_t>(bits);
    if (count > kMaxHistoryEntries) {
        throw CArchiveException(CArchiveException::badLength, "history count beyond the limit");
    }
    return count;
}

// Loading fills the payload its id calls for and leaves the others as they were, so a reused
// message needs ClearPayload first. If loading throws, the new id and part of the payload may
// already be in place.
void CNetMessage::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        Trace("CNetMessage::Serialize : store", 4);
        ar << m_Id;
        switch (m_Id) {
            case NETMSG_WARNINGS_PROTOCOL_REQUEST:
            case NETMSG_STORM_WARNING_REQUEST:
            case NETMSG_BLACK_ICE_WARNING_REQUEST:
            case NETMSG_PASSWORD_CHANGE_REQUEST:
            case NETMSG_PASSWORD_CHANGE: {
                // A payload that was never set is written as a default-constructed one, so the
                // bytes still have the layout the id promises and the receiver stays in step.
                CUserLoginData login = m_LoginData ? *m_LoginData : CUserLoginData();
                login.Serialize(ar);
                if (m_Id == NETMSG_PASSWORD_CHANGE) ar << GetText();
                break;
            }
            case NETMSG_DATA: {
                CMeasuredData data = m_MeasuredData ? *m_MeasuredData : CMeasuredData();
                data.Serialize(ar);
                break;
            }
            case NETMSG_WARNINGS_PROTOCOL: {
                // Without a list a count of 0 goes out, which the loading branch reads as an empty
                // list.
                const auto count = m_Warnings ? static_cast<std::int32_t>(m_Warnings->size()) : 0;
                ar << count;
                if (m_Warnings) {
                    for (auto& entry : *m_Warnings) entry.Serialize(ar);
                }
                break;
            }
            case NETMSG_HISTORY: {
                const auto count = m_History ? static_cast<std::int32_t>(m_History->size()) : 0;
                ar << count;
                if (m_History) {
                    for (auto& entry : *m_History) entry.Serialize(ar);
                }
                break;
            }
            case NETMSG_WARNINGS_PROTOCOL_CUT: {
                const WarningsCutCounts counts =
                    m_WarningsCut ? *m_WarningsCut : WarningsCutCounts();
                // The archive is given signed values, but the 32 bits survive: 3000000000 goes out
                // as -1294967296 and the cast on loading restores it.
                ar << static_cast<std::int32_t>(counts.sent)
                   << static_cast<std::int32_t>(counts.total);
                break;
            }
            default:
                break;
        }
        return;
    }

    Trace("CNetMessage::Serialize : load", 4);
    ar >> m_Id;
    switch (m_Id) {
        case NETMSG_WARNINGS_PROTOCOL_REQUEST:
        case NETMSG_STORM_WARNING_REQUEST:
        case NETMSG_BLACK_ICE_WARNING_REQUEST:
        case NETMSG_PASSWORD_CHANGE_REQUEST:
        case NETMSG_PASSWORD_CHANGE:
            m_LoginData = std::make_unique<CUserLoginData>();
            m_LoginData->Serialize(ar);
            if (m_Id == NETMSG_PASSWORD_CHANGE) {
                m_Text = std::make_unique<std::string>();
                ar >> *m_Text;
            }
            break;
        case NETMSG_DATA:
            m_MeasuredData = std::make_unique<CMeasuredData>();
            m_MeasuredData->Serialize(ar);
            break;
        case NETMSG_WARNINGS_PROTOCOL: {
            m_Warnings = std::make_unique<std::vector<CLogWarningData>>();
            std::int32_t count = 0;
            ar >> count;
            // A negative count passes this check, reserves nothing and runs the loop zero times,
            // which gives an empty list.
            if (count > kMaxWarnings) {
                throw CArchiveException(CArchiveException::badLength,
                                        "warnings count beyond the limit");
            }
            // Room at once for what the bytes can hold (an entry takes at
            // least 4), so a long log is not moved again and again.
            if (count > 0) {
                // The count is the peer's claim, so the bytes present limit it: a count of 1000000
                // with 400 bytes remaining reserves room for 100 entries.
                m_Warnings->reserve(std::min(static_cast<std::size_t>(count), ar.Remaining() / 4));
            }
            for (std::int32_t i = 0; i < count; ++i) {
                CLogWarningData entry;
                entry.Serialize(ar);
                m_Warnings->push_back(std::move(entry));
            }
            break;
        }
        case NETMSG_HISTORY: {
            m_History = std::make_unique<std::vector<CHistoryEntry>>();
            const std::uint32_t count = ReadHistoryCount(ar);
            // The count is at most kMaxHistoryEntries by now, so the whole list can be allocated
            // before its entries are read in place.
            m_History->resize(count);
            for (auto& entry : *m_History) entry.Serialize(ar);
            break;
        }
        case NETMSG_WARNINGS_PROTOCOL_CUT: {
            std::int32_t sent = 0;
            std::int32_t total = 0;
            ar >> sent >> total;
            m_WarningsCut = std::make_unique<WarningsCutCounts>(WarningsCutCounts{
                static_cast<std::uint32_t>(sent), static_cast<std::uint32_t>(total)});
            break;
        }
        // Other ids are complete with the id alone, unknown ones included; CNetMessageDecoder
        // rejects ids its side does not send before it loads a message.
        default:
            break;
    }
}

std::string EncodeNetMessage(CNetMessage& message) {
    std::string bytes;
    CArchive ar([&bytes](std::string_view chunk) { bytes.append(chunk); });
    message.Serialize(ar);
    // Has to come before the return, so that whatever the archive still holds reaches the lambda
    // and thus the result.
    ar.Flush();
    return bytes;
}

}  // namespace ostrel
