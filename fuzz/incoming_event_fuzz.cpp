// Feeds arbitrary bytes to the incoming-event parser, as a hostile agent service or a broken relay
// could. The parser may refuse a message only with JSONReadError or EventParseError; anything else (a
// crash, another exception, a sanitizer report) is a fault. Every event it does produce must be usable:
// its kept JSON text reads back, its accessors answer, and it prints.

#include "Platform/SystemLog/SystemLog.h"
#include "Vossamar/EventParser.h"
#include "Vossamar/Logger.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void exercise(const Vossamar::IncomingEvent& event) {
    using namespace Vossamar;
    std::ostringstream printed;
    PrintTo(event, &printed);
    check(!incomingEventType(event).isEmpty());
    if (const auto* call = std::get_if<ClientToolCallEvent>(&event)) {
        check(call->parametersData.startsWith('{'));
        (void)call->getParameters();
    } else if (const auto* mcp = std::get_if<MCPToolCallEvent>(&event)) {
        (void)mcp->getParameters();
        if (mcp->resultData)
            check(mcp->getResult().has_value());
    } else if (const auto* asr = std::get_if<ASRInitiationMetadataEvent>(&event)) {
        (void)asr->getMetadata();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep the log lines of the receive step out of syslog.
    Platform::SystemLog::setSink([](const Platform::LogRecord&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        if (const auto event = Vossamar::EventParser::parseIncomingEvent(bytes))
            exercise(*event);
    } catch (const Vossamar::JSONReadError&) {
    } catch (const Vossamar::EventParseError&) {
    }
    // The receive step must never throw, whatever the bytes.
    (void)Vossamar::EventParser::parseOrLog(bytes, Vossamar::SDKLogger(Vossamar::LogLevel::trace));
    return 0;
}
