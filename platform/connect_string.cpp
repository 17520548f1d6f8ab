#include "platform/connect_string.h"

#include <algorithm>
#include <cctype>

namespace ostrel {
namespace {

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsSecretKey(std::string_view key) {
    const auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
    };
    key = Trim(key);
    return equalsIgnoringCase(key, "PWD") || equalsIgnoringCase(key, "Password");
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

}  // namespace

std::string MaskConnectStringSecrets(std::string_view connect) {
    std::string masked;
    masked.reserve(connect.size());
    std::size_t pos = 0;
    while (pos < connect.size()) {
        const std::size_t separator = connect.find(';', pos);
        const std::size_t equals = connect.find('=', pos);
        if (equals == std::string_view::npos ||
            (separator != std::string_view::npos && separator < equals)) {
            // An attribute without a value: up to and with its separator.
            const std::size_t end =
                separator == std::string_view::npos ? connect.size() : separator + 1;
            masked.append(connect.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const std::size_t valueEnd = ValueEnd(connect, equals + 1);
        masked.append(connect.substr(pos, equals + 1 - pos));
        if (IsSecretKey(connect.substr(pos, equals - pos))) {
            masked.append("***");
        } else {
            masked.append(connect.substr(equals + 1, valueEnd - equals - 1));
        }
        if (valueEnd < connect.size()) masked.push_back(';');
        pos = valueEnd + 1;
    }
    return masked;
}

}  // namespace ostrel
