// CBatchMarker: tells whether a batch whose commit answer was lost with the
// connection was stored. Each batch a writer stores also sets, in the same
// transaction (Mark), the writer's row of [BatchMarks] to this process's
// token and the batch's number; a transaction is stored whole or not at all,
// so the row holds that token and number exactly when the batch is stored
// (Holds). The token is random per process: the mark of another process
// that writes the same table never matches (it may only make a stored batch
// look unstored, a duplicate, never a loss).
//
// [BatchMarks] ([Writer] text, the name of the writer's table; [Token] text;
// [Batch] 32-bit integer, numbers that wrap) holds one row per writer. Open
// creates the table when it is missing, as record sets do, adds the writer's
// row and writes it once, so that a marker that opened can be written.
// Where that cannot be done (a PostgreSQL role without CREATE on the schema,
// until an administrator creates the table, see README) Open returns false
// and the marker stays closed: the writer then writes such a batch again.
//
// Borrows the CDatabase, which must outlive it. Not thread-safe: the writer's
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/database.h"

namespace ostrel {

class CBatchMarkTab : public CRecordset {
public:
    explicit CBatchMarkTab(CDatabase* database);

    std::string m_Writer;
    std::string m_Token;
    std::int32_t m_Batch = 0;

protected:
    std::string GetDefaultSQL() override;
    void DoFieldExchange(CFieldExchange* pFX) override;
};

class CBatchMarker {
public:
    // writer: the name of the table whose batches it marks ("LogTab", ...).
    explicit CBatchMarker(std::string writer);

    // Opens the marker on database (see above). False when the database
    // refuses the table or the row; throws CDBException when the connection
    // was lost meanwhile (then it is not known yet whether it can be made).
    bool Open(CDatabase& database);
    bool IsOpen() const;
    void Close() noexcept;

    // Inside the batch's transaction: the batch numbered batch is stored
    // with it. Throws CDBException.
    void Mark(std::uint32_t batch);
    // Whether the batch numbered batch was stored (its mark is in the
    // table). Throws CDBException.
    bool Holds(std::uint32_t batch);

    // This process's token (random, the same for every marker).
    static const std::string& ProcessToken();
    // The line a writer logs, once, when its marker cannot be opened.
    static std::string UnavailableText();

private:
    // Moves to the writer's row; false when the table has none.
    bool Locate();
    void Append(std::uint32_t batch);

    std::string m_writer;
    std::unique_ptr<CBatchMarkTab> m_set;
};

}  // namespace ostrel
