// Where measured values come from besides the serial line, read and replaced
// as one group: station uploads on StationPort (0 = off, else 1025..65535)
// with StationKey and StationPassword (a secret: never logged or shown),
// and the radio sensors of rtl_433 (Rtl433Command, empty = off; the
// sensor taken, Rtl433Sensor, "<model>/<id>[/<channel>]").
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

struct SourceSettings {
    std::int32_t stationPort = 0;
    std::string stationKey;
    std::string stationPassword;
    std::string rtl433Command;
    std::string rtl433Sensor;
    bool operator==(const SourceSettings&) const = default;
};

}  // namespace ostrel
