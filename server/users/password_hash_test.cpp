/*
 * Exercises hashing and verification against real libsodium, without mocks. The cases cover round
 * trips, salting, exact comparison of plain stored values, the dummy hash and damaged hash
 * strings. Each test makes its own hashes; only the dummy hash is shared through the process.
 */
#include "server/users/password_hash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace ostrel {
namespace {

TEST(PasswordHash, HashVerifiesOnlyItsOwnPassword) {
    // The inputs include an empty password, UTF-8 text, 200 characters and a password with a zero
    // byte inside, which needs the explicit length 3 to survive construction.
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
        // Presenting the stored hash itself as the password must fail; a plain comparison would
        // accept it.
        EXPECT_FALSE(VerifyPassword(hash, hash));
    }
    // The two passwords differ only after the zero byte, so code that stopped at it would wrongly
    // accept the second.
    EXPECT_FALSE(VerifyPassword(HashPassword(std::string("a\0b", 3)), std::string("a\0c", 3)));
}

TEST(PasswordHash, SamePasswordGetsADifferentSalt) {
    // crypto_pwhash_str draws a random salt for each call, so equal passwords cannot be recognised
    // by equal hashes.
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

// The hash that checks of unknown names spend their time on: one per
// process, with the parameters of stored hashes (so it costs what they cost),
// and no password, not even an empty one, matches it.
TEST(PasswordHash, DummyHashHasTheStoredParametersAndMatchesNothing) {
    const std::string& dummy = DummyPasswordHash();
    EXPECT_TRUE(IsPasswordHash(dummy));
    // Same address on the second call: the hash is built once and returned by reference.
    EXPECT_EQ(&DummyPasswordHash(), &dummy);
    // crypto_pwhash_str_needs_rehash answers 0 only when the limits encoded in the hash equal the
    // ones passed in.
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(dummy.c_str(), kPasswordOpsLimit, kPasswordMemLimit),
              0);
    for (const std::string& password : {std::string(""), std::string("geheim"), dummy}) {
        EXPECT_FALSE(VerifyPassword(dummy, password)) << password;
    }
}

TEST(PasswordHash, DamagedHashAcceptsNothing) {
    const std::string hash = HashPassword("geheim");
    // A cut tail, a cut to the ten characters of the prefix, the bare prefix, and the prefix
    // followed by the plain password.
    for (const std::string& damaged :
         {hash.substr(0, hash.size() - 4), hash.substr(0, 10), std::string("$argon2id$"),
          std::string("$argon2id$geheim")}) {
        // The prefix alone still marks these as hashes, so they go to the verifier and never fall
        // back to plain comparison. That is why even typing the damaged string itself fails below.
        EXPECT_TRUE(IsPasswordHash(damaged));
        EXPECT_FALSE(VerifyPassword(damaged, "geheim")) << damaged;
        EXPECT_FALSE(VerifyPassword(damaged, damaged)) << damaged;
    }
}

}  // namespace
}  // namespace ostrel
