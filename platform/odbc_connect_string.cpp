#include "platform/odbc_connect_string.h"

#include <odbcinst.h>

#include <algorithm>
#include <cctype>

#include "platform/connect_string.h"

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

// An entry of an installer file ("ODBC.INI" for the data sources, user and
// system, or "ODBCINST.INI" for the drivers); "" when missing.
std::string ProfileEntry(const std::string& section, const char* key, const char* file) {
    char value[1024] = {};
    SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file);
    return value;
}

}  // namespace

std::optional<std::string> ConnectValue(std::string_view connect, std::string_view key) {
    for (const ConnectAttribute& attribute : SplitConnectString(connect)) {
        if (attribute.hasValue && ConnectKeyIs(attribute.key, key)) {
            return std::string(Unbraced(attribute.value));
        }
    }
    return std::nullopt;
}

std::string WithConnectValue(std::string_view connect, std::string_view key,
                             const std::string& value) {
    std::string out;
    bool replaced = false;
    for (const ConnectAttribute& attribute : SplitConnectString(connect)) {
        if (attribute.hasValue && ConnectKeyIs(attribute.key, key)) {
            out += std::string(attribute.key) + "=" + value + ";";
            replaced = true;
        } else {
            out += std::string(attribute.text) + ";";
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

namespace {

// The driver that connect reaches: its DRIVER=, or the driver of its data source.
std::string DriverOf(const std::string& connect) {
    if (const std::optional<std::string> driver = ConnectValue(connect, "Driver")) return *driver;
    const std::optional<std::string> dsn = ConnectValue(connect, "DSN");
    if (!dsn || dsn->empty()) return {};
    return ProfileEntry(*dsn, "Driver", "ODBC.INI");
}

}  // namespace

std::string WithSqliteBusyTimeout(const std::string& connect,
                                  std::chrono::milliseconds busyTimeout) {
    if (ConnectValue(connect, "Timeout")) return connect;
    if (!ConnectValue(connect, "Driver")) {
        const std::optional<std::string> dsn = ConnectValue(connect, "DSN");
        if (dsn && !dsn->empty() && !ProfileEntry(*dsn, "Timeout", "ODBC.INI").empty()) {
            return connect;
        }
    }
    const std::string driver = DriverOf(connect);
    if (driver.empty() || !IsSqliteDriver(driver)) return connect;
    return WithConnectValue(connect, "Timeout", std::to_string(busyTimeout.count()));
}

std::string WithSqliteNoCreate(const std::string& connect) {
    const std::string driver = DriverOf(connect);
    if (driver.empty() || !IsSqliteDriver(driver)) return connect;
    return WithConnectValue(connect, "NoCreat", "1");
}

}  // namespace ostrel::odbc
