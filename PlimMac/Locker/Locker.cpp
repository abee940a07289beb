#include "PlimMac/Locker/Locker.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Paths/Paths.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Character/Wearable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <set>

namespace {

const QString kSetting = QStringLiteral("locker");
const QString kLogCategory = QStringLiteral("Locker");
constexpr int kLoggedJson = 400; // characters of a dropped value kept in its log line

QString logged(const QJsonValue& value) {
    QJsonDocument document = value.isObject()  ? QJsonDocument(value.toObject())
                             : value.isArray() ? QJsonDocument(value.toArray())
                                               : QJsonDocument(QJsonArray{value});
    QString text = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    if (!value.isObject() && !value.isArray())
        text = text.mid(1, text.size() - 2); // a lone value without its array brackets
    return text.size() > kLoggedJson ? text.left(kLoggedJson) + QStringLiteral("…") : text;
}

// A string member: absent or null → nothing; a string → its value; anything else → a bad member.
bool readString(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

std::optional<Locker::Style> readStyle(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Locker::Style style;
    if (!readString(object, QStringLiteral("name"), style.name) ||
        !readString(object, QStringLiteral("voice"), style.voice) ||
        !readString(object, QStringLiteral("aura"), style.aura))
        return std::nullopt;
    const QJsonValue wear = object.value(QStringLiteral("wear"));
    if (!wear.isUndefined() && !wear.isNull()) {
        if (!wear.isObject())
            return std::nullopt;
        std::map<QString, QString> pieces;
        const QJsonObject slots = wear.toObject();
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (!it.value().isString())
                return std::nullopt;
            pieces[it.key()] = it.value().toString();
        }
        style.wear = std::move(pieces);
    }
    return style;
}

QJsonObject writeStyle(const Locker::Style& style) {
    QJsonObject object;
    if (style.name)
        object.insert(QStringLiteral("name"), *style.name);
    if (style.voice)
        object.insert(QStringLiteral("voice"), *style.voice);
    if (style.aura)
        object.insert(QStringLiteral("aura"), *style.aura);
    if (style.wear) {
        QJsonObject wear;
        for (const auto& [slot, id] : *style.wear)
            wear.insert(slot, id);
        object.insert(QStringLiteral("wear"), wear);
    }
    return object;
}

std::vector<Locker::Voice> loadVoices() {
    const QString path = Platform::Paths::resource(QStringLiteral("voices.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Platform::SystemLog::error(kLogCategory, QStringLiteral("The voice list %1 can't be read").arg(path));
        return {};
    }
    if (auto voices = Locker::readVoices(file.readAll()))
        return std::move(*voices);
    Platform::SystemLog::error(kLogCategory,
                               QStringLiteral("The voice list %1 is not a voice list").arg(path));
    return {};
}

} // namespace

const std::vector<Locker::Aura>& Locker::auras() {
    static const std::vector<Aura> table{
        {QStringLiteral("amber"), QStringLiteral("Amber"), {1.0, 0.62, 0.11}},
        {QStringLiteral("teal"), QStringLiteral("Teal"), {0.16, 0.62, 0.66}},
        {QStringLiteral("rose"), QStringLiteral("Rose"), {0.95, 0.45, 0.58}},
        {QStringLiteral("lilac"), QStringLiteral("Lilac"), {0.62, 0.52, 0.95}},
        {QStringLiteral("mint"), QStringLiteral("Mint"), {0.38, 0.82, 0.62}},
        {QStringLiteral("gold"), QStringLiteral("Gold"), {0.97, 0.80, 0.32}},
    };
    return table;
}

const std::vector<Locker::Voice>& Locker::voices() {
    static const std::vector<Voice> table = loadVoices();
    return table;
}

std::optional<std::vector<Locker::Voice>> Locker::readVoices(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue list = document.object().value(QStringLiteral("voices"));
    if (!list.isArray())
        return std::nullopt;
    std::vector<Voice> voices;
    for (const QJsonValue& row : list.toArray()) {
        const QJsonObject object = row.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue title = object.value(QStringLiteral("title"));
        const QJsonValue note = object.value(QStringLiteral("note"));
        if (!id.isString() || id.toString().isEmpty() || !title.isString() || !note.isString())
            return std::nullopt;
        voices.push_back({id.toString(), title.toString(), note.toString()});
    }
    return voices;
}

const std::vector<Locker::Piece>& Locker::catalogue() {
    static const std::vector<Piece> pieces = [] {
        std::vector<Piece> rows;
        for (const Wearable& wearable : Wearable::catalogue())
            rows.push_back({wearable.id, wearable.title, Wearable::rawValue(wearable.slot), wearable.line});
        return rows;
    }();
    return pieces;
}

const QStringList& Locker::slots() {
    static const QStringList order = [] {
        QStringList names;
        for (const Wearable::Slot slot : Wearable::kAllSlots)
            names << Wearable::rawValue(slot);
        return names;
    }();
    return order;
}

Locker::Locker(Platform::Defaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults) {
    if (const std::optional<QByteArray> saved = m_defaults.data(kSetting))
        m_styles.set(decode(*saved));
}

Locker::~Locker() = default;

Locker::Styles Locker::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        const QString raw = QString::fromUtf8(json);
        Platform::SystemLog::error(
            kLogCategory,
            QStringLiteral("The saved styles are not a JSON object; starting empty. "
                           "The value was: %1")
                .arg(raw.size() > kLoggedJson ? raw.left(kLoggedJson) + QStringLiteral("…") : raw));
        return {};
    }
    Styles styles;
    const QJsonObject members = document.object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (std::optional<Style> style = readStyle(it.value()))
            styles[it.key()] = std::move(*style);
        else
            Platform::SystemLog::error(kLogCategory,
                                       QStringLiteral("The saved style of \"%1\" is malformed and "
                                                      "was left out. Its value was: %2")
                                           .arg(it.key(), logged(it.value())));
    }
    return styles;
}

QByteArray Locker::encode(const Styles& styles) {
    QJsonObject object;
    for (const auto& [kind, style] : styles)
        object.insert(kind, writeStyle(style));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void Locker::put(const Character::Kind& kind, Style style) {
    m_styles.modify([&](Styles& styles) { styles[kind.rawValue] = std::move(style); });
    m_defaults.setData(kSetting, encode(m_styles.value()));
}

std::optional<Locker::Style> Locker::style(const Character::Kind& kind) const {
    const auto it = m_styles->find(kind.rawValue);
    if (it == m_styles->end())
        return std::nullopt;
    return it->second;
}

Locker::Aura Locker::aura(const Character::Kind& kind) const {
    const std::optional<Style> saved = style(kind);
    const QString wanted = saved && saved->aura ? *saved->aura : QStringLiteral("amber");
    const auto& table = auras();
    const auto row = std::find_if(table.begin(), table.end(), [&](const Aura& a) { return a.id == wanted; });
    return row != table.end() ? *row : table.front();
}

QStringList Locker::wearables(const Character::Kind& kind) const {
    const std::optional<Style> saved = style(kind);
    if (!saved || !saved->wear)
        return {};
    // A piece counts only under its own slot, and once: a hand-edited record that files one piece under
    // two slots, or under a slot it does not belong to, would otherwise build it twice or in the wrong
    // place.
    std::set<QString> worn;
    for (const auto& [slot, id] : *saved->wear) {
        const Wearable* row = Wearable::find(id);
        if (row && Wearable::rawValue(row->slot) == slot)
            worn.insert(id);
    }
    return QStringList(worn.begin(), worn.end());
}

QString Locker::name(const Character::Kind& kind) const {
    if (const std::optional<Style> saved = style(kind); saved && saved->name) {
        const QString trimmed = saved->name->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return kind.member().title;
}

std::optional<QString> Locker::voice(const Character::Kind& kind) const {
    // An empty voice id names no voice: asking the service for it would fail the call's voice.
    if (const std::optional<Style> saved = style(kind); saved && saved->voice && !saved->voice->isEmpty())
        return saved->voice;
    const std::optional<QString>& own = kind.member().voice;
    if (own && !own->isEmpty())
        return own;
    return std::nullopt;
}
