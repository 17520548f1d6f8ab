/*
 * Reads and completes ODBC connect strings, adding time-outs and other driver settings that the
 * caller left out. Each of the With functions for a driver first finds that driver, from the
 * string itself or from the data source it names, and returns the string unchanged if it is
 * another one. The SQLite settings become attributes of their own. The PostgreSQL bounds take a
 * longer path: the pqopt value is parsed into items, the missing ones are appended, and the list
 * is formatted again and put back in braces. No state is kept between calls; the installer files
 * are asked anew through ProfileEntry.
 */
#include "platform/odbc_connect_string.h"

#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/connect_string.h"

namespace ostrel::odbc {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char may hold for non-ASCII bytes.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Strips one outer pair of braces, so "{p;q}" gives "p;q". The size test comes first because
// front() and back() need a non-empty view. The result points into the caller's text and must not
// outlive it.
std::string_view Unbraced(std::string_view value) {
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// An entry of an installer file ("ODBC.INI" for the data sources, user and
// system, or "ODBCINST.INI" for the drivers); "" when missing.
std::string ProfileEntry(const std::string& section, const char* key, const char* file) {
    // Zeroed, so that the entry reads as empty if the call writes nothing.
    char value[1024] = {};
    SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file);
    return value;
}

}  // namespace

std::optional<std::string> ConnectValue(std::string_view connect, std::string_view key) {
    // The first match wins. A key with an empty value counts as found and gives "", which callers
    // can tell from nullopt.
    for (const ConnectAttribute& attribute : SplitConnectString(connect)) {
        if (attribute.hasValue && ConnectKeyIs(attribute.key, key)) {
            return std::string(Unbraced(attribute.value));
        }
    }
    return std::nullopt;
}

// Rebuilds the string part by part. A matching part keeps its own spelling of the key, and the
// others are copied as written, braces included: "PWD={p;q}" with UID=r added gives
// "PWD={p;q};UID=r;". The value is inserted as given, so a caller whose value needs braces must
// add them.
std::string WithConnectValue(std::string_view connect, std::string_view key,
                             const std::string& value) {
    std::string out;
    bool replaced = false;
    for (const ConnectAttribute& attribute : SplitConnectString(connect)) {
        if (attribute.hasValue && ConnectKeyIs(attribute.key, key)) {
            out += std::string(attribute.key) + "=" + value + ";";
            // No break here: if the key occurs twice, both parts get the new value.
            replaced = true;
        } else {
            out += std::string(attribute.text) + ";";
        }
    }
    if (!replaced) out += std::string(key) + "=" + value + ";";
    return out;
}

bool IsPostgresDriver(const std::string& driver) {
    const auto isPostgres = [](const std::string& text) {
        const std::string lower = Lower(text);
        return lower.find("postgres") != std::string::npos ||
               lower.find("psqlodbc") != std::string::npos;
    };
    // The text itself is tested first, which settles a library path or a telling name. Otherwise
    // it is taken as a driver's section name, and the library listed there is tested.
    return isPostgres(driver) || isPostgres(ProfileEntry(driver, "Driver", "ODBCINST.INI"));
}

namespace {

// One keyword of a libpq connection string ("key=value", a value perhaps in
// single quotes with backslash escapes), the value unquoted.
struct ConninfoItem {
    std::string key;
    std::string value;
};

// Splits the text in one pass with the index i, skipping blanks around the keyword and the '='.
// For example, "a=1 options='-c x'" gives {a, 1} and {options, -c x}. Items keep their order, and
// repeated keywords are kept as separate items.
std::vector<ConninfoItem> ParseConninfo(std::string_view text) {
    std::vector<ConninfoItem> items;
    std::size_t i = 0;
    const auto blank = [&] { return i < text.size() && std::isspace(static_cast<unsigned char>(text[i])); };
    for (;;) {
        while (blank()) ++i;
        if (i >= text.size()) break;
        ConninfoItem item;
        while (i < text.size() && text[i] != '=' && !blank()) item.key += text[i++];
        while (blank()) ++i;
        if (i < text.size() && text[i] == '=') ++i;
        while (blank()) ++i;
        if (i < text.size() && text[i] == '\'') {
            for (++i; i < text.size() && text[i] != '\''; ++i) {
                // Skips the backslash so that the character after it is taken literally; an
                // escaped quote therefore does not end the value.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                item.value += text[i];
            }
            // Steps over the closing quote. If that is missing, i ends one past the size, which
            // the bounds checks of the loop still handle.
            ++i;
        } else {
            while (i < text.size() && !blank()) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                item.value += text[i++];
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The inverse of ParseConninfo: values are quoted and escaped where needed, so that parsing the
// result gives the same items.
std::string FormatConninfo(const std::vector<ConninfoItem>& items) {
    std::string out;
    for (const ConninfoItem& item : items) {
        if (!out.empty()) out += ' ';
        out += item.key + "=";
        // An empty value must be quoted too: in "a= b=1" the parser would skip the blank and take
        // "b=1" as the value of a.
        const bool plain = !item.value.empty() &&
                           item.value.find_first_of(" \t\n'\\") == std::string::npos;
        if (plain) {
            out += item.value;
            continue;
        }
        out += '\'';
        for (char c : item.value) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out;
}

// Returns the first item with exactly this key, or null. The pointer goes into the vector, so
// adding an item may invalidate it.
ConninfoItem* FindItem(std::vector<ConninfoItem>& items, std::string_view key) {
    for (ConninfoItem& item : items) {
        if (item.key == key) return &item;
    }
    return nullptr;
}

// A value of the connect string, or else of its data source.
std::optional<std::string> ConnectOrSourceValue(std::string_view connect, const char* key) {
    // A key named in the connect string wins even when its value is empty; the data source is
    // asked only when the key is absent. An empty entry there counts as missing.
    if (std::optional<std::string> value = ConnectValue(connect, key)) return value;
    const std::optional<std::string> dsn = ConnectValue(connect, "DSN");
    if (!dsn || dsn->empty()) return std::nullopt;
    std::string value = ProfileEntry(*dsn, key, "ODBC.INI");
    if (value.empty()) return std::nullopt;
    return value;
}

std::string Millis(std::chrono::milliseconds ms) {
    return std::to_string(ms.count());
}

}  // namespace

std::string WithPostgresBounds(const std::string& connect, const PostgresBounds& bounds) {
    std::optional<std::string> driver = ConnectValue(connect, "Driver");
    if (!driver) {
        const std::optional<std::string> dsn = ConnectValue(connect, "DSN");
        // With neither a driver nor a data source named, the driver cannot be determined, so
        // nothing is added.
        if (!dsn || dsn->empty()) return connect;
        driver = ProfileEntry(*dsn, "Driver", "ODBC.INI");
    }
    if (driver->empty() || !IsPostgresDriver(*driver)) return connect;

    // Starts from the pqopt already in force, so that entries from the data source are carried
    // into the new attribute: its keepalives_count=9 stays 9 rather than becoming 3.
    std::vector<ConninfoItem> items =
        ParseConninfo(ConnectOrSourceValue(connect, "pqopt").value_or(""));
    const auto addIfMissing = [&items](const char* key, const std::string& value) {
        if (FindItem(items, key) == nullptr) items.push_back({key, value});
    };
    addIfMissing("keepalives", "1");
    if (!ConnectOrSourceValue(connect, "KeepaliveTime")) {
        addIfMissing("keepalives_idle", std::to_string(bounds.keepalivesIdleSeconds));
    }
    if (!ConnectOrSourceValue(connect, "KeepaliveInterval")) {
        addIfMissing("keepalives_interval", std::to_string(bounds.keepalivesIntervalSeconds));
    }
    addIfMissing("keepalives_count", std::to_string(bounds.keepalivesCount));
    addIfMissing("tcp_user_timeout", Millis(bounds.tcpUserTimeout));

    // A time-out already named in the session options or set by ConnSettings stays.
    const std::string settings = Lower(ConnectOrSourceValue(connect, "ConnSettings").value_or(""));
    // Looked up only after the additions above, since they may reallocate the vector and leave the
    // pointer dangling.
    ConninfoItem* options = FindItem(items, "options");
    // Both places are searched as one lower-case text; the space keeps the end of one from joining
    // the start of the other. Only the name counts, so statement_timeout=0 is kept as well.
    const std::string named = Lower(options != nullptr ? options->value : "") + " " + settings;
    std::string extra;
    if (named.find("statement_timeout") == std::string::npos) {
        extra += "-c statement_timeout=" + Millis(bounds.statementTimeout);
    }
    if (named.find("lock_timeout") == std::string::npos) {
        // The space is needed only after a first option. With both missing, extra is "-c
        // statement_timeout=5000 -c lock_timeout=5000"; with the first already named, it is just
        // "-c lock_timeout=5000".
        extra += std::string(extra.empty() ? "" : " ") + "-c lock_timeout=" +
                 Millis(bounds.lockTimeout);
    }
    if (!extra.empty()) {
        if (options == nullptr) {
            items.push_back({"options", extra});
        } else {
            // Appends to the existing options, because a second "options" item would compete with
            // the first.
            options->value += (options->value.empty() ? "" : " ") + extra;
        }
    }
    // The braces keep the value together as one attribute, whatever blanks, quotes or semicolons
    // it contains.
    return WithConnectValue(connect, "pqopt", "{" + FormatConninfo(items) + "}");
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
    // The data source's Timeout matters only when the string names no driver, the same precedence
    // that DriverOf uses.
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
    // Unlike the busy time-out, this replaces a NoCreat that the string already names, so
    // "NoCreat=0" becomes "NoCreat=1".
    return WithConnectValue(connect, "NoCreat", "1");
}

}  // namespace ostrel::odbc
