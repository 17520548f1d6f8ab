#include "server/users/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(PasswordHash, HashVerifiesOnlyItsOwnPassword) {
    for (const std::string& password :
         {std::string("geheim"), std::string(""), std::string(" "), std::string("Pässwört €"),
          std::string(200, 'x'), std::string("a\0b", 3)}) {
        SCOPED_TRACE(password);
        const std::string hash = HashPassword(password);
        EXPECT_TRUE(IsPasswordHash(hash));
        EXPECT_LE(hash.size(), 255u);  // fits the [Password] column
        EXPECT_NE(hash, password);
        EXPECT_TRUE(VerifyPassword(hash, password));
        EXPECT_FALSE(VerifyPassword(hash, password + "x"));
        EXPECT_FALSE(VerifyPassword(hash, hash));
    }
    EXPECT_FALSE(VerifyPassword(HashPassword(std::string("a\0b", 3)), std::string("a\0c", 3)));
}

TEST(PasswordHash, SamePasswordGetsADifferentSalt) {
    EXPECT_NE(HashPassword("geheim"), HashPassword("geheim"));
}

TEST(PasswordHash, PlainStoredPasswordComparesExactly) {
    struct Case {
        std::string stored;
        std::string typed;
        bool expected;
    };
    const Case cases[] = {
        {"geheim", "geheim", true},
        {"geheim", "Geheim", false},
        {"geheim", "geheim ", false},
        {"", "", true},
        {"", " ", false},
        {"$argon2i$v=19$x", "$argon2i$v=19$x", true},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(IsPasswordHash(c.stored)) << c.stored;
        EXPECT_EQ(VerifyPassword(c.stored, c.typed), c.expected) << c.stored << " / " << c.typed;
    }
}

TEST(PasswordHash, DamagedHashAcceptsNothing) {
    const std::string hash = HashPassword("geheim");
    for (const std::string& damaged :
         {hash.substr(0, hash.size() - 4), hash.substr(0, 10), std::string("$argon2id$"),
          std::string("$argon2id$geheim")}) {
        EXPECT_TRUE(IsPasswordHash(damaged));
        EXPECT_FALSE(VerifyPassword(damaged, "geheim")) << damaged;
        EXPECT_FALSE(VerifyPassword(damaged, damaged)) << damaged;
    }
}

}  // namespace
}  // namespace ostrel
