/*
 * Splits a byte stream into messages in two passes. Append collects bytes, and Next first lets
 * ScanComplete walk the message's lengths without building anything; once the whole message is
 * present, CNetMessage::Serialize decodes that exact range. The id picks a rule from the sender's
 * table, which sets both what the scan expects and how long the message may grow. Progress lives
 * in m_scan, relative to m_start, so a scan continues after more bytes arrive. Any violation ends
 * in Break, after which Append ignores input and Next keeps returning Broken.
 */
#include "common/net_message_decoder.h"

#include <iterator>

namespace ostrel {
namespace {

// The layout after the id, as the scan sees it. It must agree with the switch in
// CNetMessage::Serialize: if the two differed, the scan would hand over too few or too many bytes
// and the next message would start at the wrong place.
enum class Payload { None, Login, LoginAndText, MeasuredData, Warnings, History, TwoCounts };

// The ids a side sends, in ranges of one payload each.
struct IdRule {
    std::int16_t first, last;
    Payload payload;
};

constexpr IdRule kFromClient[] = {
    {NETMSG_AUTO_DATA_REQUEST, NETMSG_MANUAL_DATA_REQUEST, Payload::None},
    {NETMSG_WARNINGS_PROTOCOL_REQUEST, NETMSG_BLACK_ICE_WARNING_REQUEST, Payload::Login},
    {505, 506, Payload::None},  // no request of ours; the server says it does not know them
    {NETMSG_PASSWORD_CHANGE_REQUEST, NETMSG_PASSWORD_CHANGE_REQUEST, Payload::Login},
    {NETMSG_PASSWORD_CHANGE, NETMSG_PASSWORD_CHANGE, Payload::LoginAndText},
    {NETMSG_HISTORY_REQUEST, NETMSG_HISTORY_REQUEST, Payload::None},
};

// The range from 1503 to 1515 also covers 1508 to 1510, which have no enumerator; CNetMessage
// loads them as a bare id.
constexpr IdRule kFromServer[] = {
    {NETMSG_DATA, NETMSG_DATA, Payload::MeasuredData},
    {NETMSG_DATA_ERROR, NETMSG_DATA_ERROR, Payload::None},
    {NETMSG_WARNINGS_PROTOCOL, NETMSG_WARNINGS_PROTOCOL, Payload::Warnings},
    {NETMSG_WARNINGS_PROTOCOL_DENIED, NETMSG_NO_DATA, Payload::None},
    {NETMSG_HISTORY, NETMSG_HISTORY, Payload::History},
    {NETMSG_WARNINGS_PROTOCOL_CUT, NETMSG_WARNINGS_PROTOCOL_CUT, Payload::TwoCounts},
};

const IdRule* FindRule(NetSender sender, std::int16_t id) {
    const IdRule* begin =
        sender == NetSender::Client ? std::begin(kFromClient) : std::begin(kFromServer);
    const IdRule* end = sender == NetSender::Client ? std::end(kFromClient) : std::end(kFromServer);
    for (const IdRule* rule = begin; rule != end; ++rule) {
        // Both ends belong to the range, and the ranges of a table do not overlap, so at most one
        // rule fits. An id in a gap, such as 509 from a client, gives null.
        if (rule->first <= id && id <= rule->last) return rule;
    }
    return nullptr;
}

std::uint64_t MaxTextOf(NetSender sender) {
    return sender == NetSender::Client ? CNetMessageDecoder::kMaxClientTextLength
                                       : CNetMessage::kMaxTextLength;
}

// The most bytes a text of at most maxText characters takes on the wire:
// the longest length prefix (the wide marker, then every escalation of the
// length up to 64 bits) and two bytes per character.
constexpr std::size_t MaxTextBytes(std::uint64_t maxText) {
    // With a client's limit of 1024 characters this is 18 + 2048 = 2066 bytes.
    return 18 + 2 * static_cast<std::size_t>(maxText);
}

std::size_t MaxPayloadBytes(Payload payload, std::uint64_t maxText) {
    switch (payload) {
        case Payload::None:
            return 0;
        case Payload::Login:
            return 2 * MaxTextBytes(maxText);
        case Payload::LoginAndText:
            return 3 * MaxTextBytes(maxText);
        case Payload::MeasuredData:
            return CMeasuredData::kWireSize;
        case Payload::Warnings:
            // As long as a log the server may send can be: the buffer's bound.
            return CNetMessageDecoder::kMaxBufferedBytes;
        case Payload::History:
            // The 32-bit count plus the largest list: 4 + 2000 * 29 = 58004 bytes.
            return 4 + CNetMessage::kMaxHistoryEntries * CHistoryEntry::kWireSize;
        case Payload::TwoCounts:
            return 8;
    }
    return 0;
}

}  // namespace

CNetMessageDecoder::CNetMessageDecoder(NetSender sender)
    : m_sender(sender), m_maxText(MaxTextOf(sender)) {}

std::size_t CNetMessageDecoder::MaxMessageBytes(NetSender sender, std::int16_t id) {
    const IdRule* rule = FindRule(sender, id);
    // The 2 is the id itself. A client's 502 with its two texts may take 2 + 2 * 2066 = 4134
    // bytes. A known id gives at least 2, so 0 is unambiguous.
    return rule == nullptr ? 0 : 2 + MaxPayloadBytes(rule->payload, MaxTextOf(sender));
}

// Expects a fresh m_scan: it sets just the counters its payload needs and relies on the others
// being zero. With no payload they all stay zero, and the next round of the scan finds the message
// complete.
void CNetMessageDecoder::StartMessage(std::int16_t id) {
    const IdRule* rule = FindRule(m_sender, id);
    if (rule == nullptr) {
        throw CArchiveException(CArchiveException::badLength,
                                "message id " + std::to_string(id) + " is not one a " +
                                    (m_sender == NetSender::Client ? "client" : "server") +
                                    " sends");
    }
    m_scan.haveId = true;
    m_scan.maxBytes = 2 + MaxPayloadBytes(rule->payload, m_maxText);
    switch (rule->payload) {
        case Payload::None:
            break;
        case Payload::Login:
            m_scan.textsLeft = 2;
            break;
        case Payload::LoginAndText:
            m_scan.textsLeft = 3;
            break;
        case Payload::MeasuredData:
            m_scan.fixedLeft = CMeasuredData::kWireSize;
            break;
        case Payload::Warnings:
            m_scan.entriesLeft = -1;
            break;
        case Payload::History:
            m_scan.historyCount = true;
            break;
        case Payload::TwoCounts:
            m_scan.fixedLeft = WarningsCutCounts::kWireSize;
            break;
    }
}

void CNetMessageDecoder::Break(std::string reason) {
    m_broken = true;
    m_reason = std::move(reason);
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back, as a broken
    // stream never uses it again. With m_start at 0, Buffered() is 0 too.
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_start = 0;
}

void CNetMessageDecoder::Compact() {
    if (m_start == 0) return;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
    } else if (m_start > 4096 && m_start * 2 > m_buffer.size()) {
        // Erasing moves the unread rest to the front, so it waits until more than half of the
        // buffer is consumed. With 10000 bytes and m_start at 5000 nothing happens; at 6000 the
        // remaining 4000 are moved. Each move is thus smaller than the part it drops, which keeps
        // the copying in proportion to the input.
        m_buffer.erase(0, m_start);
    } else {
        return;
    }
    m_start = 0;
}

void CNetMessageDecoder::Append(std::string_view bytes) {
    if (m_broken) return;
    // Buffered() never exceeds the bound, so the subtraction cannot wrap, whereas a sum of the two
    // sizes might.
    if (bytes.size() > kMaxBufferedBytes - Buffered()) {
        Break("more than " + std::to_string(kMaxBufferedBytes) + " bytes waiting for one message");
        return;
    }
    Compact();
    m_buffer.append(bytes);
}

bool CNetMessageDecoder::ScanComplete() {
    // Built anew on each call, because Append may have reallocated or compacted the buffer since
    // the last one. Offsets in m_scan count from m_start and so stay right.
    const std::string_view view(m_buffer.data() + m_start, Buffered());
    for (;;) {
        // Each round reads one step with a new archive that starts where the last finished step
        // ended. Counters change only after a step's reads succeed, so a step cut short by the end
        // of the input is simply repeated from its start on the next call.
        CArchive ar(view.substr(m_scan.length));
        ar.SetMaxTextLength(m_maxText);
        try {
            if (!m_scan.haveId) {
                std::int16_t id = 0;
                ar >> id;
                StartMessage(id);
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
                // A negative count means no entries, just as the loop in CNetMessage::Serialize
                // treats it; the two must agree on where the message ends.
                m_scan.entriesLeft = count < 0 ? 0 : count;
            } else if (m_scan.entriesLeft > 0) {
                // An entry is text, 16-bit type, text, and counts as one step: if the second text
                // is incomplete, the whole entry is read again later.
                std::int16_t typ = 0;
                ar.SkipText();
                ar >> typ;
                ar.SkipText();
                --m_scan.entriesLeft;
            } else {
                return true;
            }
        } catch (const CArchiveException& e) {
            // Running out of bytes is the normal case of a message still on its way. Any other
            // cause, including an unknown id from StartMessage, can't be cured by more input and
            // goes up to Next, which breaks the stream.
            if (e.GetCause() == CArchiveException::endOfFile) return false;
            throw;
        }
        // Position() counts from the start of this step, hence the addition.
        m_scan.length += ar.Position();
        if (m_scan.length > m_scan.maxBytes) {
            throw CArchiveException(
                CArchiveException::badLength,
                "message longer than " + std::to_string(m_scan.maxBytes) + " bytes");
        }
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
    // The same text limit as in the scan, so both passes judge a text alike.
    ar.SetMaxTextLength(m_maxText);
    // Decoding goes into a local message, so out and trace keep their old contents unless the
    // result is Message.
    CNetMessage message;
    TraceCapture capture;
    try {
        message.Serialize(ar);
    } catch (const CArchiveException& e) {
        // The scan found the message complete, so this cannot be a short read.
        Break(e.what());
        return Result::Broken;
    }
    // The view and the archive point into m_buffer, so the buffer is compacted only after decoding
    // is done. Resetting m_scan makes the next call begin with the id of the following message.
    m_start += m_scan.length;
    m_scan = Scan();
    Compact();
    trace = capture.Take();
    out = std::move(message);
    return Result::Message;
}

}  // namespace ostrel
