#include "PlimMac/Locker/LockerView.h"

#include "Platform/Text/Characters.h"
#include "PlimMac/Locker/Locker.h"

#include <QColor>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>

LockerView::LockerView(Locker& locker, Character::Kind kind, std::function<void()> onClose, QObject* parent)
    : QObject(parent)
    , m_locker(locker)
    , m_kind(std::move(kind))
    , m_onClose(std::move(onClose)) {
    if (const auto saved = m_locker.style(m_kind); saved && saved->name)
        m_startName = *saved->name;
    // The locker tells its observers before the new record is assigned: read it on the next turn.
    m_subscription = m_locker.styles().subscribe([self = QPointer<LockerView>(this)](const Locker::Styles&) {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    Q_EMIT self->changed();
            },
            Qt::QueuedConnection);
    });
}

LockerView::~LockerView() = default;

QString LockerView::stockTitle() const {
    return m_kind.member().title;
}

bool LockerView::showsWearing() const {
    return !m_kind.isRobot();
}

QVariantList LockerView::voices() const {
    const std::optional<QString> chosen = m_locker.voice(m_kind);
    QVariantList rows;
    for (const Locker::Voice& voice : Locker::voices())
        rows.append(QVariantMap{{QStringLiteral("id"), voice.id},
                                {QStringLiteral("title"), voice.title},
                                {QStringLiteral("note"), voice.note},
                                {QStringLiteral("chosen"), chosen == voice.id}});
    return rows;
}

QString LockerView::groupTitle(const QString& slot) {
    static const std::map<QString, QString> titles{
        {QStringLiteral("neck"), QStringLiteral("Jewellery")},
        {QStringLiteral("eyes"), QStringLiteral("Eyewear")},
        {QStringLiteral("head"), QStringLiteral("Headwear")},
        {QStringLiteral("lapel"), QStringLiteral("Pins")},
        {QStringLiteral("wrist"), QStringLiteral("Watches and wrist")},
    };
    const auto it = titles.find(slot);
    return it != titles.end() ? it->second : slot;
}

QVariantList LockerView::groups() const {
    if (!showsWearing())
        return {};
    const std::optional<Locker::Style> saved = m_locker.style(m_kind);
    const bool wrist = Character::Kind::showsWrist(m_kind.member());
    QVariantList groups;
    for (const QString& slot : Locker::slots()) {
        if (slot == QLatin1String("wrist") && !wrist)
            continue;
        std::optional<QString> worn;
        if (saved && saved->wear)
            if (const auto it = saved->wear->find(slot); it != saved->wear->end())
                worn = it->second;
        QVariantList pieces;
        for (const Locker::Piece& piece : Locker::catalogue())
            if (piece.slot == slot)
                pieces.append(QVariantMap{{QStringLiteral("id"), piece.id},
                                          {QStringLiteral("title"), piece.title},
                                          {QStringLiteral("line"), piece.line},
                                          {QStringLiteral("worn"), worn == piece.id}});
        groups.append(QVariantMap{{QStringLiteral("slot"), slot},
                                  {QStringLiteral("title"), groupTitle(slot)},
                                  {QStringLiteral("pieces"), pieces}});
    }
    return groups;
}

QVariantList LockerView::auras() const {
    const QString chosen = m_locker.aura(m_kind).id;
    QVariantList rows;
    for (const Locker::Aura& aura : Locker::auras())
        rows.append(QVariantMap{{QStringLiteral("id"), aura.id},
                                {QStringLiteral("title"), aura.title},
                                {QStringLiteral("color"), QColor::fromRgbF(static_cast<float>(aura.rgb[0]),
                                                                           static_cast<float>(aura.rgb[1]),
                                                                           static_cast<float>(aura.rgb[2]))},
                                {QStringLiteral("chosen"), aura.id == chosen}});
    return rows;
}

template <class Edit> void LockerView::edit(Edit&& change) {
    Locker::Style style = m_locker.style(m_kind).value_or(Locker::Style{});
    change(style);
    m_locker.put(m_kind, std::move(style));
}

std::optional<QString> LockerView::nameToSave(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return Platform::Characters::first(trimmed, Locker::kNameLimit);
}

void LockerView::saveName(const QString& text) {
    edit([&](Locker::Style& style) { style.name = nameToSave(text); });
}

void LockerView::chooseVoice(const QString& id) {
    edit([&](Locker::Style& style) { style.voice = id; });
}

void LockerView::toggleWear(const QString& id) {
    const auto& pieces = Locker::catalogue();
    const auto piece =
        std::find_if(pieces.begin(), pieces.end(), [&](const Locker::Piece& p) { return p.id == id; });
    if (piece == pieces.end())
        return;
    edit([&](Locker::Style& style) {
        std::map<QString, QString> wear = style.wear.value_or(std::map<QString, QString>{});
        if (const auto it = wear.find(piece->slot); it != wear.end() && it->second == id)
            wear.erase(it);
        else
            wear[piece->slot] = id;
        style.wear = std::move(wear);
    });
}

void LockerView::chooseAura(const QString& id) {
    edit([&](Locker::Style& style) { style.aura = id; });
}

void LockerView::close() {
    if (m_onClose)
        m_onClose();
}
