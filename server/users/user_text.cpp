#include "server/users/user_text.h"

#include "common/cp1252.h"

namespace ostrel {

std::string FirstUnsendableCharacter(
    std::initializer_list<std::reference_wrapper<const std::string>> texts) {
    for (const std::string& text : texts) {
        std::string refused = FirstNonCp1252Character(text);
        if (!refused.empty()) return refused;
    }
    return {};
}

}  // namespace ostrel
