/*
 * Turns passwords into self-describing Argon2id strings and checks typed passwords against stored
 * values. VerifyPassword chooses its path from the prefix alone: a hash goes straight to
 * libsodium's verifier, anything else first pays for one dummy verification and is then compared
 * through digests. The dummy hash is shared by the whole process and built on first use.
 */
#include "server/users/password_hash.h"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace ostrel {
namespace {

constexpr std::string_view kHashPrefix = "$argon2id$";

void EnsureSodium() {
    // Runs once even when several threads call first. sodium_init answers 1 when the library is
    // already initialised, so only a negative result counts as failure, and that result is kept
    // for later calls.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

// Maps text of any length to a fixed-size digest, because sodium_memcmp needs two buffers of equal
// length.
Digest DigestOf(const std::string& text) {
    EnsureSodium();
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return digest;
}

}  // namespace

std::string HashPassword(const std::string& password) {
    EnsureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), kPasswordOpsLimit,
                          kPasswordMemLimit) != 0) {
        throw std::runtime_error("password hashing failed (out of memory)");
    }
    return out;
}

bool IsPasswordHash(const std::string& stored) {
    // The closing "$" is part of the prefix, so "$argon2i$v=19$x" counts as a plain password.
    return stored.starts_with(kHashPrefix);
}

bool VerifyPassword(const std::string& stored, const std::string& password) {
    if (IsPasswordHash(stored)) {
        EnsureSodium();
        return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    }
    SpendPasswordCheck(password);
    // Digests of equal length, compared in constant time.
    const Digest storedDigest = DigestOf(stored);
    const Digest typedDigest = DigestOf(password);
    return sodium_memcmp(storedDigest.data(), typedDigest.data(), storedDigest.size()) == 0;
}

const std::string& DummyPasswordHash() {
    // If hashing throws here, the static stays uninitialised and the next call tries again.
    static const std::string hash = [] {
        EnsureSodium();
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        return HashPassword(std::string(reinterpret_cast<char*>(random), sizeof random));
    }();
    return hash;
}

void SpendPasswordCheck(const std::string& password) {
    const std::string& dummy = DummyPasswordHash();
    // The answer is always "no match"; only the time is wanted.
    [[maybe_unused]] const int ignored =
        crypto_pwhash_str_verify(dummy.c_str(), password.data(), password.size());
}

}  // namespace ostrel
