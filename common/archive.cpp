/*
 * Turns numbers and texts into wire bytes and back, in the one direction that the constructor
 * fixes. Writing runs through PutLe and Put into m_out, which stays in memory until Flush is
 * called. Reading runs through Get, SkipText, Skip and the text reader, which share the cursor
 * m_pos and move it only after a bounds check. EncodeTextPrefix and ReadTextLength are two halves
 * of one length format, so a change to one needs the matching change in the other.
 */
#include "common/archive.h"

#include <bit>
#include <cstring>

#include "common/cp1252.h"

namespace ostrel {

CArchive::CArchive(Sink sink) : m_mode(store), m_sink(std::move(sink)) {}

CArchive::CArchive(std::string_view bytes) : m_mode(load), m_in(bytes) {}

void CArchive::Put(const void* p, std::size_t n) {
    if (m_mode != store) throw CArchiveException(CArchiveException::generic, "archive is loading");
    m_out.append(static_cast<const char*>(p), n);
}

void CArchive::Get(void* p, std::size_t n) {
    if (m_mode != load) throw CArchiveException(CArchiveException::generic, "archive is storing");
    // Comparing with the remainder avoids the overflow that m_pos + n could have for a huge n. The
    // subtraction cannot wrap, because m_pos never passes the end of m_in.
    if (n > m_in.size() - m_pos) {
        throw CArchiveException(CArchiveException::endOfFile, "end of file");
    }
    std::memcpy(p, m_in.data() + m_pos, n);
    m_pos += n;
}

template <typename T>
T CArchive::GetLe() {
    unsigned char b[sizeof(T)];
    Get(b, sizeof(T));
    std::uint64_t v = 0;
    // Shifting makes the result independent of the host's byte order: the bytes 04 03 02 01 give
    // 0x01020304.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return static_cast<T>(v);
}

template <typename T>
void CArchive::PutLe(T v) {
    unsigned char b[sizeof(T)];
    auto u = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    Put(b, sizeof(T));
}

CArchive& CArchive::operator<<(std::uint8_t v) {
    PutLe(v);
    return *this;
}
CArchive& CArchive::operator<<(std::int16_t v) {
    PutLe(static_cast<std::uint16_t>(v));
    return *this;
}
CArchive& CArchive::operator<<(std::int32_t v) {
    PutLe(static_cast<std::uint32_t>(v));
    return *this;
}
CArchive& CArchive::operator<<(float v) {
    // The bit pattern is sent, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80
    // 3F.
    PutLe(std::bit_cast<std::uint32_t>(v));
    return *this;
}

// A field with all bits set means that the next wider field follows. So 254 is the single byte FE,
// while 255 needs the escape and becomes FF FF 00.
std::string EncodeTextPrefix(std::uint64_t n) {
    std::string p;
    auto le = [&p](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) p.push_back(static_cast<char>(v >> (8 * i)));
    };
    if (n < 0xFF) {
        le(n, 1);
    } else if (n < 0xFFFE) {
        // 0xFFFE is kept out of the 16-bit form because the reader takes that value as the mark of
        // wide text; a length of 65534 therefore uses the 32-bit form.
        le(0xFF, 1);
        le(n, 2);
    } else if (n < 0xFFFFFFFF) {
        le(0xFF, 1);
        le(0xFFFF, 2);
        le(n, 4);
    } else {
        le(0xFF, 1);
        le(0xFFFF, 2);
        le(0xFFFFFFFF, 4);
        le(n, 8);
    }
    return p;
}

CArchive& CArchive::operator<<(const std::string& utf8) {
    // Conversion comes first because the prefix counts wire bytes: "ü" is two bytes in UTF-8 but
    // is sent with length 1.
    const std::string bytes = Utf8ToCp1252(utf8);
    const std::string prefix = EncodeTextPrefix(bytes.size());
    Put(prefix.data(), prefix.size());
    Put(bytes.data(), bytes.size());
    return *this;
}

CArchive& CArchive::operator>>(std::uint8_t& v) {
    v = GetLe<std::uint8_t>();
    return *this;
}
CArchive& CArchive::operator>>(std::int16_t& v) {
    v = static_cast<std::int16_t>(GetLe<std::uint16_t>());
    return *this;
}
CArchive& CArchive::operator>>(std::int32_t& v) {
    v = static_cast<std::int32_t>(GetLe<std::uint32_t>());
    return *this;
}
CArchive& CArchive::operator>>(float& v) {
    v = std::bit_cast<float>(GetLe<std::uint32_t>());
    return *this;
}

// Returns the length in characters, so the caller must double it when wide is set. The cursor has
// passed the prefix even when the length is then refused.
std::uint64_t CArchive::ReadTextLength(bool& wide) {
    wide = false;
    std::uint64_t length = 0;
    const std::uint8_t b = GetLe<std::uint8_t>();
    if (b < 0xFF) {
        length = b;
    } else {
        bool found = false;
        std::uint16_t w = GetLe<std::uint16_t>();
        // After the wide mark the length starts afresh with a one-byte field: FF FE FF 03 means
        // three UTF-16 units. If that byte is FF too, w is read again and the tests below serve
        // both kinds of text.
        if (w == 0xFFFE) {
            wide = true;
            const std::uint8_t b2 = GetLe<std::uint8_t>();
            if (b2 < 0xFF) {
                length = b2;
                found = true;
            } else {
                w = GetLe<std::uint16_t>();
            }
        }
        if (!found && w < 0xFFFF) {
            length = w;
            found = true;
        }
        if (!found) {
            const std::uint32_t d = GetLe<std::uint32_t>();
            if (d < 0xFFFFFFFF) {
                length = d;
            } else {
                const std::uint64_t q = GetLe<std::uint64_t>();
                // Together with the 32-bit form's own range, this bound keeps the callers' length
                // * 2 within 64 bits.
                if (q > 0x7FFFFFFF) {
                    throw CArchiveException(CArchiveException::generic, "text length too large");
                }
                length = q;
            }
        }
    }
    if (m_maxText != 0 && length > m_maxText) {
        throw CArchiveException(CArchiveException::badLength, "text length beyond the limit");
    }
    return length;
}

CArchive& CArchive::operator>>(std::string& utf8) {
    bool wide = false;
    const std::uint64_t length = ReadTextLength(wide);
    const std::uint64_t bytes = wide ? length * 2 : length;
    // Tested before anything is reserved or converted, so a false length cannot cause a large
    // allocation.
    if (bytes > m_in.size() - m_pos) {
        throw CArchiveException(CArchiveException::endOfFile, "end of file");
    }
    const std::string_view raw = m_in.substr(m_pos, static_cast<std::size_t>(bytes));
    m_pos += static_cast<std::size_t>(bytes);
    if (!wide) {
        // A zero byte ends the text but not the field: the cursor has already passed the full
        // length, so the next value is still read from the right place. Without a zero, find
        // returns npos and the whole field is kept.
        const std::string_view cut = raw.substr(0, raw.find('\0'));
        utf8 = Cp1252ToUtf8(cut);
    } else {
        std::u16string units;
        units.reserve(static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < length; ++i) {
            const auto lo = static_cast<unsigned char>(raw[2 * i]);
            const auto hi = static_cast<unsigned char>(raw[2 * i + 1]);
            const char16_t u = static_cast<char16_t>(lo | (hi << 8));
            if (u == 0) break;
            units.push_back(u);
        }
        // Wide text becomes what the ANSI code page can hold of it.
        utf8 = Cp1252ToUtf8(Utf8ToCp1252(Utf16ToUtf8(units)));
    }
    return *this;
}

void CArchive::SkipText() {
    bool wide = false;
    const std::uint64_t length = ReadTextLength(wide);
    const std::uint64_t bytes = wide ? length * 2 : length;
    if (bytes > m_in.size() - m_pos) {
        throw CArchiveException(CArchiveException::endOfFile, "end of file");
    }
    m_pos += static_cast<std::size_t>(bytes);
}

void CArchive::Skip(std::size_t n) {
    if (n > m_in.size() - m_pos) {
        throw CArchiveException(CArchiveException::endOfFile, "end of file");
    }
    m_pos += n;
}

void CArchive::Flush() {
    if (m_mode != store) return;
    // The sink gets a view into m_out, which is cleared right after, so it must copy what it wants
    // to keep. With an empty sink the bytes are dropped.
    if (m_sink && !m_out.empty()) m_sink(m_out);
    m_out.clear();
}

}  // namespace ostrel
