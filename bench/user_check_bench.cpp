// The time of a refused credential check, as a peer sees it: 200 checks of
// a name that does not exist against 200 checks of a known name with a wrong
// password (its stored Argon2id hash), and 200 of a known plain legacy row
// with a wrong password, interleaved so that drift of the machine hits all
// three alike. Printed side by side with their spread; the difference of the
// means should lie within the noise.
//   user_check_bench [--checks N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "server/users/password_hash.h"
#include "server/users/user_manager.h"
#include "server/users/user_table_test_support.h"
#include "tests/support/temp_env.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietContext : public ostrel::IServerContext {
public:
    explicit QuietContext(std::string connect) { m_strings.userDB = std::move(connect); }
    void Log(const std::string&, int) override {}
    std::string GetLoginUserName() const override { return {}; }
    ostrel::DBConnectStrings GetDBConnectStrings() const override { return m_strings; }
    ostrel::MeasurementSettings GetMeasurementSettings() const override { return {}; }

private:
    ostrel::DBConnectStrings m_strings;
};

struct Spread {
    double mean, median, stddev, min, max;
};

Spread SpreadOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    double squares = 0;
    for (double v : ms) squares += (v - mean) * (v - mean);
    return {mean, ms[ms.size() / 2], std::sqrt(squares / (ms.size() - 1)), ms.front(), ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int checks = 200;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--checks") == 0) checks = std::max(2, std::atoi(argv[i + 1]));
    }
    ostrel::test::TempEnv env;
    const std::string connect = ostrel::test::SqliteConnect(env.Path("users.sqlite"));
    // A small table as a site has it: the known users sit among others.
    std::vector<ostrel::test::UserRow> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back({"user" + std::to_string(i), ostrel::HashPassword("pw" + std::to_string(i)),
                        i == 0 ? 1 : 0});
    }
    rows.push_back({"anna", ostrel::HashPassword("annas passwort"), 0});
    rows.push_back({"legacy", "plain passwort", 0});
    for (int i = 10; i < 20; ++i) rows.push_back({"user" + std::to_string(i), "pw", 0});
    ostrel::test::AppendRows(connect, rows);

    QuietContext context(connect);
    ostrel::CUserManager manager(context);
    manager.OpenUserDB();
    constexpr std::uint32_t kRequest = ostrel::CHECK_USERNAME | ostrel::CHECK_PASSWORD;

    struct Kind {
        const char* label;
        const char* name;
        std::vector<double> ms;
    };
    Kind kinds[] = {{"unknown name", "niemand", {}},
                    {"known, wrong password (hash)", "anna", {}},
                    {"known, wrong password (plain row)", "legacy", {}}};
    for (int i = 0; i < checks; ++i) {
        for (Kind& kind : kinds) {
            const auto t0 = Clock::now();
            const bool accepted = manager.CheckUser(kind.name, "falsch", kRequest);
            kind.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (accepted) {
                std::fprintf(stderr, "a wrong password was accepted\n");
                return 1;
            }
        }
    }

    std::printf("%d refused checks each (ms)\n", checks);
    std::printf("%-34s %8s %8s %8s %8s %8s\n", "check", "mean", "median", "stddev", "min", "max");
    std::vector<Spread> spreads;
    for (const Kind& kind : kinds) {
        const Spread s = SpreadOf(kind.ms);
        spreads.push_back(s);
        std::printf("%-34s %8.2f %8.2f %8.2f %8.2f %8.2f\n", kind.label, s.mean, s.median, s.stddev,
                    s.min, s.max);
    }
    // The noise of a difference of two means: the standard errors combined.
    const double noise = std::sqrt(
        (spreads[0].stddev * spreads[0].stddev + spreads[1].stddev * spreads[1].stddev) / checks);
    std::printf(
        "unknown - known (hash): %+.3f ms, noise (standard error of the difference) %.3f ms\n",
        spreads[0].mean - spreads[1].mean, noise);
    return 0;
}
