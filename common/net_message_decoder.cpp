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

CNetMessageDecoder::Result CNetMessageDecoder::Next(CNetMessage& out,
                                                    std::vector<TraceLine>& trace) {
    if (m_broken) return Result::Broken;
    const std::size_t available = Buffered();
    // Two bytes make the smallest message; and after a short read there is no
    // point in trying again before the bytes that read wanted have come.
    if (available < 2 || available < m_needed) return Result::NeedMore;

    const std::string_view view(m_buffer.data() + m_start, available);
    CArchive ar(view);
    ar.SetMaxTextLength(CNetMessage::kMaxTextLength);
    CNetMessage message;
    TraceCapture capture;
    try {
        message.Serialize(ar);
    } catch (const CArchiveException& e) {
        if (e.GetCause() == CArchiveException::endOfFile) {
            m_needed = e.GetNeeded();
            return Result::NeedMore;
        }
        Break(e.what());
        return Result::Broken;
    }
    m_start += ar.Position();
    m_needed = 0;
    Compact();
    trace = capture.Take();
    out = std::move(message);
    return Result::Message;
}

}  // namespace ostrel
