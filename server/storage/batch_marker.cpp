/*
 * Keeps one table row per writer as proof that a numbered batch was committed. Open finds or
 * appends the row and resets it to batch 0 under this process's token; Mark rewrites it within the
 * batch's transaction, and Holds compares it afterwards. Edits go to the record set's current row,
 * so Locate must have moved there first.
 */
#include "server/storage/batch_marker.h"

#include <array>
#include <cstdio>
#include <random>

namespace ostrel {

CBatchMarkTab::CBatchMarkTab(CDatabase* database) : CRecordset(database) {
    // Matches the three RFX calls in DoFieldExchange; a column added there needs this count raised
    // too.
    m_nFields = 3;
}

std::string CBatchMarkTab::GetDefaultSQL() {
    return "[BatchMarks]";
}

void CBatchMarkTab::DoFieldExchange(CFieldExchange* pFX) {
    RFX_Text(pFX, "[Writer]", m_Writer, 64);
    RFX_Text(pFX, "[Token]", m_Token, 64);
    RFX_Int(pFX, "[Batch]", m_Batch);
}

CBatchMarker::CBatchMarker(std::string writer) : m_writer(std::move(writer)) {}

const std::string& CBatchMarker::ProcessToken() {
    // Built once, on first use. Four 32-bit values of eight hex digits each make 32 characters,
    // within the 64 that the Token column takes.
    static const std::string token = [] {
        std::random_device random;
        std::string text;
        for (int i = 0; i < 4; ++i) {
            std::array<char, 9> part{};
            std::snprintf(part.data(), part.size(), "%08x", static_cast<unsigned>(random()));
            text += part.data();
        }
        return text;
    }();
    return token;
}

std::string CBatchMarker::UnavailableText() {
    return "Tabelle BatchMarks kann nicht angelegt werden: nach einem Verbindungsabbruch "
           "beim Speichern wird erneut gespeichert (Einträge möglicherweise doppelt)";
}

bool CBatchMarker::Open(CDatabase& database) {
    Close();
    auto set = std::make_unique<CBatchMarkTab>(&database);
    try {
        set->Open();
        // Locate and Append work through m_set, so it is handed over before the row is written.
        m_set = std::move(set);
        // Written once now: a marker that opened can be written later.
        if (Locate()) {
            m_set->Edit();
            m_set->m_Token = ProcessToken();
            m_set->m_Batch = 0;
            m_set->Update();
        } else {
            Append(0);
        }
        return true;
    } catch (const CDBException&) {
        Close();
        if (database.ConnectionLost()) throw;
        return false;
    }
}

bool CBatchMarker::IsOpen() const {
    return m_set && m_set->IsOpen();
}

void CBatchMarker::Close() noexcept {
    if (m_set && m_set->IsOpen()) m_set->Close();
    m_set.reset();
}

bool CBatchMarker::Locate() {
    for (m_set->MoveFirst(); !m_set->IsEOF(); m_set->MoveNext()) {
        if (m_set->m_Writer == m_writer) return true;
    }
    return false;
}

void CBatchMarker::Append(std::uint32_t batch) {
    m_set->AddNew();
    m_set->m_Writer = m_writer;
    m_set->m_Token = ProcessToken();
    m_set->m_Batch = static_cast<std::int32_t>(batch);
    m_set->Update();
    // Leaves the set on the new row, so that the next Mark edits it.
    if (!Locate()) throw CDBException::NoRowsAffected();
}

void CBatchMarker::Mark(std::uint32_t batch) {
    try {
        m_set->Edit();
        m_set->m_Token = ProcessToken();
        m_set->m_Batch = static_cast<std::int32_t>(batch);
        m_set->Update();
    } catch (const CDBException& e) {
        // No row to change (the last Holds found none, or it was deleted
        // through another connection): made anew. Neither failed a statement,
        // so the transaction goes on.
        const std::string& state = e.m_strStateNativeOrigin;
        // rfind from position 0 tests the prefix only: "State:24000,Native:0" goes on to Append,
        // "State:HY000,Native:5" is rethrown.
        if (state.rfind("State:01001", 0) != 0 && state.rfind("State:24000", 0) != 0) throw;
        Append(batch);
    }
}

bool CBatchMarker::Holds(std::uint32_t batch) {
    // The cast is the same as in Mark, so large numbers still match: 4294967295 is stored and
    // compared as -1.
    return Locate() && m_set->m_Token == ProcessToken() &&
           m_set->m_Batch == static_cast<std::int32_t>(batch);
}

}  // namespace ostrel
