// CFieldExchange: what a record set's DoFieldExchange declares, one binding
// per column in column order, each pointing at the member that holds the
// current row's value (and, for a column that may be NULL, at the flag that
// says so). Filled once when the set opens.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

enum class FieldKind { Text, Int, Byte, Single, Date };

struct FieldBinding {
    FieldKind kind;
    std::string column;  // as the code names it, e.g. "[Timestamp]"
    void* member;        // std::string, int32_t, uint8_t, float or int64_t
    int maxLength;       // characters, for Text
    bool* isNull;        // null: NULL reads as 0 and is never written
};

class CFieldExchange {
public:
    std::vector<FieldBinding> fields;
};

}  // namespace ostrel
