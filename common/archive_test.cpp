/*
 * Compares archive output with literal byte lists, so that an error made alike in writer and
 * reader cannot cancel itself out. Store and Load run one text through a fresh archive, and the
 * text tests build on them for prefix sizes, wide and narrow forms, and character conversion.
 * Failing input is read with a local archive instead, since those tests look at the cause of the
 * exception. The last tests cover plain numbers and a whole history record.
 */
#include "common/archive.h"

#include <gtest/gtest.h>

#include "common/records.h"

namespace ostrel {
namespace {

// The result includes the length prefix. Flush must come before the return, as out is empty until
// then.
std::string Store(const std::string& text) {
    std::string out;
    CArchive ar([&out](std::string_view b) { out.append(b); });
    ar << text;
    ar.Flush();
    return out;
}

std::string Load(const std::string& bytes) {
    CArchive ar(bytes);
    std::string text;
    ar >> text;
    // Holds even where the decoded text stops at an embedded zero, which shows that the reader
    // consumes the whole field.
    EXPECT_EQ(ar.Position(), bytes.size());
    return text;
}

// Taking a list of numbers allows zero bytes, which would end a string built from a C literal.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

struct PrefixCase {
    std::size_t length;
    std::string prefix;
};

// The lengths sit on both sides of each change of form, 254 and 255, then 65533 and 65534. 70000
// is 0x11170, hence the bytes 70 11 01 00 after the escapes.
TEST(ArchiveText, WriterChoosesTheShortestPrefix) {
    const PrefixCase cases[] = {
        {0, Bytes({0x00})},
        {1, Bytes({0x01})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {65533, Bytes({0xFF, 0xFD, 0xFF})},
        {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        const std::string bytes = Store(text);
        SCOPED_TRACE(c.length);
        EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix);
        EXPECT_EQ(bytes.size(), c.prefix.size() + c.length);
        EXPECT_EQ(Load(bytes), text);
    }
    // Only the prefix is checked for the 64-bit form, because a real text of this length would
    // take 4 GiB.
    EXPECT_EQ(EncodeTextPrefix(0xFFFFFFFFull), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

// Covers forms that the writer does not produce: wide texts, and short texts behind a longer
// prefix than they need. The unit 3A 04 is U+043A, which Windows-1252 lacks, so it is read as "?".
TEST(ArchiveText, ReaderAcceptsEveryForm) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"wide abc", Bytes({0xFF, 0xFE, 0xFF, 0x03, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}), "abc"},
        {"wide umlaut", Bytes({0xFF, 0xFE, 0xFF, 0x01, 0xFC, 0x00}), "\xC3\xBC"},
        {"wide outside cp1252", Bytes({0xFF, 0xFE, 0xFF, 0x01, 0x3A, 0x04}), "?"},
        {"wide cut at zero", Bytes({0xFF, 0xFE, 0xFF, 0x03, 0x61, 0x00, 0x00, 0x00, 0x63, 0x00}),
         "a"},
        {"narrow cut at zero", Bytes({0x03, 'a', 0x00, 'c'}), "a"},
        {"16-bit form of a short text", Bytes({0xFF, 0x02, 0x00, 'h', 'i'}), "hi"},
        {"32-bit form", Bytes({0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 'h', 'i'}), "hi"},
        {"64-bit form",
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'}),
         "hi"},
        {"cp1252 euro and umlaut", Bytes({0x02, 0x80, 0xE4}), "\xE2\x82\xAC\xC3\xA4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.bytes), c.text);
    }
}

// The last case announces 0x80000000 characters, one more than the 64-bit form allows. It is
// refused while the prefix is read, so the cause is generic although no text follows either.
TEST(ArchiveText, ShortStreamIsEndOfFileAndHugeLengthIsGeneric) {
    struct Case {
        const char* name;
        std::string bytes;
        CArchiveException::Cause cause;
    } cases[] = {
        {"empty", "", CArchiveException::endOfFile},
        {"prefix only", Bytes({0x05, 'a'}), CArchiveException::endOfFile},
        {"cut 16-bit prefix", Bytes({0xFF, 0x01}), CArchiveException::endOfFile},
        {"64-bit above 0x7FFFFFFF",
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}),
         CArchiveException::generic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CArchive ar(c.bytes);
        std::string text;
        try {
            ar >> text;
            // Unlike FAIL, this does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.GetCause(), c.cause);
        }
    }
}

TEST(ArchiveText, LimitRefusesLongTextsBeforeReadingThem) {
    // The prefix announces 0x10000000 characters and nothing follows it. Getting badLength instead
    // of endOfFile proves that the limit is tested before the remaining size.
    const std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x10});
    CArchive ar(bytes);
    ar.SetMaxTextLength(64 * 1024);
    std::string text;
    try {
        ar >> text;
        FAIL();
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.GetCause(), CArchiveException::badLength);
    }
}

TEST(ArchiveText, EveryCp1252ByteSurvivesDecodeThenEncode) {
    std::string all;
    // Zero is left out because the reader would cut the text there. The 255 bytes that remain are
    // just enough to need the FF FF 00 prefix.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string wire = EncodeTextPrefix(all.size()) + all;
    const std::string utf8 = Load(wire);
    EXPECT_EQ(Store(utf8), wire);
}

TEST(ArchiveText, CharactersOutsideCp1252AreWrittenAsQuestionMarks) {
    // The two UTF-8 bytes of the letter become one "?", so the length is 3, not 4.
    EXPECT_EQ(Store("a\xD0\x96z"), Bytes({0x03, 'a', '?', 'z'}));  // Cyrillic Zhe
}

TEST(ArchivePrimitives, LittleEndianValues) {
    std::string out;
    CArchive ar([&out](std::string_view b) { out.append(b); });
    // A negative value travels as two's complement: -2 in 16 bits is 0xFFFE, sent as FE FF.
    ar << std::uint8_t{0xAB} << std::int16_t{-2} << std::int32_t{0x01020304} << 1.0f;
    ar.Flush();
    EXPECT_EQ(out, Bytes({0xAB, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3F}));
    CArchive in(out);
    std::uint8_t b;
    std::int16_t s;
    std::int32_t i;
    float f;
    in >> b >> s >> i >> f;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(f, 1.0f);
}

// The size is 4 bytes for the time, 4 for the direction, 1 for the fluctuation class and 5 times 4
// for the rest, 29 in all. The fields hold different values, so two swapped fields would change
// the bytes. The same Serialize both writes and reads, following the mode of the archive.
TEST(HistoryEntry, TwentyNineBytesInWireOrder) {
    CHistoryEntry entry;
    entry.m_Time = 0xF0000001u;  // past 2038: the time is unsigned
    entry.m_WindDirection = 1.0f;
    entry.m_WindFluctuation = 3;
    entry.m_WindSpeed = 2.0f;
    entry.m_Temperature = -5.0f;
    entry.m_AirPressure = 0.5f;
    entry.m_Humidity = 0.0f;
    entry.m_Precipitation = -2;
    std::string out;
    CArchive ar([&out](std::string_view b) { out.append(b); });
    entry.Serialize(ar);
    ar.Flush();
    EXPECT_EQ(out, Bytes({0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x80, 0x3F, 0x03, 0x00,
                          0x00, 0x00, 0x40, 0x00, 0x00, 0xA0, 0xC0, 0x00, 0x00, 0x00,
                          0x3F, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(out.size(), CHistoryEntry::kWireSize);
    CArchive in(out);
    CHistoryEntry back;
    back.Serialize(in);
    EXPECT_EQ(back, entry);
    EXPECT_EQ(in.Position(), out.size());
}

}  // namespace
}  // namespace ostrel
