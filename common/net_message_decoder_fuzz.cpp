// libFuzzer target: any byte stream, fed in arbitrary pieces, must leave the
// decoder with messages, a wait for more, or a broken stream; never a crash,
// a read out of bounds or a leak. Encoding each decoded message again must
// succeed too.
#include <cstddef>
#include <cstdint>

#include "common/net_message_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    if (size == 0) return 0;
    // The first byte chooses the piece size, so splits are explored too, and
    // the side whose bytes these are.
    const std::size_t piece = 1 + data[0] % 64;
    CNetMessageDecoder decoder(data[0] & 0x80 ? NetSender::Server : NetSender::Client);
    for (std::size_t offset = 1; offset < size; offset += piece) {
        const std::size_t n = std::min(piece, size - offset);
        decoder.Append({reinterpret_cast<const char*>(data + offset), n});
        for (;;) {
            CNetMessage message;
            std::vector<TraceLine> trace;
            const auto result = decoder.Next(message, trace);
            if (result != CNetMessageDecoder::Result::Message) break;
            (void)EncodeNetMessage(message);
        }
        if (decoder.IsBroken()) break;
    }
    return 0;
}
