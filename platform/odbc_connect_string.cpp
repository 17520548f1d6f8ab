#include "platform/odbc_connect_string.h"

#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace ostrel::odbc {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Unbraced(std::string_view value) {
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// The "KEY=value" parts of connect, without their ';' (a braced value may
// hold ';').
std::vector<std::string_view> Parts(std::string_view connect) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < connect.size()) {
        std::size_t end = connect.find(';', start);
        const std::size_t eq = connect.find('=', start);
        if (eq < end && eq + 1 < connect.size() && connect[eq + 1] == '{') {
            const std::size_t close = connect.find('}', eq + 1);
            if (close != std::string_view::npos) end = connect.find(';', close);
        }
        end = std::min(end, connect.size());
        if (end > start) parts.push_back(connect.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool HasKey(std::string_view part, std::string_view lowerKey) {
    const std::size_t eq = part.find('=');
    return eq != std::string_view::npos && Lower(part.substr(0, eq)) == lowerKey;
}

// An entry of an installer file ("ODBC.INI" for the data sources, user and
// system, or "ODBCINST.INI" for the drivers); "" when missing.
std::string ProfileEntry(const std::string& section, const char* key, const char* file) {
    char value[1024] = {};
    SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file);
    return value;
}

}  // namespace

std::optional<std::string> ConnectValue(std::string_view connect, std::string_view key) {
    const std::string wanted = Lower(key);
    for (std::string_view part : Parts(connect)) {
        if (HasKey(part, wanted)) return std::string(Unbraced(part.substr(part.find('=') + 1)));
    }
    return std::nullopt;
}

std::string WithConnectValue(std::string_view connect, std::string_view key,
                             const std::string& value) {
    const std::string wanted = Lower(key);
    std::string out;
    bool replaced = false;
    for (std::string_view part : Parts(connect)) {
        if (HasKey(part, wanted)) {
            out += std::string(part.substr(0, part.find('='))) + "=" + value + ";";
            replaced = true;
        } else {
            out += std::string(part) + ";";
        }
    }
    if (!replaced) out += std::string(key) + "=" + value + ";";
    return out;
}

bool IsSqliteDriver(const std::string& driver) {
    if (Lower(driver).find("sqlite") != std::string::npos) return true;
    return Lower(ProfileEntry(driver, "Driver", "ODBCINST.INI")).find("sqlite") !=
           std::string::npos;
}

std::string WithSqliteBusyTimeout(const std::string& connect,
                                  std::chrono::milliseconds busyTimeout) {
    if (ConnectValue(connect, "Timeout")) return connect;
    std::optional<std::string> driver = ConnectValue(connect, "Driver");
    if (!driver) {
        const std::optional<std::string> dsn = ConnectValue(connect, "DSN");
        if (!dsn || dsn->empty()) return connect;
        if (!ProfileEntry(*dsn, "Timeout", "ODBC.INI").empty()) return connect;
        driver = ProfileEntry(*dsn, "Driver", "ODBC.INI");
    }
    if (driver->empty() || !IsSqliteDriver(*driver)) return connect;
    return WithConnectValue(connect, "Timeout", std::to_string(busyTimeout.count()));
}

}  // namespace ostrel::odbc
