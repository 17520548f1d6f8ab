/*
 * Appends entries to the field list of a CFieldExchange, one per call and in call order. An entry
 * pairs a column name with the address of the caller's variable; no value is read or written here,
 * so the variable must outlive the use of the list. A null flag goes in as an address too, or as
 * nullptr.
 */
#include "platform/database.h"
#include "platform/odbc_field_exchange.h"

namespace ostrel {

// The length is only recorded; the text is not cut here.
void RFX_Text(CFieldExchange* pFX, const char* column, std::string& value, int maxLength) {
    pFX->fields.push_back({FieldKind::Text, column, &value, maxLength, nullptr});
}

void RFX_Int(CFieldExchange* pFX, const char* column, std::int32_t& value) {
    pFX->fields.push_back({FieldKind::Int, column, &value, 0, nullptr});
}

void RFX_Byte(CFieldExchange* pFX, const char* column, std::uint8_t& value) {
    pFX->fields.push_back({FieldKind::Byte, column, &value, 0, nullptr});
}

void RFX_Single(CFieldExchange* pFX, const char* column, float& value) {
    pFX->fields.push_back({FieldKind::Single, column, &value, 0, nullptr});
}

void RFX_Date(CFieldExchange* pFX, const char* column, std::int64_t& value) {
    pFX->fields.push_back({FieldKind::Date, column, &value, 0, nullptr});
}

void RFX_Int(CFieldExchange* pFX, const char* column, std::int32_t& value, bool& isNull) {
    pFX->fields.push_back({FieldKind::Int, column, &value, 0, &isNull});
}

void RFX_Byte(CFieldExchange* pFX, const char* column, std::uint8_t& value, bool& isNull) {
    pFX->fields.push_back({FieldKind::Byte, column, &value, 0, &isNull});
}

void RFX_Single(CFieldExchange* pFX, const char* column, float& value, bool& isNull) {
    pFX->fields.push_back({FieldKind::Single, column, &value, 0, &isNull});
}

}  // namespace ostrel
