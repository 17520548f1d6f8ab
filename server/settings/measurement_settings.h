// The server's six serial and timing settings, read and replaced as one group.
#pragma once

#include <cstdint>

namespace ostrel {

struct MeasurementSettings {
    std::int32_t m_Interface = 0;  // 0 "RANDOM", 1 "Maske", 2 "COM1", 3 "COM2"; -1 none
    std::int32_t m_BaudRate = 7;   // index into the sorted baud-rate list ("256000")
    std::int32_t m_ByteSize = 7;   // data bits, 0 to 255
    std::int32_t m_StopBit = 0;    // 0 "1", 1 "1.5", 2 "2"
    std::int32_t m_Parity = 2;     // 0 EVEN, 1 MARK, 2 NO, 3 ODD, 4 SPACE
    std::int32_t m_Trigger = 1;    // minutes between two acquisition cycles
    bool operator==(const MeasurementSettings&) const = default;
};

}  // namespace ostrel
