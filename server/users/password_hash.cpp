#include "server/users/password_hash.h"

#include <sodium.h>

#include <stdexcept>
#include <string_view>

namespace ostrel {
namespace {

constexpr std::string_view kHashPrefix = "$argon2id$";

void EnsureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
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
    return stored.starts_with(kHashPrefix);
}

bool VerifyPassword(const std::string& stored, const std::string& password) {
    if (!IsPasswordHash(stored)) return stored == password;
    EnsureSodium();
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

}  // namespace ostrel
