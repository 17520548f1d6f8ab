/*
 * Checks that a decoder yields the same messages however its input is cut, waits quietly on a
 * partial message, and stays broken once it meets an id or length the sender may not send.
 * SampleStream builds one side's bytes together with a text per message, Feed passes those bytes
 * through a decoder at chosen cuts, and Describe turns each result into the same text form, so
 * comparing two string lists compares whole runs. The later tests append hand-made bytes and call
 * Next themselves. Each decoder serves a single stream and a single sender, because it keeps its
 * unread bytes and its broken state between calls.
 */
#include "common/net_message_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel {
namespace {

// The values are int so that 0xF1 and the like can stand in a brace list, where narrowing them to
// char would not compile.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// A stream of every kind of message that sender sends, and a short
// description of each.
std::string SampleStream(NetSender sender, std::vector<std::string>& expected) {
    std::string stream;
    // Bytes and description are added together, so the n-th text always belongs to the n-th
    // message in the stream.
    auto add = [&](CNetMessage& m, std::string what) {
        stream += EncodeNetMessage(m);
        expected.push_back(std::move(what));
    };
    if (sender == NetSender::Client) {
        CNetMessage a(NETMSG_AUTO_DATA_REQUEST);
        add(a, "500");
        CNetMessage w(NETMSG_WARNINGS_PROTOCOL_REQUEST);
        w.SetLoginData(CUserLoginData("Admin", "geheim"));
        add(w, "502 Admin geheim");
        CNetMessage c(NETMSG_PASSWORD_CHANGE);
        // The name is two characters but three bytes in UTF-8. It travels as one byte per
        // character, so the text compared later also proves the conversion back.
        c.SetLoginData(CUserLoginData("B\xC3\xB6", "a"));
        c.SetText("n");
        add(c, "508 B\xC3\xB6 a n");
        // 505 has no payload: its two id bytes are the complete message, and the next id must
        // follow directly.
        CNetMessage unknown(505);
        add(unknown, "505");
        CNetMessage hr(NETMSG_HISTORY_REQUEST);
        add(hr, "520");
        return stream;
    }
    CNetMessage d(NETMSG_DATA);
    // 12.5 is the third argument and 9 the last. Describe prints these two, so a field read at the
    // wrong offset is likely to change the text.
    d.SetMeasuredData(
        CMeasuredData(90, 2, 12.5f, -3, 1013.25f, 80, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9));
    add(d, "1500 12.5 9");
    CNetMessage cut(NETMSG_WARNINGS_PROTOCOL_CUT);
    // 70000 does not fit in 16 bits; a count cut down to two bytes would come back as 4464.
    cut.SetWarningsCut({2, 70000});
    add(cut, "1521 2/70000");
    CNetMessage p(NETMSG_WARNINGS_PROTOCOL);
    // 300 characters are too many for a one-byte length, so the prefix becomes FF 2C 01 and some
    // cuts fall inside it.
    p.AddWarnings({{"13.12.2004  23:45:07", 2, "AutoWarning"}, {"x", 1, std::string(300, 'u')}});
    add(p, "1502 2");
    CNetMessage denied(NETMSG_PASSWORD_CHANGE_DENIED);
    add(denied, "1514");
    CNetMessage h(NETMSG_HISTORY);
    CHistoryEntry entry;
    entry.m_Time = 1'700'000'000u;
    entry.m_Temperature = -3.5f;
    entry.m_Precipitation = -1;
    h.SetHistory({entry, entry, entry});
    add(h, "1520 3");
    // 1521 carries two 32-bit little-endian counts (sent, total).
    stream += Bytes({0xF1, 0x05, 7, 0, 0, 0, 9, 0, 0, 0});
    // These bytes are written by hand, not encoded, so the decoder is also held to a fixed layout:
    // F1 05 is 1521 with the low byte first.
    expected.push_back("1521 7/9");
    CNetMessage no(NETMSG_NO_DATA);
    add(no, "1515");
    return stream;
}

// Goes by the payload that is attached, not by the id, so a payload on the wrong kind of message
// changes the text. The order is fixed: login, text, measured data, warnings, history, cut counts.
// The texts in SampleStream must follow it, as in "1521 7/9".
std::string Describe(const CNetMessage& m) {
    std::string s = std::to_string(m.GetId());
    auto word = [&s](const std::string& w) {
        s += ' ';
        s += w;
    };
    if (m.GetLoginData()) {
        word(m.GetLoginData()->GetUserName());
        word(m.GetLoginData()->GetPassword());
    }
    if (m.HasText()) word(m.GetText());
    if (m.GetMeasuredData()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %g %d", m.GetMeasuredData()->GetWindSpeed(),
                      m.GetMeasuredData()->GetPrecipitationMax());
        s += buf;
    }
    if (m.GetWarnings()) word(std::to_string(m.GetWarnings()->size()));
    if (m.GetHistory()) word(std::to_string(m.GetHistory()->size()));
    if (m.GetWarningsCut()) {
        word(std::to_string(m.GetWarningsCut()->sent) + "/" +
             std::to_string(m.GetWarningsCut()->total));
    }
    return s;
}

// The cuts are offsets from the start of the stream, not piece lengths. They must ascend and stay
// within the stream, or the unsigned cut - at wraps. For 8 bytes, cuts {3, 5} give pieces of 3, 2
// and 3 bytes.
std::vector<std::string> Feed(NetSender sender, const std::string& stream,
                              const std::vector<std::size_t>& cuts) {
    CNetMessageDecoder decoder(sender);
    std::vector<std::string> got;
    std::size_t at = 0;
    // One piece can complete several messages, so Next is called until it returns something else.
    // NeedMore and Broken both end the loop; the checks after the last piece tell them apart.
    auto drain = [&] {
        for (;;) {
            CNetMessage m;
            std::vector<TraceLine> trace;
            if (decoder.Next(m, trace) != CNetMessageDecoder::Result::Message) break;
            got.push_back(Describe(m));
        }
    };
    for (std::size_t cut : cuts) {
        decoder.Append(std::string_view(stream).substr(at, cut - at));
        at = cut;
        drain();
    }
    // The rest after the last cut, or the whole stream when there are no cuts.
    decoder.Append(std::string_view(stream).substr(at));
    drain();
    // A byte left over here would mean that some message took less than its full length.
    EXPECT_EQ(decoder.Buffered(), 0u);
    EXPECT_FALSE(decoder.IsBroken());
    return got;
}

TEST(NetMessageDecoder, EverySplitOfTheStreamGivesTheSameMessages) {
    for (NetSender sender : {NetSender::Client, NetSender::Server}) {
        SCOPED_TRACE(sender == NetSender::Client ? "from a client" : "from a server");
        std::vector<std::string> expected;
        const std::string stream = SampleStream(sender, expected);

        EXPECT_EQ(Feed(sender, stream, {}), expected);  // all at once

        std::vector<std::size_t> single;
        // With a cut at each offset from 1 to size - 1, each piece is one byte, and the last one
        // goes in through Feed's final Append.
        for (std::size_t i = 1; i < stream.size(); ++i) single.push_back(i);
        EXPECT_EQ(Feed(sender, stream, single), expected);  // one byte at a time

        for (std::size_t i = 1; i < stream.size(); ++i) {  // every single cut
            SCOPED_TRACE(i);
            EXPECT_EQ(Feed(sender, stream, {i}), expected);
        }

        // The fixed seed gives the same cuts on each run, so a failure can be repeated.
        std::mt19937 random(4711);
        for (int round = 0; round < 200; ++round) {  // random cuts
            std::vector<std::size_t> cuts;
            for (std::size_t i = 1; i < stream.size(); ++i) {
                // One offset in seven is cut on average, which gives pieces of about seven bytes.
                if (random() % 7 == 0) cuts.push_back(i);
            }
            EXPECT_EQ(Feed(sender, stream, cuts), expected);
        }
    }
}

// DC 05 is 1500, whose payload is 65 bytes. The first piece holds one of them, so Next has to
// wait.
TEST(NetMessageDecoder, IncompleteMessageWaitsAndLeavesNoTrace) {
    CNetMessageDecoder decoder(NetSender::Server);
    decoder.Append(Bytes({0xDC, 0x05, 0x00}));
    CNetMessage m;
    std::vector<TraceLine> trace;
    EXPECT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::NeedMore);
    EXPECT_TRUE(trace.empty());
    // The missing 64 bytes bring the total to 2 + 65 = 67.
    decoder.Append(std::string(64, '\0'));
    ASSERT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::Message);
    EXPECT_EQ(m.GetId(), NETMSG_DATA);
    // Next ran twice, yet each line appears once: the attempt that ran out of bytes must not leave
    // its lines behind.
    const std::vector<TraceLine> expected = {{"CNetMessage::Serialize : load", 4},
                                             {"CMeasuredData::Serialize : load", 4}};
    EXPECT_EQ(trace, expected);
}

// The largest reply allowed is 6 + 2000 * 29 = 58006 bytes. It must neither be refused for its
// size nor be delivered early.
TEST(NetMessageDecoder, HistoryReplyAtTheBoundWaitsForItsLastByte) {
    CNetMessage reply(NETMSG_HISTORY);
    reply.SetHistory(std::vector<CHistoryEntry>(CNetMessage::kMaxHistoryEntries));
    const std::string bytes = EncodeNetMessage(reply);
    CNetMessageDecoder decoder(NetSender::Server);
    CNetMessage m;
    std::vector<TraceLine> trace;
    // Sends all but the last byte: 58 pieces of 1000, then one of 5.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 1000) {
        decoder.Append(
            std::string_view(bytes).substr(at, std::min<std::size_t>(1000, bytes.size() - 1 - at)));
        ASSERT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::NeedMore) << at;
    }
    decoder.Append(bytes.substr(bytes.size() - 1));
    ASSERT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::Message);
    ASSERT_NE(m.GetHistory(), nullptr);
    EXPECT_EQ(m.GetHistory()->size(), CNetMessage::kMaxHistoryEntries);
    EXPECT_EQ(decoder.Buffered(), 0u);
}

TEST(NetMessageDecoder, BadInputBreaksTheStream) {
    // Only the length prefix is sent, without any characters, so the decoder has to refuse on the
    // announced length and may not wait for the text.
    const std::string longName = EncodeTextPrefix(CNetMessageDecoder::kMaxClientTextLength + 1);
    // The bytes of each case end with the value that is out of range, so NeedMore would be a
    // failure. For example, 41 42 0F 00 announces 1,000,001 warnings and D1 07 00 00 announces
    // 2001 history entries, one more than allowed.
    struct Case {
        const char* name;
        NetSender sender;
        std::string bytes;
    } cases[] = {
        {"text longer than any field", NetSender::Server,
         Bytes({0xDE, 0x05, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00})},
        {"64-bit text length above 0x7FFFFFFF", NetSender::Client,
         Bytes({0xF6, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0, 0, 0})},
        {"a request's text beyond its limit", NetSender::Client, Bytes({0xF6, 0x01}) + longName},
        {"warnings count past the bound", NetSender::Server,
         Bytes({0xDE, 0x05, 0x41, 0x42, 0x0F, 0x00})},
        {"history count past the bound", NetSender::Server, Bytes({0xF0, 0x05, 0xD1, 0x07, 0, 0})},
        // Ids that the other side never sends break the stream at once.
        {"a warnings log from a client", NetSender::Client, Bytes({0xDE, 0x05, 0x00, 0x00})},
        {"a history from a client", NetSender::Client, Bytes({0xF0, 0x05})},
        {"values from a client", NetSender::Client, Bytes({0xDC, 0x05})},
        {"an id past the requests", NetSender::Client, Bytes({0xFD, 0x01})},
        {"id -1 from a client", NetSender::Client, Bytes({0xFF, 0xFF})},
        {"a request from a server", NetSender::Server, Bytes({0xF4, 0x01})},
        {"an id past the replies", NetSender::Server, Bytes({0xF2, 0x05})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNetMessageDecoder decoder(c.sender);
        decoder.Append(c.bytes);
        CNetMessage m;
        std::vector<TraceLine> trace;
        EXPECT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::Broken);
        EXPECT_TRUE(decoder.IsBroken());
        EXPECT_FALSE(decoder.BrokenReason().empty());
        // Breaking also drops the buffered bytes.
        EXPECT_EQ(decoder.Buffered(), 0u);
        // F4 01 is 500, a valid request from a client, yet it must not revive a broken stream.
        decoder.Append(Bytes({0xF4, 0x01}));
        EXPECT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::Broken);
    }
}

TEST(NetMessageDecoder, AnIdTheSenderNeverSendsIsNamed) {
    CNetMessageDecoder decoder(NetSender::Client);
    // Two bytes are enough: the id is judged before any payload arrives.
    decoder.Append(Bytes({0xDE, 0x05}));
    CNetMessage m;
    std::vector<TraceLine> trace;
    ASSERT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::Broken);
    EXPECT_EQ(decoder.BrokenReason(), "message id 1502 is not one a client sends");
}

// Each id's bound fits its largest valid message: a request whose texts
// have the most characters allowed decodes, and no request's bound
// exceeds a few KiB.
TEST(NetMessageDecoder, EachIdHasABoundThatFitsItsLargestMessage) {
    std::string most8;  // ä, two bytes in UTF-8, one on the wire
    for (std::size_t i = 0; i < CNetMessageDecoder::kMaxClientTextLength; ++i) most8 += "\xC3\xA4";
    CNetMessage change(NETMSG_PASSWORD_CHANGE);
    change.SetLoginData(CUserLoginData(most8, most8));
    change.SetText(most8);
    const std::string bytes = EncodeNetMessage(change);
    EXPECT_LE(bytes.size(), CNetMessageDecoder::MaxMessageBytes(NetSender::Client, 508));
    CNetMessageDecoder decoder(NetSender::Client);
    decoder.Append(bytes);
    CNetMessage m;
    std::vector<TraceLine> trace;
    ASSERT_EQ(decoder.Next(m, trace), CNetMessageDecoder::Result::Message);
    EXPECT_EQ(m.GetText(), most8);

    for (int id = 500; id <= 520; ++id) {
        SCOPED_TRACE(id);
        const std::size_t bound =
            CNetMessageDecoder::MaxMessageBytes(NetSender::Client, static_cast<std::int16_t>(id));
        // A bound of 0 marks an id that this sender does not send, here 509 to 519.
        EXPECT_EQ(bound > 0, id <= 508 || id == 520);
        EXPECT_LE(bound, 8u * 1024);
    }
    EXPECT_EQ(CNetMessageDecoder::MaxMessageBytes(NetSender::Client, 1502), 0u);
    // The bounds include the two id bytes: 2 + 65 for 1500, and 2 + 4 + 4 for 1521.
    EXPECT_EQ(CNetMessageDecoder::MaxMessageBytes(NetSender::Server, 1500), 67u);
    EXPECT_EQ(CNetMessageDecoder::MaxMessageBytes(NetSender::Server, 1521), 10u);
    EXPECT_EQ(CNetMessageDecoder::MaxMessageBytes(NetSender::Server, 1520),
              6 + CNetMessage::kMaxHistoryEntries * CHistoryEntry::kWireSize);
    EXPECT_EQ(CNetMessageDecoder::MaxMessageBytes(NetSender::Server, 500), 0u);
}

TEST(NetMessageDecoder, BufferBeyondTheBoundBreaksTheStream) {
    CNetMessageDecoder decoder(NetSender::Server);
    // A warnings log that announces a million entries of 60000-character
    // texts: it could never be complete within the bound.
    decoder.Append(Bytes({0xDE, 0x05, 0x40, 0x42, 0x0F, 0x00}));
    // FF 60 EA is the prefix for 60000 characters; 1, 0 is the type and the last 0 an empty user,
    // so an entry is 60006 bytes.
    const std::string entry =
        Bytes({0xFF, 0x60, 0xEA}) + std::string(60000, 'a') + Bytes({1, 0, 0});
    // The condition is tested before the append, so the bytes sent in total end up above the
    // limit.
    for (std::size_t sent = 0; sent <= CNetMessageDecoder::kMaxBufferedBytes;
         sent += entry.size()) {
        decoder.Append(entry);
        CNetMessage m;
        std::vector<TraceLine> trace;
        // NeedMore is right while the buffer is below the limit and Broken after that, so the loop
        // rules out only Message.
        ASSERT_NE(decoder.Next(m, trace), CNetMessageDecoder::Result::Message);
    }
    EXPECT_TRUE(decoder.IsBroken());
    EXPECT_EQ(decoder.Buffered(), 0u);
}

}  // namespace
}  // namespace ostrel
