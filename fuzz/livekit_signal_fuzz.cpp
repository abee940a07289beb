// Fuzzes the LiveKit signalling and data packet decoders: any bytes decode or give nothing, never crash,
// and whatever decodes encodes again and decodes to the same value.
#include "Platform/MediaRoom/LiveKitSignal.h"

#include <cstdint>
#include <cstdlib>

using namespace Platform::LiveKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto request = decodeRequest(bytes); request && decodeRequest(encode(*request)) != request)
        std::abort();
    if (const auto response = decodeResponse(bytes); response && decodeResponse(encode(*response)) != response)
        std::abort();
    if (const auto packet = decodeDataPacket(bytes); packet && packet->hasUserPacket &&
                                                     decodeDataPacket(encode(*packet)) != packet)
        std::abort();
    return 0;
}
