// CNetMessageDecoder: turns the bytes of one connection into messages without
// ever blocking. Bytes are appended as they arrive; Next() hands out each
// complete message once, in order, with the trace lines its decoding wrote
// (kept back so an incomplete attempt leaves none). A message that can never
// be complete within the limits below marks the stream broken for good; the
// caller then ends the connection.
//
// A decoder reads what one side sends and accepts only that side's ids:
// from a client 500 to 508 and 520, from a server 1500 to 1515, 1520 and
// 1521. Any other id breaks the stream at once. Each id has a bound that
// fits its largest valid message (kMaxClientTextLength characters per text
// of a request: a request never needs more than a few KiB); a message that
// grows past its bound breaks the stream.
//
// Memory bound: a connection holds at most kMaxBufferedBytes of undecoded
// input (plus the one message being handed out); a text longer than the
// side's limit, a warnings count above CNetMessage::kMaxWarnings or a
// history count above CNetMessage::kMaxHistoryEntries is refused before
// anything is allocated for it.
// Not thread-safe; one decoder per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/net_message.h"
#include "common/trace.h"

namespace ostrel {

// The side whose bytes a decoder reads.
enum class NetSender { Client, Server };

class CNetMessageDecoder {
public:
    static constexpr std::size_t kMaxBufferedBytes = 16 * 1024 * 1024;
    static_assert(CNetMessage::kMaxWarningsReplyBytes + 1024 * 1024 <= kMaxBufferedBytes,
                  "the largest 1502 leaves room for other messages in the same read");
    static_assert(CNetMessage::kMaxWarningsSent <= CNetMessage::kMaxWarnings);
    // The longest text a client's request may carry (user name, password).
    static constexpr std::uint64_t kMaxClientTextLength = 1024;

    enum class Result { Message, NeedMore, Broken };

    explicit CNetMessageDecoder(NetSender sender);

    // The largest message of id that sender may send; 0 when sender never
    // sends id.
    static std::size_t MaxMessageBytes(NetSender sender, std::int16_t id);

    // Appends received bytes. Appending past kMaxBufferedBytes breaks the stream.
    void Append(std::string_view bytes);
    // Decodes the next complete message into out (a fresh message) and its
    // trace lines into trace.
    Result Next(CNetMessage& out, std::vector<TraceLine>& trace);

    bool IsBroken() const { return m_broken; }
    const std::string& BrokenReason() const { return m_reason; }
    std::size_t Buffered() const { return m_buffer.size() - m_start; }

private:
    // Where the scan of the message at m_start stands. The scan only walks
    // the length prefixes, and resumes where it stopped when more bytes come,
    // so a large message arriving in many pieces is scanned once, not once
    // per piece; the message is decoded when the scan finds it complete.
    struct Scan {
        std::size_t length = 0;  // bytes of the message scanned so far
        bool haveId = false;
        std::size_t maxBytes = 0;      // the bound of the message's id
        int textsLeft = 0;             // login texts, new password
        std::size_t fixedLeft = 0;     // measured data, cut counts, or all history entries
        std::int64_t entriesLeft = 0;  // warnings entries; -1 = count not read yet
        bool historyCount = false;     // the count of a 1520 is still to be read
    };

    bool ScanComplete();
    void StartMessage(std::int16_t id);
    void Break(std::string reason);
    void Compact();

    NetSender m_sender;
    std::uint64_t m_maxText;
    std::string m_buffer;
    std::size_t m_start = 0;  // first byte not yet decoded
    Scan m_scan;
    bool m_broken = false;
    std::string m_reason;
};

}  // namespace ostrel
