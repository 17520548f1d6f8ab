/*
 * Pins the exact bytes of messages and of the records inside them, and checks that decoding
 * returns the same values and stops at the message's last byte. Encoding runs through
 * EncodeNetMessage, or for a bare record through a CArchive whose sink appends to a string.
 * Decoding runs through Decode, which lets CArchiveException pass so that a test can look at its
 * cause. Numbers are little-endian and a message starts with its 16-bit id, which alone decides
 * what payload follows. Other tests cover who owns a payload and what remains after it is cleared,
 * taken or replaced.
 */
#include "common/net_message.h"

#include <gtest/gtest.h>

#include "common/trace.h"

namespace ostrel {
namespace {

// Appending one at a time keeps zero bytes, where a std::string made from a plain literal would
// end at the first.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// Attaches no payload, so for an id that has one this shows what is written in its place.
std::string Encode(std::int16_t id) {
    CNetMessage m(id);
    return EncodeNetMessage(m);
}

// Reads a single message and leaves the bytes behind it alone. If Serialize throws, consumed is
// not written.
CNetMessage Decode(const std::string& bytes, std::size_t* consumed = nullptr) {
    CArchive ar(bytes);
    CNetMessage m;
    m.Serialize(ar);
    if (consumed) *consumed = ar.Position();
    return m;
}

// Sixteen fields of four bytes and one single byte make 65, with no padding. The single byte is
// the wind fluctuation at offset 4, which is why the fields after it start at odd offsets such as
// 5, 21 and 61.
TEST(MeasuredData, DefaultIs65ZeroBytesAndFieldsSitAtTheirOffsets) {
    CMeasuredData zero;
    std::string out;
    CArchive ar([&out](std::string_view b) { out.append(b); });
    zero.Serialize(ar);
    // The archive may still hold bytes, so out is complete only after the flush.
    ar.Flush();
    EXPECT_EQ(out, std::string(65, '\0'));

    CMeasuredData data(0, 3, 1.0f, 0, 0, 0, -7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01020304);
    // The second sink appends to the same string, so the zeros from above have to go first.
    out.clear();
    CArchive ar2([&out](std::string_view b) { out.append(b); });
    data.Serialize(ar2);
    ar2.Flush();
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(out[4], 0x03);
    // 1.0f is 0x3F800000, low byte first.
    EXPECT_EQ(out.substr(5, 4), Bytes({0x00, 0x00, 0x80, 0x3F}));
    // -7 is 0xFFFFFFF9 in two's complement.
    EXPECT_EQ(out.substr(21, 4), Bytes({0xF9, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(out.substr(61, 4), Bytes({0x04, 0x03, 0x02, 0x01}));

    CArchive in(out);
    CMeasuredData back;
    back.Serialize(in);
    EXPECT_EQ(back.GetPrecipitation(), -7);
    EXPECT_EQ(back.GetPrecipitationMax(), 0x01020304);
    EXPECT_EQ(back.GetWindFluctuation(), 3);
    EXPECT_EQ(back.GetWindSpeed(), 1.0f);
}

// 1 length byte + 20 characters + 2 bytes of type + 1 length byte + 11 characters = 35.
TEST(WarningEntry, Is35BytesForTheExample) {
    CLogWarningData entry("01.02.2004  10:20:30", 1, "AutoWarning");
    std::string out;
    CArchive ar([&out](std::string_view b) { out.append(b); });
    entry.Serialize(ar);
    ar.Flush();
    // The literal is split after \x14 because a hex escape takes in all hex digits that follow,
    // and the timestamp begins with one.
    EXPECT_EQ(out,
              "\x14"
              "01.02.2004  10:20:30" +
                  Bytes({0x01, 0x00, 0x0B}) + "AutoWarning");
    EXPECT_EQ(out.size(), 35u);
    CArchive in(out);
    CWarnungData back;
    back.Serialize(in);
    EXPECT_EQ(back, entry);
}

TEST(NetMessage, BytesOfEveryKindOfMessage) {
    EXPECT_EQ(Encode(NETMSG_AUTO_DATA_REQUEST), Bytes({0xF4, 0x01}));
    EXPECT_EQ(Encode(NETMSG_NO_DATA), Bytes({0xEB, 0x05}));
    EXPECT_EQ(Encode(NETMSG_STORM_WARNING), Bytes({0xE0, 0x05}));
    EXPECT_EQ(Encode(505), Bytes({0xF9, 0x01}));
    EXPECT_EQ(Encode(NETMSG_WARNINGS_PROTOCOL_DENIED), Bytes({0xDF, 0x05}));
    // 1502 without a list, and with an empty one.
    EXPECT_EQ(Encode(NETMSG_WARNINGS_PROTOCOL), Bytes({0xDE, 0x05, 0, 0, 0, 0}));
    CNetMessage empty(NETMSG_WARNINGS_PROTOCOL);
    empty.AddWarnings({});
    EXPECT_EQ(EncodeNetMessage(empty), Bytes({0xDE, 0x05, 0, 0, 0, 0}));

    CNetMessage data(NETMSG_DATA);
    data.SetMeasuredData(CMeasuredData());
    const std::string dataBytes = EncodeNetMessage(data);
    EXPECT_EQ(dataBytes.size(), 67u);
    EXPECT_EQ(dataBytes.substr(0, 2), Bytes({0xDC, 0x05}));

    CNetMessage change(NETMSG_PASSWORD_CHANGE);
    change.SetLoginData(CUserLoginData("Bob", "alt"));
    change.SetText("neu");
    // User name, password and text follow the id in this order, each behind its own length byte.
    EXPECT_EQ(EncodeNetMessage(change), Bytes({0xFC, 0x01, 3}) + "Bob" +
                                            "\x03"
                                            "alt" +
                                            "\x03"
                                            "neu");

    CNetMessage login(NETMSG_STORM_WARNING_REQUEST);
    login.SetLoginData(CUserLoginData("", ""));
    // Empty texts are not left out; each still takes a length byte of zero.
    EXPECT_EQ(EncodeNetMessage(login), Bytes({0xF7, 0x01, 0, 0}));
}

TEST(NetMessage, DecodingTakesExactlyThePayloadOfTheId) {
    std::size_t used = 0;
    // The extra 0x55 must stay unread. Taking it would shift the start of the next message in a
    // stream.
    EXPECT_EQ(Decode(Bytes({0xF9, 0x01, 0x55}), &used).GetId(), 505);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(Decode(Bytes({0xDF, 0x05, 0x55}), &used).GetId(), 1503);
    EXPECT_EQ(used, 2u);
    // The id is signed, so FF FF is -1. Decoding an unknown id here gives a message without
    // payload and no error; refusing such ids is left to CNetMessageDecoder, which knows the
    // sender.
    CNetMessage minus = Decode(Bytes({0xFF, 0xFF, 0x01}), &used);
    EXPECT_EQ(minus.GetId(), -1);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(minus.GetLoginData(), nullptr);

    CNetMessage change(NETMSG_PASSWORD_CHANGE);
    change.SetLoginData(CUserLoginData("Bob", "alt"));
    change.SetText("neu");
    // Nothing separates the two messages, so the second id is found only if the first message
    // stops after "neu".
    const std::string two = EncodeNetMessage(change) + Encode(NETMSG_AUTO_DATA_REQUEST);
    CArchive ar(two);
    CNetMessage first, second;
    first.Serialize(ar);
    second.Serialize(ar);
    EXPECT_EQ(first.GetLoginData()->GetUserName(), "Bob");
    EXPECT_EQ(first.GetLoginData()->GetPassword(), "alt");
    EXPECT_EQ(first.GetText(), "neu");
    EXPECT_EQ(second.GetId(), NETMSG_AUTO_DATA_REQUEST);
    EXPECT_EQ(ar.Position(), two.size());
}

TEST(NetMessage, StreamEndingAfterTheIdOfA1500FailsWithEndOfFile) {
    try {
        Decode(Bytes({0xDC, 0x05}));
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.GetCause(), CArchiveException::endOfFile);
    }
}

// A second AddWarnings appends to the list, in contrast to SetHistory, which replaces it.
TEST(NetMessage, WarningsListKeepsOrderAndCountZeroOrBelowReadsNothing) {
    CNetMessage m(NETMSG_WARNINGS_PROTOCOL);
    m.AddWarnings({{"a", 1, "x"}, {"b", 2, "y"}});
    m.AddWarnings({{"c", 5, "z"}});
    CNetMessage back = Decode(EncodeNetMessage(m));
    ASSERT_NE(back.GetWarnings(), nullptr);
    ASSERT_EQ(back.GetWarnings()->size(), 3u);
    EXPECT_EQ((*back.GetWarnings())[2], CLogWarningData("c", 5, "z"));

    // The count is read as signed: FF FF FF FF is -1 and gives an attached but empty list, not an
    // error.
    CNetMessage negative = Decode(Bytes({0xDE, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_NE(negative.GetWarnings(), nullptr);
    EXPECT_TRUE(negative.GetWarnings()->empty());

    // A count larger than the bytes that follow could hold fails as a cut stream.
    try {
        // The count is 1,000,000, but the bytes hold a single full entry: "a", type 1 and an empty
        // user.
        Decode(Bytes({0xDE, 0x05, 0x40, 0x42, 0x0F, 0x00, 0x01, 0x61, 0x01, 0x00, 0x00}));
        ADD_FAILURE() << "decoded";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.GetCause(), CArchiveException::endOfFile);
    }

    // The receiver can take the list over; the message keeps none.
    const std::vector<CLogWarningData> taken = back.TakeWarnings();
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], CLogWarningData("a", 1, "x"));
    EXPECT_EQ(back.GetWarnings(), nullptr);
    EXPECT_TRUE(back.TakeWarnings().empty());
}

TEST(NetMessage, NegativePrecipitationRoundTrips) {
    CNetMessage m(NETMSG_DATA);
    // The three values sit at positions 7, 12 and 17: current, lowest and highest precipitation.
    // The smallest 32-bit integer is written as a difference because 2147483648 itself does not
    // fit in an int.
    m.SetMeasuredData(
        CMeasuredData(0, 0, 0, 0, 0, 0, -5, 0, 0, 0, 0, -2147483647 - 1, 0, 0, 0, 0, -1));
    CNetMessage back = Decode(EncodeNetMessage(m));
    EXPECT_EQ(back.GetMeasuredData()->GetPrecipitation(), -5);
    EXPECT_EQ(back.GetMeasuredData()->GetPrecipitationMin(), -2147483647 - 1);
    EXPECT_EQ(back.GetMeasuredData()->GetPrecipitationMax(), -1);
}

TEST(NetMessage, ClearPayloadFreesAllAndKeepsTheId) {
    CNetMessage m(NETMSG_PASSWORD_CHANGE);
    m.SetLoginData(CUserLoginData("u", "p"));
    m.SetText("t");
    // Measured data and warnings do not belong to a password change; clearing has to drop them
    // whatever the id is.
    m.SetMeasuredData(CMeasuredData());
    m.AddWarnings({{}});
    m.ClearPayload();
    EXPECT_EQ(m.GetId(), NETMSG_PASSWORD_CHANGE);
    EXPECT_EQ(m.GetLoginData(), nullptr);
    EXPECT_FALSE(m.HasText());
    EXPECT_EQ(m.GetMeasuredData(), nullptr);
    EXPECT_EQ(m.GetWarnings(), nullptr);
}

TEST(NetMessage, TraceLinesGoToTheInstalledSink) {
    std::vector<TraceLine> lines;
    SetTraceSink([&lines](const std::string& m, int p) { lines.push_back({m, p}); });
    CNetMessage m(NETMSG_DATA);
    m.SetMeasuredData(CMeasuredData());
    const std::string bytes = EncodeNetMessage(m);
    Decode(bytes);
    // The sink refers to the local vector, so it must be removed before the test returns, or a
    // later trace would write to a dead object.
    SetTraceSink({});
    // The message traces before the record inside it, and the store lines come first because
    // encoding ran first.
    const std::vector<TraceLine> expected = {
        {"CNetMessage::Serialize : store", 4},
        {"CMeasuredData::Serialize : store", 4},
        {"CNetMessage::Serialize : load", 4},
        {"CMeasuredData::Serialize : load", 4},
    };
    EXPECT_EQ(lines, expected);
}

// A history entry with a negative temperature and precipitation, and its bytes.
CHistoryEntry FrostyEntry() {
    CHistoryEntry entry;
    entry.m_Time = 1'700'000'000u;  // 0x6553F100
    entry.m_WindDirection = 1.0f;
    entry.m_WindFluctuation = 3;
    entry.m_WindSpeed = 2.0f;
    entry.m_Temperature = -5.0f;
    entry.m_AirPressure = 0.5f;
    entry.m_Humidity = 0.0f;
    entry.m_Precipitation = -2;
    return entry;
}
const std::string kFrostyEntryBytes =
    Bytes({0x00, 0xF1, 0x53, 0x65, 0x00, 0x00, 0x80, 0x3F, 0x03, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
           0xA0, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF});

// Each entry differs from its neighbours, so lost, repeated or swapped entries show up in a
// comparison. Precipitation runs from -1000 at index 0 to 999 at index 1999, crossing zero.
std::vector<CHistoryEntry> ManyEntries(std::size_t n) {
    std::vector<CHistoryEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].m_Time = 1'700'000'000u + static_cast<std::uint32_t>(i) * 60;
        entries[i].m_Temperature = -20.0f + static_cast<float>(i) * 0.01f;
        entries[i].m_Precipitation = static_cast<std::int32_t>(i) - 1000;
    }
    return entries;
}

TEST(HistoryMessages, BytesAndRoundTrip) {
    struct Case {
        const char* name;
        std::int16_t id;
        const std::vector<CHistoryEntry>* entries;  // null: no list attached
        std::string bytes;                          // empty: only the size is checked
        std::size_t size;
    };
    const std::vector<CHistoryEntry> none;
    const std::vector<CHistoryEntry> one = {FrostyEntry()};
    const std::vector<CHistoryEntry> full = ManyEntries(CNetMessage::kMaxHistoryEntries);
    const Case cases[] = {
        {"request", NETMSG_HISTORY_REQUEST, nullptr, Bytes({0x08, 0x02}), 2},
        {"reply without a list", NETMSG_HISTORY, nullptr, Bytes({0xF0, 0x05, 0, 0, 0, 0}), 6},
        {"reply with an empty list", NETMSG_HISTORY, &none, Bytes({0xF0, 0x05, 0, 0, 0, 0}), 6},
        {"one entry below zero", NETMSG_HISTORY, &one,
         Bytes({0xF0, 0x05, 1, 0, 0, 0}) + kFrostyEntryBytes, 35},
        {"2000 entries", NETMSG_HISTORY, &full, "", 6 + 2000 * 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetMessage message(c.id);
        // With a null pointer SetHistory is not called, which is a different case from setting an
        // empty list.
        if (c.entries) message.SetHistory(*c.entries);
        const std::string bytes = EncodeNetMessage(message);
        EXPECT_EQ(bytes.size(), c.size);
        if (!c.bytes.empty()) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_EQ(bytes.substr(0, 6), Bytes({0xF0, 0x05, 0xD0, 0x07, 0, 0}));  // 2000
        }

        std::size_t used = 0;
        // A request for 500 follows the message, so reading too far shows in used instead of
        // ending in an exception.
        CNetMessage back = Decode(bytes + Bytes({0xF4, 0x01}), &used);
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(back.GetId(), c.id);
        if (c.id == NETMSG_HISTORY_REQUEST) {
            // A request carries no list at all, so there is none to compare.
            EXPECT_EQ(back.GetHistory(), nullptr);
            continue;
        }
        ASSERT_NE(back.GetHistory(), nullptr);
        // A reply sent without a list comes back with an empty one, not with null.
        EXPECT_EQ(*back.GetHistory(), c.entries ? *c.entries : none);
    }
}

// A count of 2000 with no entries behind it is a cut stream, while 2001 is a bad length though
// just as little follows, so the bound is checked before any entry is read. A count with its top
// bit set is refused too, where a warnings list would take it as empty.
TEST(HistoryMessages, CutOrOversizedRepliesFailToDecode) {
    struct Case {
        const char* name;
        std::string bytes;
        CArchiveException::Cause cause;
    };
    const Case cases[] = {
        {"stream cut inside an entry",
         Bytes({0xF0, 0x05, 1, 0, 0, 0}) + kFrostyEntryBytes.substr(0, 20),
         CArchiveException::endOfFile},
        {"stream cut after the count", Bytes({0xF0, 0x05, 0xD0, 0x07, 0, 0}),
         CArchiveException::endOfFile},
        {"count one past the bound", Bytes({0xF0, 0x05, 0xD1, 0x07, 0, 0}),
         CArchiveException::badLength},
        {"count with its top bit set", Bytes({0xF0, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}),
         CArchiveException::badLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Decode(c.bytes);
            // ADD_FAILURE lets the loop go on to the remaining cases; FAIL would leave the test.
            ADD_FAILURE() << "decoded";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.GetCause(), c.cause);
        }
    }
}

TEST(WarningsCutMessage, BytesRoundTripAndACutStream) {
    struct Case {
        const char* name;
        const WarningsCutCounts* counts;  // null: no counts attached
        std::string bytes;
    };
    // 479,348 is 0x00075074 and 600,000 is 0x000927C0, which gives 74 50 07 00 and C0 27 09 00.
    const WarningsCutCounts usual{479'348, 600'000};
    const WarningsCutCounts high{0xFFFFFFFFu, 0x80000000u};
    const Case cases[] = {
        {"no counts attached", nullptr, Bytes({0xF1, 0x05, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"the newest 479,348 of 600,000", &usual,
         Bytes({0xF1, 0x05, 0x74, 0x50, 0x07, 0x00, 0xC0, 0x27, 0x09, 0x00})},
        {"counts with the top bit set stay unsigned", &high,
         Bytes({0xF1, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetMessage message(NETMSG_WARNINGS_PROTOCOL_CUT);
        if (c.counts) message.SetWarningsCut(*c.counts);
        const std::string bytes = EncodeNetMessage(message);
        EXPECT_EQ(bytes, c.bytes);

        std::size_t used = 0;
        CNetMessage back = Decode(bytes + Bytes({0xDE, 0x05, 0, 0, 0, 0}), &used);
        EXPECT_EQ(used, bytes.size());
        ASSERT_NE(back.GetWarningsCut(), nullptr);
        // Counts that were never set travel as eight zero bytes and come back as an attached pair
        // of zeros, not as null.
        EXPECT_EQ(*back.GetWarningsCut(), c.counts ? *c.counts : WarningsCutCounts());
        back.ClearPayload();
        EXPECT_EQ(back.GetWarningsCut(), nullptr);
    }
    try {
        // The sent count is complete, but only one byte of the total follows.
        Decode(Bytes({0xF1, 0x05, 0x74, 0x50, 0x07, 0x00, 0xC0}));
        ADD_FAILURE() << "decoded";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.GetCause(), CArchiveException::endOfFile);
    }
}

TEST(HistoryMessages, SetHistoryCopiesAndReplacesAndClearPayloadFreesIt) {
    std::vector<CHistoryEntry> entries = ManyEntries(3);
    CNetMessage message(NETMSG_HISTORY);
    message.SetHistory(entries);
    // Changes the source after the call; the message must still hold -20, the temperature
    // ManyEntries gives index 0.
    entries[0].m_Temperature = 99.0f;
    ASSERT_NE(message.GetHistory(), nullptr);
    EXPECT_EQ((*message.GetHistory())[0].m_Temperature, -20.0f);
    // One entry must remain, not four.
    message.SetHistory({FrostyEntry()});
    EXPECT_EQ(*message.GetHistory(), std::vector<CHistoryEntry>{FrostyEntry()});
    message.ClearPayload();
    EXPECT_EQ(message.GetHistory(), nullptr);
    EXPECT_EQ(message.GetId(), NETMSG_HISTORY);
}

}  // namespace
}  // namespace ostrel
