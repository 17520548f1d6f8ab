#include "common/net_message_decoder.h"

namespace ostrel {

void CNetMessageDecoder::Break(std::string reason) {
    m_broken = true;
    m_reason = std::move(reason);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_start = 0;
}

void CNetMessageDecoder::Compact() {
    if (m_start == 0) return;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
    } else if (m_start > 4096 && m_start * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_start);
    } else {
        return;
    }
    m_start = 0;
}

void CNetMessageDecoder::Append(std::string_view bytes) {
    if (m_broken) return;
    if (bytes.size() > kMaxBufferedBytes - Buffered()) {
        Break("more than " + std::to_string(kMaxBufferedBytes) + " bytes waiting for one message");
        return;
    }
    Compact();
    m_buffer.append(bytes);
}

bool CNetMessageDecoder::ScanComplete() {
    const std::string_view view(m_buffer.data() + m_start, Buffered());
    for (;;) {
        CArchive ar(view.substr(m_scan.length));
        ar.SetMaxTextLength(CNetMessage::kMaxTextLength);
        try {
            if (!m_scan.haveId) {
                std::int16_t id = 0;
                ar >> id;
                m_scan.haveId = true;
                switch (id) {
                    case NETMSG_WARNINGS_PROTOCOL_REQUEST:
                    case NETMSG_STORM_WARNING_REQUEST:
                    case NETMSG_BLACK_ICE_WARNING_REQUEST:
                    case NETMSG_PASSWORD_CHANGE_REQUEST:
                        m_scan.textsLeft = 2;
                        break;
                    case NETMSG_PASSWORD_CHANGE:
                        m_scan.textsLeft = 3;
                        break;
                    case NETMSG_DATA:
                        m_scan.fixedLeft = CMeasuredData::kWireSize;
                        break;
                    case NETMSG_WARNINGS_PROTOCOL:
                        m_scan.entriesLeft = -1;
                        break;
                    case NETMSG_HISTORY:
                        m_scan.historyCount = true;
                        break;
                    case NETMSG_WARNINGS_PROTOCOL_CUT:
                        m_scan.fixedLeft = WarningsCutCounts::kWireSize;
                        break;
                    default:
                        break;
                }
            } else if (m_scan.textsLeft > 0) {
                ar.SkipText();
                --m_scan.textsLeft;
            } else if (m_scan.historyCount) {
                // Entries have a fixed size: the rest is one skip.
                m_scan.fixedLeft = CNetMessage::ReadHistoryCount(ar) * CHistoryEntry::kWireSize;
                m_scan.historyCount = false;
            } else if (m_scan.fixedLeft > 0) {
                ar.Skip(m_scan.fixedLeft);
                m_scan.fixedLeft = 0;
            } else if (m_scan.entriesLeft < 0) {
                std::int32_t count = 0;
                ar >> count;
                if (count > CNetMessage::kMaxWarnings) {
                    throw CArchiveException(CArchiveException::badLength,
                                            "warnings count beyond the limit");
                }
                m_scan.entriesLeft = count < 0 ? 0 : count;
            } else if (m_scan.entriesLeft > 0) {
                std::int16_t typ = 0;
                ar.SkipText();
                ar >> typ;
                ar.SkipText();
                --m_scan.entriesLeft;
            } else {
                return true;
            }
        } catch (const CArchiveException& e) {
            if (e.GetCause() == CArchiveException::endOfFile) return false;
            throw;
        }
        m_scan.length += ar.Position();
    }
}

CNetMessageDecoder::Result CNetMessageDecoder::Next(CNetMessage& out,
                                                    std::vector<TraceLine>& trace) {
    if (m_broken) return Result::Broken;
    try {
        if (!ScanComplete()) return Result::NeedMore;
    } catch (const CArchiveException& e) {
        Break(e.what());
        return Result::Broken;
    }

    const std::string_view view(m_buffer.data() + m_start, m_scan.length);
    CArchive ar(view);
    ar.SetMaxTextLength(CNetMessage::kMaxTextLength);
    CNetMessage message;
    TraceCapture capture;
    try {
        message.Serialize(ar);
    } catch (const CArchiveException& e) {
        // The scan found the message complete, so this cannot be a short read.
        Break(e.what());
        return Result::Broken;
    }
    m_start += m_scan.length;
    m_scan = Scan();
    Compact();
    trace = capture.Take();
    out = std::move(message);
    return Result::Message;
}

}  // namespace ostrel
