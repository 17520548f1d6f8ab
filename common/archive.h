// CArchive: the byte rules of the wire. A storing archive appends to an owned
// byte buffer that Flush() hands to a sink; a loading archive reads from a
// byte view that the caller keeps alive. Integers and floats are little-endian;
// texts carry a length prefix and are Windows-1252 on the wire, UTF-8 here.
// A read past the end throws CArchiveException(endOfFile) and never reads
// beyond the view. Not thread-safe; one archive per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {

class CArchiveException : public std::runtime_error {
public:
    enum Cause { generic, endOfFile, badLength };
    CArchiveException(Cause cause, const std::string& what)
        : std::runtime_error(what), m_cause(cause) {}
    Cause GetCause() const { return m_cause; }

private:
    Cause m_cause;
};

class CArchive {
public:
    enum Mode { store, load };
    using Sink = std::function<void(std::string_view)>;

    // Storing archive; Flush() passes the buffered bytes to sink (which may be empty).
    explicit CArchive(Sink sink);
    // Loading archive over bytes that outlive the archive.
    explicit CArchive(std::string_view bytes);

    // The longest text a loading archive accepts; a longer prefix throws badLength.
    // Zero means no limit but the 64-bit rule.
    void SetMaxTextLength(std::uint64_t max) { m_maxText = max; }

    bool IsStoring() const { return m_mode == store; }
    bool IsLoading() const { return m_mode == load; }

    CArchive& operator<<(std::uint8_t v);
    CArchive& operator<<(std::int16_t v);
    CArchive& operator<<(std::int32_t v);
    CArchive& operator<<(float v);
    CArchive& operator<<(const std::string& utf8);  // written as Windows-1252

    CArchive& operator>>(std::uint8_t& v);
    CArchive& operator>>(std::int16_t& v);
    CArchive& operator>>(std::int32_t& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(std::string& utf8);

    // Loading only: pass over a text, or n bytes, without converting them;
    // the same limits and errors as reading.
    void SkipText();
    void Skip(std::size_t n);

    void Flush();
    // Storing: bytes written and not yet flushed. Loading: bytes consumed.
    const std::string& Buffered() const { return m_out; }
    std::size_t Position() const { return m_pos; }
    // Loading: bytes not yet consumed.
    std::size_t Remaining() const { return m_in.size() - m_pos; }

private:
    void Put(const void* p, std::size_t n);
    void Get(void* p, std::size_t n);
    std::uint64_t ReadTextLength(bool& wide);
    template <typename T>
    T GetLe();
    template <typename T>
    void PutLe(T v);

    Mode m_mode;
    Sink m_sink;
    std::string m_out;
    std::string_view m_in;
    std::size_t m_pos = 0;
    std::uint64_t m_maxText = 0;
};

// Encodes the prefix of a text of n characters as the writer does.
std::string EncodeTextPrefix(std::uint64_t n);

}  // namespace ostrel
