#pragma once
// HerMenuView: the menu card's model, drawn by HerMenuCard.qml (CardPresenter: pass it as the card's
// `model`). It shows one HerMenuState, fixed for its life, and turns every press into exactly one
// HerMenuAction handed to `onAction`; it changes nothing itself. The shell performs the action and, for
// the actions that keep the card open, gives the card a new view over a new state.
//
// The set-up notice is the exception: it follows the onboarding model live (`setup`), and its entry and
// the "Set Up…" entry reopen set-up directly instead of sending an action. The card's appearance asks the
// onboarding model to look at the permissions again (`appeared`).
//
// QML-facing lists (lists of maps, for Repeaters): cast {id, title, current}; inHand {id, title, symbol,
// held}; tools {id, title, symbol}; switches {id, title, symbol, on}; sizes {label, active}.
//
// Ownership: one per showing of the card, owned by the card's view. Threads: main thread only.

#include "PlimMac/Panels/HerMenuState.h"

#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

// The onboarding model as the menu card uses it. Every member may be empty (no notice, entries that do
// nothing).
struct MenuSetup {
    std::function<std::optional<QString>()> offSummary; // "Microphone is off", …; nothing when all is on
    std::function<void()> reopen;                       // opens set-up again
    std::function<void()> refresh;                      // looks at the permissions again
    // Calls `changed` (in `context`) whenever the model's notice may have changed.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> observe;
};

class HerMenuView final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(QString cause READ cause CONSTANT) // "" unless the call failed
    Q_PROPERTY(bool live READ live CONSTANT)
    Q_PROPERTY(bool connecting READ connecting CONSTANT)
    Q_PROPERTY(QString current READ current CONSTANT)
    Q_PROPERTY(QVariantList cast READ cast CONSTANT)
    Q_PROPERTY(QVariantList inHand READ inHand CONSTANT)
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(QVariantList switches READ switches CONSTANT)
    Q_PROPERTY(QVariantList sizes READ sizes CONSTANT)
    Q_PROPERTY(bool closeUp READ closeUp CONSTANT)
    Q_PROPERTY(QStringList notes READ notes CONSTANT)
    Q_PROPERTY(bool canPairPhone READ canPairPhone CONSTANT)
    Q_PROPERTY(bool canMoveAndQuit READ canMoveAndQuit CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)
    Q_PROPERTY(QString setupNotice READ setupNotice NOTIFY setupChanged) // "" when there is none
public:
    HerMenuView(HerMenuState state, std::function<void(const HerMenuAction&)> onAction, MenuSetup setup,
                QObject* parent = nullptr);
    ~HerMenuView() override;

    [[nodiscard]] QString name() const { return m_state.name; }
    [[nodiscard]] QString status() const { return m_state.status; }
    [[nodiscard]] QString cause() const { return m_state.cause; }
    [[nodiscard]] bool live() const { return m_state.live; }
    [[nodiscard]] bool connecting() const { return m_state.connecting; }
    [[nodiscard]] QString current() const { return m_state.current; }
    [[nodiscard]] QVariantList cast() const;
    [[nodiscard]] QVariantList inHand() const;
    [[nodiscard]] QVariantList tools() const;
    [[nodiscard]] QVariantList switches() const;
    [[nodiscard]] QVariantList sizes() const;
    [[nodiscard]] bool closeUp() const { return m_state.closeUp; }
    [[nodiscard]] QStringList notes() const { return m_state.notes; }
    [[nodiscard]] bool canPairPhone() const { return m_state.canPairPhone; }
    [[nodiscard]] bool canMoveAndQuit() const { return m_state.canMoveAndQuit; }
    [[nodiscard]] bool reduceMotion() const { return m_state.reduceMotion; }
    [[nodiscard]] QString setupNotice() const;

    // The presses: each sends one action.
    Q_INVOKABLE void talk();
    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void chat();
    Q_INVOKABLE void customize();
    Q_INVOKABLE void pick(const QString& id);
    Q_INVOKABLE void hold(const QString& id);
    Q_INVOKABLE void tool(const QString& id);
    Q_INVOKABLE void toggle(const QString& id);
    Q_INVOKABLE void size(int index);
    Q_INVOKABLE void view(const QString& framing);
    Q_INVOKABLE void pairPhone();
    Q_INVOKABLE void moveToCorner();
    Q_INVOKABLE void quit();
    // The set-up notice's row and "Set Up…".
    Q_INVOKABLE void reopenSetup();
    // The card came on screen.
    Q_INVOKABLE void appeared();

Q_SIGNALS:
    void setupChanged();

private:
    void send(HerMenuAction action);

    const HerMenuState m_state;
    std::function<void(const HerMenuAction&)> m_onAction;
    MenuSetup m_setup;
};
