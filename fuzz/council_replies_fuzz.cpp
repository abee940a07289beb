// Feeds one input to every council reader of outside text: a ballot reply (and the note it carries), an
// advisor's answer body, the cleaning of self-names, and council.json. None may crash, and a readable
// ballot must name every label exactly once.

#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Council/CouncilBallots.h"
#include "PlimMac/Council/CouncilMembers.h"
#include "PlimMac/Council/MemberRequest.h"

#include <QSet>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        Platform::SystemLog::setSink([](const Platform::LogRecord&) {});
        return true;
    }();
    (void)quiet;

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    const QStringList labels{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    const QStringList names{QStringLiteral("Ada"), QStringLiteral("$1\\1"), QStringLiteral("(C)")};

    if (const auto reading = CouncilBallots::parseBallot(text, labels)) {
        const QSet<int> seen(reading->positions.begin(), reading->positions.end());
        if (reading->positions.size() != labels.size() || seen.size() != labels.size())
            std::abort();
        CouncilBallots::ballotNote(reading->note, labels, names);
    }
    CouncilBallots::stripIdentity(text, names[1]);
    try {
        MemberRequest::answerFrom(200, bytes);
    } catch (const CouncilError&) {
    }
    try {
        CouncilMembers::parse(bytes);
    } catch (const CouncilError&) {
    }
    return 0;
}
