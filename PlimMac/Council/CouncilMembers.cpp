/*
 * Reads the council's members from council.json, anew on each call. Trouble with the file as a
 * whole is thrown as CouncilFailure, while a faulty entry is only logged and skipped. memberFrom
 * makes that split possible by returning either a member or the reason it can't be one, and parse
 * sorts the two.
 */
#include "PlimMac/Council/CouncilMembers.h"

#include "Platform/Paths/Paths.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Council/CouncilRecords.h"

#include <QFile>
#include <nlohmann/json.hpp>
#include <variant>

namespace {

// get throws on a value that is not a string, so callers check is_string() first.
QString text(const nlohmann::json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// A member from one entry, or why the entry cannot be one.
std::variant<CouncilMember, QString> memberFrom(const nlohmann::json& entry) {
    // Name, url and model are required, and the first one at fault gives the reason. The optional
    // fields after them keep their defaults when absent or of the wrong type.
    CouncilMember member;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string())
        return QStringLiteral("\"name\" is missing or not text");
    member.name = text(*name);

    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string())
        return QStringLiteral("\"url\" is missing or not text");
    const QString address = text(*url);
    // StrictMode reports a malformed address as invalid instead of trying to repair it.
    member.url = QUrl(address, QUrl::StrictMode);
    if (address.isEmpty() || !member.url.isValid())
        return QStringLiteral("\"url\" is not a valid address");

    const auto model = entry.find("model");
    if (model == entry.end() || !model->is_string())
        return QStringLiteral("\"model\" is missing or not text");
    member.model = text(*model);

    // Kept as serialized JSON text rather than as a parsed object.
    if (const auto extra = entry.find("extra"); extra != entry.end() && extra->is_object()) {
        try {
            member.extra = QByteArray::fromStdString(extra->dump());
        } catch (const nlohmann::json::exception&) {
            member.extra = QByteArrayLiteral("{}");
        }
    }

    // All or nothing: {"X-A": "1", "X-B": 2} sets no headers at all, but the member itself is
    // kept.
    if (const auto headers = entry.find("headers"); headers != entry.end() && headers->is_object()) {
        QMap<QString, QString> map;
        bool allText = true;
        for (const auto& [key, value] : headers->items()) {
            if (!value.is_string()) {
                allText = false;
                break;
            }
            map.insert(QString::fromStdString(key), text(value));
        }
        if (allText)
            member.headers = std::move(map);
    }

    // An exact, case-sensitive match; other texts give false. Council fetches a token only for
    // members with this flag.
    if (const auto auth = entry.find("auth"); auth != entry.end() && auth->is_string())
        member.usesGcloud = auth->get<std::string>() == "gcloud";

    if (const auto field = entry.find("tokensField"); field != entry.end() && field->is_string())
        member.tokensField = text(*field);

    return member;
}

} // namespace

QString CouncilMembers::configPath() {
    // Worked out once, on the first call, and then kept for the life of the process.
    static const QString path = Platform::Paths::applicationSupport() + QStringLiteral("/council.json");
    return path;
}

QList<CouncilMember> CouncilMembers::loadMembers() {
    QFile file(configPath());
    QByteArray bytes;
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
        bytes = file.readAll();
        // readAll can't signal a failure through its return value, so the error state is checked;
        // otherwise a broken read would be reported as a file without members.
        read = file.error() == QFileDevice::NoError;
    }
    if (!read)
        throw CouncilFailure(
            QStringLiteral("The council isn't set up on this computer yet (no council.json in "
                           "Tavrin's data folder, ~/.local/share/Tavrin)."));
    return parse(bytes);
}

// Members come back in file order, and the list may be empty; the minimum of two is up to convene.
QList<CouncilMember> CouncilMembers::parse(const QByteArray& json) {
    const CouncilFailure noMembers(QStringLiteral("council.json has no members list."));
    const auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw noMembers;
    const auto entries = document.find("members");
    if (entries == document.end() || !entries->is_array())
        throw noMembers;
    // A separate pass before any member is built: one entry that is not an object rejects the
    // whole file, before a skip warning has been logged.
    for (const auto& entry : *entries) {
        if (!entry.is_object())
            throw noMembers;
    }

    QList<CouncilMember> members;
    // Counts from 1 and includes skipped entries, so the number in the log matches the place in
    // the file.
    int position = 0;
    for (const auto& entry : *entries) {
        ++position;
        auto made = memberFrom(entry);
        if (auto* member = std::get_if<CouncilMember>(&made)) {
            members.append(std::move(*member));
            continue;
        }
        // Looked up again because the name may be the very thing that is missing. A typical
        // warning reads: member 2 ("Ann") skipped: "url" is missing or not text.
        const auto name = entry.find("name");
        const QString who = name != entry.end() && name->is_string()
                                ? QStringLiteral(" (\"") + text(*name) + QStringLiteral("\")")
                                : QString();
        Platform::SystemLog::warning(QStringLiteral("Council"),
                                     QStringLiteral("council.json: member ") + QString::number(position) +
                                         who + QStringLiteral(" skipped: ") + std::get<QString>(made));
    }
    return members;
}
