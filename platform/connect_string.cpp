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
    for (const ConnectAttribute& attribute : SplitConnectString(connect)) {
        const std::string_view key = Trim(attribute.key);
        if (!attribute.hasValue || !(ConnectKeyIs(key, "PWD") || ConnectKeyIs(key, "Password"))) {
            continue;
        }
        const auto begin = static_cast<std::size_t>(attribute.value.data() - connect.data());
        masked.append(connect.substr(copied, begin - copied));
        masked.append("***");
        copied = begin + attribute.value.size();
    }
    masked.append(connect.substr(copied));
    return masked;
}

}  // namespace ostrel
