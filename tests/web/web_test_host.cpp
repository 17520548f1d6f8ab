// web-test-host: Halvane's web face serving a fixed day of values, for the
// browser test and for looking at the page by hand. It prints "port <n>" once
// it listens, then reads commands from standard input, one a line:
//   next           publish the next cycle: one step later, other values
//   warning <t>    publish the same values with warning type t shown
//   clear          publish without a warning
//   largest        publish the same rows with every value the largest float
//                  (and the largest precipitation): flat lines far beyond 2^53
//   missing        publish values with missing ones: no precipitation all
//                  day, no temperature and wind direction for the last half
//                  hour (the fluctuation has no source then), air pressure
//                  and humidity simulated, the wind speed from the station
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
    bool missing = false;
};

// The values and sources of the "missing" command (see above).
ostrel::QuantitySources MakeMissing(ostrel::test::WebSampleDay& day) {
    using ostrel::Quantity;
    using ostrel::ValueSource;
    constexpr float kNaN = ostrel::kMissingFloat;
    constexpr std::int32_t kNoRain = ostrel::kMissingPrecipitation;
    const std::uint32_t newest = day.rows.back().m_Time;
    for (ostrel::CHistoryEntry& row : day.rows) {
        row.m_Precipitation = kNoRain;
        if (newest - row.m_Time < 1800) row.m_Temperature = row.m_WindDirection = kNaN;
    }
    const ostrel::CMeasuredData& v = day.current;
    day.current = ostrel::CMeasuredData(
        kNaN, v.GetWindFluctuation(), v.GetWindSpeed(), kNaN, v.GetAirPressure(), v.GetHumidity(),
        kNoRain, v.GetWindSpeedMin(), v.GetTemperatureMin(), v.GetAirPressureMin(),
        v.GetHumidityMin(), kNoRain, v.GetWindSpeedMax(), v.GetTemperatureMax(),
        v.GetAirPressureMax(), v.GetHumidityMax(), kNoRain);
    ostrel::QuantitySources sources = ostrel::test::AllFrom(ValueSource::None);
    sources[static_cast<std::size_t>(Quantity::AirPressure)] = ValueSource::Simulation;
    sources[static_cast<std::size_t>(Quantity::Humidity)] = ValueSource::Simulation;
    sources[static_cast<std::size_t>(Quantity::WindSpeed)] = ValueSource::Station;
    return sources;
}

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
    ostrel::QuantitySources sources = ostrel::test::AllFrom(ostrel::ValueSource::Station);
    if (state.missing) sources = MakeMissing(day);
    ostrel::WebCounters counters;
    counters.clients = 2;
    counters.requestsServed = 1000 + static_cast<std::uint64_t>(state.variant);
    counters.lastStoredRow = state.end;
    return ostrel::MakeWebSnapshot(&day.current, state.end, state.warning, day.rows, counters,
                                   sources);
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
        } else if (command == "missing") {
            state.missing = true;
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
