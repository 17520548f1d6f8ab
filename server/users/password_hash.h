// Password hashing for the user table: Argon2id through libsodium's
// crypto_pwhash_str, with limits that keep one check at a few tens of
// milliseconds on a small desktop (every client request carrying credentials
// is checked on the UI thread). A stored value that does not start with
// "$argon2id$" is a plain password left over from an older table; it is
// checked by exact byte comparison until its password is next set.
//
// A refused check costs the same whatever made it fail, so that its time
// tells a peer nothing about which user names exist: a check of a name that
// does not exist verifies the password against a dummy hash
// (SpendPasswordCheck), and a plain stored password is compared only after
// the same verification.
//
// Free functions, no state besides libsodium's one-time initialisation;
// thread-safe.
#pragma once

#include <string>

namespace ostrel {

// Hash parameters written into new hashes (old hashes carry their own).
inline constexpr unsigned long long kPasswordOpsLimit = 2;
inline constexpr std::size_t kPasswordMemLimit = 19u * 1024u * 1024u;

// The encoded Argon2id hash of password (ASCII, under 128 bytes).
// Throws std::runtime_error when libsodium cannot run (out of memory).
std::string HashPassword(const std::string& password);

// True when stored is an Argon2id hash string rather than a plain password.
bool IsPasswordHash(const std::string& stored);

// True when password matches stored: verification of the hash, or exact
// byte comparison for a plain stored password (after SpendPasswordCheck).
bool VerifyPassword(const std::string& stored, const std::string& password);

// The hash that SpendPasswordCheck verifies against: made once per process
// with the parameters of new hashes from random bytes that are never kept,
// so it holds no secret and no password matches it.
const std::string& DummyPasswordHash();

// Verifies password against DummyPasswordHash and forgets the answer: the
// time of a check against a stored hash, for a check that has nothing to
// verify.
void SpendPasswordCheck(const std::string& password);

}  // namespace ostrel
