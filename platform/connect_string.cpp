#include "platform/connect_string.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace ostrel {
namespace {

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The end of the value that starts at begin: after its closing brace (a
// doubled "}}" inside is one brace) and up to the next ";", or at the next
// ";" when it is not in braces.
std::size_t ValueEnd(std::string_view connect, std::size_t begin) {
    std::size_t pos = begin;
    while (pos < connect.size() && connect[pos] == ' ') ++pos;
    if (pos < connect.size() && connect[pos] == '{') {
        ++pos;
        while (pos < connect.size()) {
            if (connect[pos] == '}') {
                if (pos + 1 < connect.size() && connect[pos + 1] == '}') {
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            ++pos;
        }
    }
    const std::size_t separator = connect.find(';', pos);
    return separator == std::string_view::npos ? connect.size() : separator;
}

// Whether a value that starts with "{" has its closing brace ("}}" inside
// is one brace).
bool BraceCloses(std::string_view value) {
    for (std::size_t pos = 1; pos < value.size(); ++pos) {
        if (value[pos] != '}') continue;
        if (pos + 1 < value.size() && value[pos + 1] == '}') {
            ++pos;
            continue;
        }
        return true;
    }
    return false;
}

// Calls found with the value of every PWD and Password attribute of connect,
// in the order of the text; a value whose brace is never closed is searched
// again, from after its "{", as a connect string of its own.
void ForEachSecret(std::string_view connect, const std::function<void(std::string_view)>& found) {
    for (const ConnectAttribute& attribute : SplitConnectString(connect)) {
        if (!attribute.hasValue) continue;
        const std::string_view key = Trim(attribute.key);
        if (ConnectKeyIs(key, "PWD") || ConnectKeyIs(key, "Password")) {
            found(attribute.value);
            continue;
        }
        const std::string_view value = Trim(attribute.value);
        if (value.starts_with('{') && !BraceCloses(value)) ForEachSecret(value.substr(1), found);
    }
}

}  // namespace

std::vector<ConnectAttribute> SplitConnectString(std::string_view connect) {
    std::vector<ConnectAttribute> attributes;
    std::size_t pos = 0;
    while (pos < connect.size()) {
        const std::size_t separator = std::min(connect.find(';', pos), connect.size());
        const std::size_t equals = connect.find('=', pos);
        ConnectAttribute attribute;
        std::size_t end = separator;
        if (equals < separator) {
            end = ValueEnd(connect, equals + 1);
            attribute.key = connect.substr(pos, equals - pos);
            attribute.value = connect.substr(equals + 1, end - equals - 1);
            attribute.hasValue = true;
        } else {
            attribute.key = connect.substr(pos, end - pos);
        }
        attribute.text = connect.substr(pos, end - pos);
        if (!attribute.text.empty()) attributes.push_back(attribute);
        pos = end + 1;
    }
    return attributes;
}

bool ConnectKeyIs(std::string_view key, std::string_view wanted) {
    return std::ranges::equal(key, wanted, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string MaskConnectStringSecrets(std::string_view connect) {
    std::string masked;
    masked.reserve(connect.size());
    std::size_t copied = 0;
    ForEachSecret(connect, [&](std::string_view value) {
        const auto begin = static_cast<std::size_t>(value.data() - connect.data());
        masked.append(connect.substr(copied, begin - copied));
        masked.append("***");
        copied = begin + value.size();
    });
    masked.append(connect.substr(copied));
    return masked;
}

std::string MaskSecretsInMessage(std::string_view message, std::string_view connect) {
    std::string masked = MaskConnectStringSecrets(message);
    // The forms in which a message may quote a password: as written, without
    // blanks, and without its braces ("}}" read as "}").
    std::vector<std::string> secrets;
    ForEachSecret(connect, [&](std::string_view value) {
        secrets.emplace_back(value);
        const std::string_view trimmed = Trim(value);
        secrets.emplace_back(trimmed);
        if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}') {
            std::string inner(trimmed.substr(1, trimmed.size() - 2));
            for (std::size_t pos = inner.find("}}"); pos != std::string::npos;
                 pos = inner.find("}}", pos + 1)) {
                inner.erase(pos, 1);
            }
            secrets.push_back(std::move(inner));
        }
    });
    // Longer forms first, so that a shorter one leaves no part of them.
    std::ranges::sort(
        secrets, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t pos = masked.find(secret); pos != std::string::npos;
             pos = masked.find(secret, pos + 3)) {
            masked.replace(pos, secret.size(), "***");
        }
    }
    return masked;
}

}  // namespace ostrel
