#pragma once
// LockerView: the style locker sheet ("Make it yours"), the card in which the user styles one character:
// its name, its voice, the pieces it wears and its aura. This is the sheet's model; LockerSheet.qml
// draws it (CardPresenter: pass the model as the card's `model`).
//
// Every edit takes effect at once: it changes the character's entry in the Locker and persists the whole
// record; there is no save or cancel step. The sheet then redraws itself from the record (on the next
// turn of the event loop, after the locker's change is assigned): it is never rebuilt for its own edits,
// so the name field keeps its text, its caret and its focus while the user types.
//
// Name: the field starts with the saved name as saved ("" without one) and is the user's alone from then
// on; each change of its text saves the text trimmed and cut to 30 user-perceived characters, or no name
// when nothing is left (the character is then called by its stock title). Voice: a tap chooses the row;
// there is no way back to "no voice". Wearing (absent for a robot, or an id the cast does not have): one
// group per slot (the wrist group only when the member can wear wrist pieces), a tap puts a piece on in
// its own slot, replacing that slot's piece, and a tap on the worn piece takes it off.
// Aura: a tap chooses the colour.
//
// QML-facing state (each list a list of maps, for a Repeater): see the properties below.
//
// Ownership: made by the shell (or a test) for one showing of the sheet; the locker outlives it.
// Threads: main thread only.

#include "Platform/Published/Published.h"
#include "PlimMac/Character/Character.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>

class Locker;

class LockerView final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString stockTitle READ stockTitle CONSTANT)    // the member's title
    Q_PROPERTY(QString startName READ startName CONSTANT)      // the name field's first text
    Q_PROPERTY(bool showsWearing READ showsWearing CONSTANT)   // not a robot
    Q_PROPERTY(QVariantList voices READ voices NOTIFY changed) // {id, title, note, chosen}
    Q_PROPERTY(
        QVariantList groups READ groups NOTIFY changed) // {slot, title, pieces: [{id, title, line, worn}]}
    Q_PROPERTY(QVariantList auras READ auras NOTIFY changed) // {id, title, color, chosen}
public:
    LockerView(Locker& locker, Character::Kind kind, std::function<void()> onClose,
               QObject* parent = nullptr);
    ~LockerView() override;

    [[nodiscard]] QString kind() const { return m_kind.rawValue; }
    [[nodiscard]] QString stockTitle() const;
    [[nodiscard]] QString startName() const { return m_startName; }
    [[nodiscard]] bool showsWearing() const;
    [[nodiscard]] QVariantList voices() const;
    [[nodiscard]] QVariantList groups() const;
    [[nodiscard]] QVariantList auras() const;

    // The edits. Each puts the changed style into the locker, which persists the record.
    Q_INVOKABLE void saveName(const QString& text);
    Q_INVOKABLE void chooseVoice(const QString& id);
    // Puts the piece on in its own slot, or takes it off when it is worn; an id the catalogue does not
    // have changes nothing.
    Q_INVOKABLE void toggleWear(const QString& id);
    Q_INVOKABLE void chooseAura(const QString& id);
    // The Close button.
    Q_INVOKABLE void close();

    // The saved name for a field's text: trimmed, at most 30 user-perceived characters; nothing when
    // nothing is left.
    static std::optional<QString> nameToSave(const QString& text);
    // The wearing groups' titles by slot ("Jewellery", "Eyewear", "Headwear", "Pins", "Watches and wrist").
    static QString groupTitle(const QString& slot);

Q_SIGNALS:
    void changed();

private:
    template <class Edit> void edit(Edit&& change);

    Locker& m_locker;
    const Character::Kind m_kind;
    std::function<void()> m_onClose;
    QString m_startName;
    Platform::Subscription m_subscription;
};
