// web-test-host: Halvane's web face serving a fixed day of values, for the
// browser test and for looking at the page by hand. It prints "port <n>" once
// it listens, then reads commands from standard input, one a line:
//   next           publish the next cycle: one step later, other values
//   warning <t>    publish the same values with warning type t shown
//   clear          publish without a warning
//   largest        publish the same rows with every value the largest float
//                  (and the largest precipitation): flat lines far beyond 2^53
//   quit           stop (as does the end of the input)
// Options: --port <n> (0: any free port), --address <a> (default 127.0.0.1),
// --chart-js <file>, --end <seconds since 1970> (the newest row's time;
// default now, on a whole five minutes), --step <seconds between rows, 300>,
// --connection-memory <bytes>.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "server/web/web_server.h"
#include "tests/support/web_sample.h"

namespace {

struct HostState {
    std::int64_t end = 0;
    std::int64_t step = 300;
    int variant = 0;
    std::optional<ostrel::WebWarning> warning;
    bool largest = false;
};

std::shared_ptr<const ostrel::WebSnapshot> Snapshot(const HostState& state) {
    ostrel::test::WebSampleDay day =
        ostrel::test::MakeWebSampleDay(state.end, state.variant, state.step);
    if (state.largest) {
        constexpr float kLargest = std::numeric_limits<float>::max();
        for (ostrel::CHistoryEntry& row : day.rows) {
            row.m_WindSpeed = row.m_Temperature = row.m_AirPressure = row.m_Humidity = kLargest;
            row.m_Precipitation = std::numeric_limits<std::int32_t>::max();
        }
    }
    ostrel::WebCounters counters;
    counters.clients = 2;
    counters.requestsServed = 1000 + static_cast<std::uint64_t>(state.variant);
    counters.lastStoredRow = state.end;
    return ostrel::MakeWebSnapshot(&day.current, state.end, state.warning, day.rows, counters);
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::WebServerOptions options;
    options.address = "127.0.0.1";
    int port = 0;
    HostState state;
    state.end = std::time(nullptr) / 300 * 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--port") {
            port = std::atoi(value.c_str());
        } else if (name == "--address") {
            options.address = value;
        } else if (name == "--chart-js") {
            options.chartJsPath = value;
        } else if (name == "--connection-memory") {
            options.connectionMemory = static_cast<std::size_t>(std::atoll(value.c_str()));
        } else if (name == "--step") {
            state.step = std::max<std::int64_t>(1, std::atoll(value.c_str()));
        } else if (name == "--end") {
            state.end = std::atoll(value.c_str());
        } else {
            std::cerr << "unknown option " << name << '\n';
            return 2;
        }
    }
    ostrel::CWebPublisher publisher;
    publisher.Publish(Snapshot(state));
    ostrel::CWebServer server(publisher, options);
    if (const auto error = server.Start(static_cast<std::uint16_t>(port))) {
        std::cerr << "cannot listen: " << *error << '\n';
        return 1;
    }
    std::cout << "port " << server.Port() << std::endl;
    std::string command;
    while (std::cin >> command && command != "quit") {
        if (command == "next") {
            state.end += state.step;
            ++state.variant;
        } else if (command == "warning") {
            int type = 0;
            std::cin >> type;
            state.warning = ostrel::WebWarning{static_cast<std::int16_t>(type), state.end};
        } else if (command == "clear") {
            state.warning.reset();
        } else if (command == "largest") {
            state.largest = true;
        } else {
            std::cerr << "unknown command " << command << '\n';
            continue;
        }
        publisher.Publish(Snapshot(state));
        std::cout << "published" << std::endl;
    }
    server.Stop();
    return 0;
}
