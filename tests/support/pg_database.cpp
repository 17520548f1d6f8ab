#include "tests/support/pg_database.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string_view>

#include "platform/database.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string WithDatabase(const std::string& connect, const std::string& database) {
    std::string out;
    bool replaced = false;
    std::size_t pos = 0;
    while (pos < connect.size()) {
        std::size_t end = connect.find(';', pos);
        if (end == std::string::npos) end = connect.size();
        std::string_view part(connect.data() + pos, end - pos);
        if (!part.empty()) {
            std::size_t eq = part.find('=');
            if (eq != std::string_view::npos && Lower(part.substr(0, eq)) == "database") {
                out += std::string(part.substr(0, eq)) + "=" + database + ";";
                replaced = true;
            } else {
                out += std::string(part) + ";";
            }
        }
        pos = end + 1;
    }
    if (!replaced) out += "Database=" + database + ";";
    return out;
}

std::string FreshPostgresDatabase() {
    std::string server = PostgresConnect();
    if (server.empty()) return {};
    static std::atomic<int> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::string name =
        "ostrel_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    CDatabase db;
    db.OpenEx(server);
    db.ExecuteSQL("CREATE DATABASE " + name);
    db.Close();
    return WithDatabase(server, name);
}

}  // namespace ostrel::test
