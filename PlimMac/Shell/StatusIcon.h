#pragma once
// StatusIcon: the status icon in the system tray and its classic menu. The icon is an 18 × 18 ring of 72
// hand-drawn segments, 1.7 wide with round caps and joins, around a filled 3.8-point dot, drawn as a
// one-colour template image: in the colour the tray host asks for, else the palette's text colour. A left
// click opens the menu card under the icon (closed when it is open); with Alt held, and on a right click,
// the classic menu, built anew from the state of the moment each time it opens.
//
// The classic menu's state (`menuState`) is read from the parts the menus show, and is there before the
// icon itself (the stage's Alt-right-click menu uses it too); show() makes the icon, once.
//
// Ownership: made once by the composition root; the parts, the actions and the menu card outlive it; it
// owns the tray icon and its menu. The character driver comes later (setDriver). Threads: main thread
// only; the driver's state is read under its lock.

#include "PlimMac/Shell/StatusMenu.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <memory>

class AvatarSession;
class CharacterDriver;
class ChatWindow;
class ComputerHands;
class LinkHost;
class MenuCard;
class QColor;
class QMenu;
class QPainter;
class QRectF;
class QSystemTrayIcon;
struct CharacterHooks;

class StatusIcon final : public QObject {
    Q_OBJECT
public:
    // What the classic menu reads.
    struct Parts {
        AvatarSession& session;
        ChatWindow& chat;
        ComputerHands& hands;
        LinkHost& link;
        const CharacterHooks& character;
    };

    StatusIcon(Parts parts, const StatusMenu::Actions& actions, MenuCard& card, QObject* parent = nullptr);
    ~StatusIcon() override;

    // The icon drawn in `color` into `rect`; false without an active painter.
    static bool draw(QPainter* painter, const QRectF& rect, const QColor& color);
    static QImage image(const QColor& color, qreal devicePixelRatio = 1.0);

    void setDriver(CharacterDriver* driver);

    // The classic menu's state now (`developer`: Alt is held), and a new menu built from it.
    [[nodiscard]] StatusMenu::State menuState(bool developer) const;
    [[nodiscard]] std::unique_ptr<QMenu> buildMenu(bool developer) const;

    // Makes and shows the tray icon; runs once.
    void show();
    // A left click on the icon: with Alt held the classic menu; otherwise the menu card.
    void clicked(bool alt);
    [[nodiscard]] QSystemTrayIcon* item() const { return m_item.get(); }

private:
    Parts m_parts;
    const StatusMenu::Actions& m_actions;
    MenuCard& m_card;
    CharacterDriver* m_driver = nullptr;
    std::unique_ptr<QMenu> m_menu; // before the icon that shows it, so it is destroyed after it
    std::unique_ptr<QSystemTrayIcon> m_item;
};
