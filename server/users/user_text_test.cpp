#include "server/users/user_text.h"

#include <gtest/gtest.h>

#include "tests/support/typed_texts.h"

namespace ostrel {
namespace {

TEST(UserText, TypedTextIsComposedBeforeItIsChecked) {
    struct Case {
        const char* typed;
        const char* composed;
    } cases[] = {
        {"", ""},
        {"Admin", "Admin"},
        {"Jose\u0301", "Jos\u00E9"},
        {"Jos\u00E9", "Jos\u00E9"},  // already composed
        {"A\u030Angstro\u0308m", "\u00C5ngstr\u00F6m"},
        {"q\u0301", "q\u0301"},             // no composed letter
        {"e\u0301\u0323", "\u1EB9\u0301"},  // marks ordered, then composed
        {"\u212B", "\u00C5"},               // the angstrom sign is the letter
        {"\xFF", "\uFFFD"},                 // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(ToNormalFormC(c.typed), c.composed) << c.typed;
}

TEST(UserText, EveryTypedTextIsTakenOrRefusedAfterComposing) {
    for (const test::TypedText& t : test::AllTypedTexts()) {
        SCOPED_TRACE(t.name);
        const std::string ok = "ok";
        const std::string composed = ToNormalFormC(t.text);
        EXPECT_EQ(FirstUnsendableCharacter({ok, composed}), t.refused);
        if (*t.refused == '\0') {
            EXPECT_EQ(composed, t.Stored());
        }
    }
    // Checked as given: the decomposed form itself is refused.
    const std::string decomposed = "Jose\u0301";
    EXPECT_EQ(FirstUnsendableCharacter({decomposed}), "\u0301");
}

}  // namespace
}  // namespace ostrel
