/*
 * Carries column values between a record set's members, statement parameters and fetched rows,
 * with Cell as the common form. For a write, ReadMembers gathers the members and Params turns each
 * cell into a bound parameter. For a read, BlockReader decodes rows that the driver placed in its
 * buffers, while ReadRow asks for one row value by value; WriteMembers copies cells back to the
 * members. All of them rely on one field order, with field i in result column i + 2. BlockReader
 * needs Setup before Bind, and its buffers must stay in place while they are bound.
 */
#include "platform/database_recordset_binding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/odbc_handle.h"
#include "platform/odbc_text.h"

namespace ostrel::odbc {

namespace {

// Bytes of bound column buffers per block fetch; rows per block at most.
constexpr std::size_t kBlockBytes = 256 * 1024;
// Decides for rows of up to 512 bytes, as 256 KiB / 512 is 512; longer rows get fewer per block
// through kBlockBytes.
constexpr std::size_t kMaxBlockRows = 512;

}  // namespace

// The braces zero the whole struct, so the fraction of a second is 0.
SQL_TIMESTAMP_STRUCT TimestampOf(const LocalFields& f) {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(f.year);
    ts.month = static_cast<SQLUSMALLINT>(f.month);
    ts.day = static_cast<SQLUSMALLINT>(f.day);
    ts.hour = static_cast<SQLUSMALLINT>(f.hour);
    ts.minute = static_cast<SQLUSMALLINT>(f.minute);
    ts.second = static_cast<SQLUSMALLINT>(f.second);
    return ts;
}

namespace {

// Drops the fraction: local times are handled in whole seconds.
LocalFields FieldsOf(const SQL_TIMESTAMP_STRUCT& ts) {
    return {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second};
}

// Copies instead of casting the pointer, so reading a value from the byte buffer breaks no
// alignment or aliasing rule.
template <class T>
T Load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A fixed-size value of the current row; nothing for NULL.
template <class T>
std::optional<T> GetValue(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType) {
    T value{};
    // The driver reports NULL only through the indicator and need not touch value then, so the
    // indicator is tested before value is used.
    SQLLEN indicator = 0;
    CheckOdbc(SQLGetData(stmt, column, cType, &value, sizeof value, &indicator), SQL_HANDLE_STMT,
              stmt, "SQLGetData");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
}

// A text column read in chunks of Char (char or char16_t).
template <class Char>
std::basic_string<Char> GetChunkedText(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType) {
    std::basic_string<Char> out;
    Char chunk[1024 / sizeof(Char)];
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, cType, chunk, sizeof chunk, &indicator);
        if (rc == SQL_NO_DATA) break;
        CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA) break;
        // One unit of each chunk goes to the terminator the driver writes: 1023 usable chars, or
        // 511 UTF-16 units.
        const std::size_t room = sizeof chunk / sizeof(Char) - 1;
        // The indicator counts bytes still left before this call, not bytes delivered, so it can
        // exceed the chunk. It is turned into units, with -1 for an unknown total.
        const SQLLEN units = indicator == SQL_NO_TOTAL ? -1 : indicator / SQLLEN{sizeof(Char)};
        // An unknown or larger remainder means that the chunk was filled; otherwise only the
        // remainder is valid.
        const std::size_t got =
            units < 0 || units > static_cast<SQLLEN>(room) ? room : static_cast<std::size_t>(units);
        out.append(chunk, got);
        if (rc == SQL_SUCCESS) break;
    }
    return out;
}

std::string GetText(SQLHSTMT stmt, SQLUSMALLINT column, bool wide) {
    // Converted after all chunks are joined, so a surrogate pair split between two chunks is whole
    // again.
    if (wide) return Utf16ToUtf8(GetChunkedText<char16_t>(stmt, column, SQL_C_WCHAR));
    return GetChunkedText<char>(stmt, column, SQL_C_CHAR);
}

}  // namespace

// The cast of each member follows its kind, so a binding's kind must match the real type of the
// member it points to.
std::vector<Cell> ReadMembers(const std::vector<FieldBinding>& fields) {
    std::vector<Cell> cells(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldBinding& f = fields[i];
        switch (f.kind) {
            case FieldKind::Text:
                cells[i].text = *static_cast<std::string*>(f.member);
                break;
            case FieldKind::Int:
                cells[i].number = *static_cast<std::int32_t*>(f.member);
                break;
            case FieldKind::Byte:
                cells[i].number = *static_cast<std::uint8_t*>(f.member);
                break;
            case FieldKind::Single:
                cells[i].real = *static_cast<float*>(f.member);
                break;
            case FieldKind::Date:
                cells[i].number = *static_cast<std::int64_t*>(f.member);
                break;
        }
        // A field bound without a null flag never yields a null cell.
        cells[i].null = f.isNull != nullptr && *f.isNull;
    }
    return cells;
}

// Expects at least fields.size() cells, in field order. Int and Byte are narrowed from the cell's
// 64-bit number.
void WriteMembers(const std::vector<FieldBinding>& fields, const Cell* cells) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldBinding& f = fields[i];
        const Cell& c = cells[i];
        switch (f.kind) {
            case FieldKind::Text:
                *static_cast<std::string*>(f.member) = c.text;
                break;
            case FieldKind::Int:
                *static_cast<std::int32_t*>(f.member) = static_cast<std::int32_t>(c.number);
                break;
            case FieldKind::Byte:
                *static_cast<std::uint8_t*>(f.member) = static_cast<std::uint8_t>(c.number);
                break;
            case FieldKind::Single:
                *static_cast<float*>(f.member) = c.real;
                break;
            case FieldKind::Date:
                *static_cast<std::int64_t*>(f.member) = c.number;
                break;
        }
        if (f.isNull != nullptr) *f.isNull = c.null;
    }
}

// Uses the process's time zone. tm counts years from 1900 and months from 0, so tm_year 124 and
// tm_mon 2 become 2024 and 3.
LocalFields ToLocalFields(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

SQL_TIMESTAMP_STRUCT ToLocalTimestamp(std::int64_t seconds) {
    return TimestampOf(ToLocalFields(seconds));
}

SQL_TIMESTAMP_STRUCT NextSecond(const SQL_TIMESTAMP_STRUCT& ts) {
    // The argument is LocalFields, so this calls the overload for fields and not itself.
    return TimestampOf(NextSecond(FieldsOf(ts)));
}

// The buffer handed to Set lies inside the Param. A deque does not move its elements when it grows
// at the end, so earlier buffers stay valid as more values are added.
void Params::AddBigInt(std::int64_t value) {
    Param& p = m_params.emplace_back();
    p.bigint = value;
    Set(p, SQL_C_SBIGINT, SQL_BIGINT, 19, &p.bigint, sizeof p.bigint);
}

void Params::AddTimestamp(const SQL_TIMESTAMP_STRUCT& ts, bool asText) {
    Param& p = m_params.emplace_back();
    if (asText) {
        char text[32];
        // Zero-padded parts make text order equal time order: "2024-03-05 07:08:09" sorts before
        // "2024-03-05 10:00:00".
        int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ts.year,
                                   ts.month, ts.day, ts.hour, ts.minute, ts.second);
        p.text.assign(text, static_cast<std::size_t>(length));
        Set(p, SQL_C_CHAR, SQL_VARCHAR, p.text.size(), p.text.data(),
            static_cast<SQLLEN>(p.text.size()));
    } else {
        p.timestamp = ts;
        Set(p, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &p.timestamp, sizeof p.timestamp);
    }
}

void Params::AddCell(const FieldBinding& field, const Cell& cell) {
    Param& p = m_params.emplace_back();
    switch (field.kind) {
        case FieldKind::Text: {
            // The cut comes before the conversion to UTF-16, so both encodings store the same
            // text.
            std::string text = Utf8Truncate(cell.text, std::max(field.maxLength, 0));
            // At least 1, so that a maxLength of 0 does not declare a column size of 0.
            SQLULEN size = std::max<SQLULEN>(1, static_cast<SQLULEN>(field.maxLength));
            if (m_wide) {
                p.wide = Utf8ToUtf16(text);
                SQLLEN bytes = static_cast<SQLLEN>(p.wide.size() * sizeof(char16_t));
                Set(p, SQL_C_WCHAR, SQL_WVARCHAR, size, p.wide.data(), bytes);
            } else {
                p.text = std::move(text);
                // Here the length is counted in UTF-8 bytes, which can be more than maxLength; the
                // declared size then grows to the byte count.
                Set(p, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(size, p.text.size()),
                    p.text.data(), static_cast<SQLLEN>(p.text.size()));
            }
            break;
        }
        case FieldKind::Int:
            p.integer = static_cast<SQLINTEGER>(cell.number);
            Set(p, SQL_C_SLONG, SQL_INTEGER, 10, &p.integer, sizeof p.integer);
            break;
        case FieldKind::Byte:
            // Sent as a 16-bit integer, which holds the whole range 0 to 255 of the unsigned
            // member even though SMALLINT is signed.
            p.small = static_cast<SQLSMALLINT>(cell.number);
            Set(p, SQL_C_SSHORT, SQL_SMALLINT, 5, &p.small, sizeof p.small);
            break;
        case FieldKind::Single:
            p.real = cell.real;
            Set(p, SQL_C_FLOAT, SQL_REAL, 7, &p.real, sizeof p.real);
            break;
        case FieldKind::Date:
            p.timestamp = ToLocalTimestamp(cell.number);
            Set(p, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &p.timestamp, sizeof p.timestamp);
            break;
    }
    // Must come after Set, which writes the length into the indicator. A null cell counts only for
    // a field bound with a null flag; otherwise its plain value is sent.
    if (cell.null && field.isNull != nullptr) p.indicator = SQL_NULL_DATA;
}

// Numbers the parameters from 1 in the order they were added. The driver keeps only the addresses
// and reads the values at SQLExecute, so this object must live until then and take no changes to
// bound values.
void Params::Bind(SQLHSTMT stmt) {
    SQLUSMALLINT number = 1;
    for (Param& p : m_params) {
        CheckOdbc(SQLBindParameter(stmt, number++, SQL_PARAM_INPUT, p.cType, p.sqlType,
                                   p.columnSize, 0, p.buffer, p.bufferLength, &p.indicator),
                  SQL_HANDLE_STMT, stmt, "SQLBindParameter");
    }
}

void Params::Set(Param& p, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, void* buffer,
                 SQLLEN length) {
    p.cType = cType, p.sqlType = sqlType, p.columnSize = columnSize;
    // The indicator starts as the value's length in bytes. For text that is needed, since no
    // terminator is relied on.
    p.buffer = buffer, p.bufferLength = length, p.indicator = length;
}

void ReadRow(SQLHSTMT stmt, const std::vector<FieldBinding>& fields, bool wide,
             LocalTimeCache& localTime, Cell* cells) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // ODBC columns count from 1 and the first is the key, so field 0 is column 2. The loop
        // asks for columns in ascending order, which many drivers require of SQLGetData.
        auto column = static_cast<SQLUSMALLINT>(i + 2);
        Cell& cell = cells[i];
        cell.null = false;
        switch (fields[i].kind) {
            case FieldKind::Text:
                cell.text = GetText(stmt, column, wide);
                break;
            case FieldKind::Int: {
                const auto v = GetValue<SQLINTEGER>(stmt, column, SQL_C_SLONG);
                cell.number = v.value_or(0);
                cell.null = !v;
                break;
            }
            case FieldKind::Byte: {
                const auto v = GetValue<SQLSMALLINT>(stmt, column, SQL_C_SSHORT);
                // Keeps the low 8 bits, as the member is an unsigned byte: a stored 261 reads as
                // 5. BlockReader::Read does the same.
                cell.number = v.value_or(0) & 0xFF;
                cell.null = !v;
                break;
            }
            case FieldKind::Single: {
                const auto v = GetValue<SQLREAL>(stmt, column, SQL_C_FLOAT);
                cell.real = v.value_or(0);
                cell.null = !v;
                break;
            }
            case FieldKind::Date: {
                auto v = GetValue<SQL_TIMESTAMP_STRUCT>(stmt, column, SQL_C_TYPE_TIMESTAMP);
                cell.number = v ? localTime.ToUtc(FieldsOf(*v)) : 0;
                cell.null = !v;
                break;
            }
        }
    }
}

// Computes the layout of one row and how many rows fit; memory is taken later, in Bind. With
// 8-byte SQLBIGINT and SQLLEN, the key and its indicator fill bytes 0 to 15. A Byte field then has
// its indicator at 16 and its value at 24, ends at 26, and the next field starts at 32.
void BlockReader::Setup(const std::vector<FieldBinding>& fields, bool wide) {
    m_wide = wide;
    m_columns.clear();
    m_rows.clear();                                           // made again for the new columns
    std::size_t offset = sizeof(SQLBIGINT) + sizeof(SQLLEN);  // key, its indicator
    // Rounds up to a multiple of Storage, so each indicator, each value and the next row start
    // aligned.
    auto aligned = [](std::size_t n) {
        return (n + sizeof(Storage) - 1) / sizeof(Storage) * sizeof(Storage);
    };
    for (const FieldBinding& f : fields) {
        Column c;
        c.kind = f.kind;
        switch (f.kind) {
            case FieldKind::Text: {
                // maxLength characters take at most 4 UTF-8 bytes or two
                // UTF-16 units each, plus the terminator.
                const auto chars = static_cast<std::size_t>(std::max(f.maxLength, 0));
                c.cType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
                // For maxLength 10 that is 42 bytes wide or 41 narrow.
                c.length = wide ? (2 * chars + 1) * sizeof(char16_t) : 4 * chars + 1;
                break;
            }
            case FieldKind::Int:
                c.cType = SQL_C_SLONG, c.length = sizeof(SQLINTEGER);
                break;
            case FieldKind::Byte:
                c.cType = SQL_C_SSHORT, c.length = sizeof(SQLSMALLINT);
                break;
            case FieldKind::Single:
                c.cType = SQL_C_FLOAT, c.length = sizeof(SQLREAL);
                break;
            case FieldKind::Date:
                c.cType = SQL_C_TYPE_TIMESTAMP, c.length = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
        }
        c.indicator = offset;
        c.value = offset + sizeof(SQLLEN);
        offset = aligned(c.value + c.length);
        m_columns.push_back(c);
    }
    m_stride = offset;
    // A row larger than the whole budget gives 0 by the division; the clamp still allows one row.
    m_capacity = std::clamp<std::size_t>(kBlockBytes / m_stride, 1, kMaxBlockRows);
}

// Call after Setup. The driver keeps addresses in m_rows, m_status and m_fetched, so this object
// must neither move nor be set up again until Unbind. A smaller limit asks for fewer rows but
// keeps the full buffers.
void BlockReader::Bind(SQLHSTMT stmt, std::size_t limit) {
    if (m_rows.empty()) {
        m_rows.resize(m_capacity * m_stride / sizeof(Storage));
        m_status.resize(m_capacity);
    }
    const std::size_t rows = std::clamp<std::size_t>(limit, 1, m_capacity);
    m_fetched = 0;
    auto set = [&](SQLINTEGER attribute, SQLPOINTER value) {
        CheckOdbc(SQLSetStmtAttr(stmt, attribute, value, 0), SQL_HANDLE_STMT, stmt,
                  "SQLSetStmtAttr");
    };
    set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(m_stride));
    set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows));
    set(SQL_ATTR_ROW_STATUS_PTR, m_status.data());
    set(SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched);
    // Only the addresses of row 0 are bound. With the row size as bind type, the driver adds r
    // times m_stride to both value and indicator for row r.
    unsigned char* row = Row(0);
    CheckOdbc(SQLBindCol(stmt, 1, SQL_C_SBIGINT, row, sizeof(SQLBIGINT),
                         reinterpret_cast<SQLLEN*>(row + sizeof(SQLBIGINT))),
              SQL_HANDLE_STMT, stmt, "SQLBindCol");
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const Column& c = m_columns[i];
        CheckOdbc(
            SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 2), c.cType, row + c.value,
                       static_cast<SQLLEN>(c.length), reinterpret_cast<SQLLEN*>(row + c.indicator)),
            SQL_HANDLE_STMT, stmt, "SQLBindCol");
    }
}

// Runs from BlockUse's destructor, so results are not checked: throwing there during another
// exception would end the program.
void BlockReader::Unbind(SQLHSTMT stmt) {
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN),
                   0);
}

std::int64_t BlockReader::Id(std::size_t r) const {
    return Load<SQLBIGINT>(Row(r));
}

// Cells before a text that did not fit are already overwritten when this returns false, so the
// caller must then fill the whole row another way.
bool BlockReader::Read(std::size_t r, Cell* cells, LocalTimeCache& localTime) const {
    const unsigned char* row = Row(r);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const Column& c = m_columns[i];
        const auto indicator = Load<SQLLEN>(row + c.indicator);
        const bool null = indicator == SQL_NULL_DATA;
        const unsigned char* at = row + c.value;
        Cell& cell = cells[i];
        cell.null = null;
        switch (c.kind) {
            case FieldKind::Text: {
                if (null) {
                    cell.text.clear();
                    break;
                }
                const std::size_t unit = m_wide ? sizeof(char16_t) : 1;
                // The indicator gives the full length, even of a cut text. One unit is the
                // terminator's, so a narrow column of 41 bytes holds up to 40; with 41 or more the
                // buffer has only a part.
                if (indicator == SQL_NO_TOTAL || indicator < 0 ||
                    static_cast<std::size_t>(indicator) > c.length - unit) {
                    return false;
                }
                if (m_wide) {
                    std::u16string wide(static_cast<std::size_t>(indicator) / 2, u'\0');
                    std::memcpy(wide.data(), at, wide.size() * sizeof(char16_t));
                    cell.text = Utf16ToUtf8(wide);
                } else {
                    cell.text.assign(reinterpret_cast<const char*>(at),
                                     static_cast<std::size_t>(indicator));
                }
                break;
            }
            case FieldKind::Int:
                cell.number = null ? 0 : Load<SQLINTEGER>(at);
                break;
            case FieldKind::Byte:
                cell.number = null ? 0 : (Load<SQLSMALLINT>(at) & 0xFF);
                break;
            case FieldKind::Single:
                cell.real = null ? 0 : Load<SQLREAL>(at);
                break;
            case FieldKind::Date:
                cell.number = null ? 0 : localTime.ToUtc(FieldsOf(Load<SQL_TIMESTAMP_STRUCT>(at)));
                break;
        }
    }
    return true;
}

}  // namespace ostrel::odbc
