#pragma once
// CharacterStyle: the shell's side of the style locker and the character switch. It applies the current
// character's style (the aura colour and the worn pieces to the character driver, the display name and
// the voice to the voice call session, so every call uses them), switches the character (saving the
// choice and asking the driver for the new one), and shows the customize card ("Make it yours") for the
// current character.
//
// The style is applied when the driver arrives (launch), at every switch, and after each change of the
// locker (on the next turn of the event loop, once the change is assigned). The open customize card is
// not rebuilt for the locker's changes: its sheet follows the locker by itself, so what the user types
// stays as typed. A switch, or opening the card again, makes a fresh sheet for the character of that
// moment.
//
// Worn pieces go to the driver only while it shows the current character; a character being built for
// a switch takes them from the driver's `wearFor`, which this object provides.
//
// Ownership: made once by the composition root; the locker and the session outlive it; the driver is
// not owned. It owns the customize card's panel. Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "Platform/Published/Published.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Panels/GlassPanel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class AvatarSession;
class Locker;

class CharacterStyle final : public QObject {
    Q_OBJECT
public:
    CharacterStyle(Locker& locker, AvatarSession& session, Platform::Clock& clock = Platform::Clock::shared(),
                   QObject* parent = nullptr);
    ~CharacterStyle() override;

    // The driver, once it exists; installs its wearables provider and applies the style.
    void setDriver(CharacterDriver* driver);
    [[nodiscard]] CharacterDriver* driver() const { return m_driver; }

    // The current character's aura and worn pieces to the driver, its name and voice to the session.
    void applyStyle();
    // Saves `id` as the current character, applies its style and asks the driver for it (a build only
    // when it differs from the character last asked for); an open customize card gets a sheet for it.
    void switchCharacter(const QString& id);

    // Opens the customize card beside `anchor` (the stage's frame) with a fresh sheet for the current
    // character; its Close button closes it.
    void showLockerCard(const QRect& anchor);
    void closeLockerCard();
    [[nodiscard]] GlassPanel& lockerCard() { return m_lockerCard; }

    // The pieces `kind` wears, from the locker.
    [[nodiscard]] QStringList wornIDs(const Character::Kind& kind) const;

private:
    // A fresh sheet for the current character; its Close button closes the card.
    [[nodiscard]] CardMaker lockerSheet();

    Locker& m_locker;
    AvatarSession& m_session;
    QPointer<CharacterDriver> m_driver;
    GlassPanel m_lockerCard;
    Platform::Subscription m_lockerChanges;
};
