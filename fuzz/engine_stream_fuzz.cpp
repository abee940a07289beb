// Feeds arbitrary bytes to the engine-stream reader, as a broken or hostile engine could write them to
// its standard output, and reads the same bytes as a final answer. Nothing may crash or throw, the
// reader's buffer must stay within its bound, and the result must not depend on how the bytes were
// split into blocks.

#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Computer/EngineAnswer.h"
#include "PlimMac/Computer/EngineStream.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype kBound = 512; // small, so the fuzzer reaches the oversized-line paths

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<EngineStream::Event> readInBlocks(QByteArrayView bytes, qsizetype block) {
    EngineStream::Reader reader(kBound);
    std::vector<EngineStream::Event> events;
    for (qsizetype at = 0; at < bytes.size(); at += block) {
        reader.feed(bytes.sliced(at, std::min(block, bytes.size() - at)), events);
        check(reader.pendingBytes() <= kBound);
    }
    reader.finish(events);
    check(reader.pendingBytes() == 0);
    return events;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Platform::SystemLog::setSink([](const Platform::LogRecord&) {}); // dropped-line warnings
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses a block size; the rest is the stream.
    const qsizetype block = 1 + data[0] % 97;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const auto whole = readInBlocks(bytes, std::max<qsizetype>(1, bytes.size()));
    const auto split = readInBlocks(bytes, block);
    check(whole == split);

    const QString text = QString::fromUtf8(bytes);
    const auto reading = EngineAnswer::read(EngineAnswer::withoutEngineNames(text));
    for (const auto& mark : reading.marks) {
        if (const auto* point = std::get_if<EngineAnswer::Point>(&mark))
            check(point->x >= 0 && point->y >= 0);
    }
    (void)EngineAnswer::isEngineRefusal(text);
    return 0;
}
