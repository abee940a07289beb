/*
 * Passes the saved character's style from the locker to the driver and the voice session, and
 * opens the card where it is edited. Everything starts from the saved character id, which is read
 * afresh at each use, so a switch has to save the new id before anything else. Locker changes, a
 * new driver and a switch all end in the same apply step. Callbacks handed to other objects hold a
 * guarded pointer and do nothing once this object is gone.
 */
#include "PlimMac/Shell/CharacterStyle.h"

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Locker/LockerView.h"
#include "PlimMac/Panels/CardPresenter.h"

CharacterStyle::CharacterStyle(Locker& locker, AvatarSession& session, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_locker(locker)
    , m_session(session)
    , m_lockerCard(nullptr, clock) {
    // The locker tells before it assigns: apply on the next turn, from the new record.
    m_lockerChanges =
        m_locker.styles().subscribe([self = QPointer<CharacterStyle>(this)](const Locker::Styles&) {
            // The object may be destroyed between queuing and running, so the queued call checks
            // the pointer again.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->applyStyle();
                },
                Qt::QueuedConnection);
        });
}

CharacterStyle::~CharacterStyle() = default;

void CharacterStyle::setDriver(CharacterDriver* driver) {
    m_driver = driver;
    // The driver may outlive this object; it then gets an empty list of pieces.
    if (driver)
        driver->wearFor = [self = QPointer<CharacterStyle>(this)](const Character::Kind& kind) {
            return self ? self->wornIDs(kind) : QStringList();
        };
    applyStyle();
}

QStringList CharacterStyle::wornIDs(const Character::Kind& kind) const {
    return m_locker.wearables(kind);
}

// The session gets its name and voice even without a driver, so calls have the right style before
// one arrives.
void CharacterStyle::applyStyle() {
    const Character::Kind kind{savedCharacterID()};
    m_session.assistantName = m_locker.name(kind);
    m_session.voiceID = m_locker.voice(kind);
    if (m_driver) {
        const Locker::Aura aura = m_locker.aura(kind);
        m_driver->setAura(aura.rgb[0], aura.rgb[1], aura.rgb[2]);
        bool shown = false;
        {
            // The lock covers just the look at `current` and is released before setWorn is called.
            const std::lock_guard guard(m_driver->lock);
            shown = m_driver->current && m_driver->current->kind == kind;
        }
        // A character still being built for a switch takes its pieces through wearFor.
        if (shown)
            m_driver->setWorn(wornIDs(kind));
    }
}

// Right after a switch to another character the driver still shows the former one, so applyStyle
// leaves the worn pieces alone and the request comes after it.
void CharacterStyle::switchCharacter(const QString& id) {
    Platform::Defaults::standard().setString(QStringLiteral("character"), id);
    applyStyle();
    if (m_driver)
        m_driver->request(Character::Kind{savedCharacterID()});
    m_lockerCard.refreshCard(lockerSheet()); // an open sheet now styles the new character
}

CardMaker CharacterStyle::lockerSheet() {
    const QPointer<CharacterStyle> self(this);
    Locker* locker = &m_locker;
    // The character is fixed when the maker is created, not when the sheet is built, so a later
    // switch needs a new maker.
    const Character::Kind kind{savedCharacterID()};
    return CardPresenter::qmlCard(QUrl(QStringLiteral("qrc:/Tavrin/Locker/LockerSheet.qml")),
                                  [locker, kind, self] {
                                      return std::make_unique<LockerView>(*locker, kind, [self] {
                                          if (self)
                                              self->closeLockerCard();
                                      });
                                  });
}

void CharacterStyle::showLockerCard(const QRect& anchor) {
    m_lockerCard.showCard(lockerSheet(), anchor, false);
}

void CharacterStyle::closeLockerCard() {
    m_lockerCard.close();
}
