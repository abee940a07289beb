#pragma once
// Card panels: the floating windows in which the shell shows one glass card (the menu card, the style
// locker sheet, the work board) beside the character or under the status icon.
//
// `GlassPanel` owns one card's window (a `CardPanel`, made at the first showCard and kept for every
// later opening), opens it next to an anchor rectangle, keeps it on screen, and closes it on Escape or
// on any mouse press outside it: in another program, on the desktop, or in another window of ours (the
// stage, the chat book). The press still reaches what was pressed; a press inside the card does not
// close it. The card takes the keyboard when it opens (typing, Escape), and draws nothing of its own:
// the card's content paints its glass.
//
// Placement (screen coordinates, Qt's y down; `anchor` is the stage panel's frame or the status icon's):
// the visible area (without panels and docks) of the first screen the anchor touches, else the primary
// screen, else 1440 × 900 at the origin; the card's maker gets that height − 16 as the largest height of
// its whole view (the card with the room around it). Under the anchor: centred on it, its top 6 below the
// anchor's bottom. Beside it: 8 to its left, its bottom 6 above the anchor's bottom; when that leaves
// less than 8 to the visible left edge, 8 to its right. Then the card is kept 8 inside the visible area
// on each axis, and further in where the room around it is wider, so that the whole window lies inside
// the visible area; when it is larger than the room, the right and top margins hold. A card under the
// anchor that would cover `keepClear` (the stage, when the card opens under the status icon) moves
// 8 to its left, or 8 to its right when the left has no room; when neither side has, it stays.
//
// A content view may carry transparent room around the card for its shadow (`CardView::margins`): the
// placement applies to the card itself, the window is larger by that room. The room stays see-through
// under a compositing manager. Without one (Platform/Window/Compositor) a translucent window's clear
// pixels show black, so the window is cut to the card's rounded shape (`CardView::cornerRadius`) and the
// shadow is not seen; the cut follows the compositor as it comes and goes.
//
// A closed card's window and content stay for kReleaseAfter on the injected clock, so a card reopened
// soon shows at once; then both are destroyed (the window's graphics context, its scene graph and the
// card's QML with it) and `released` is emitted. Every showCard makes the content anew from its maker,
// so a reopened card shows the same state either way; only a released window is made again.
//
// Making a card: see CardPresenter.h (QML cards) or return any widget from a CardMaker.
// Ownership: the shell keeps one GlassPanel per card for the life of the process; the GlassPanel owns
// its window and the current content. Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "Platform/Window/MouseDownMonitor.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// One card's content as a maker returns it.
struct CardView {
    std::unique_ptr<QWidget> view; // the content; the panel takes it
    QSize size;                    // the card's size (without `margins`)
    QMargins margins;              // transparent room around the card inside `view` (its shadow)
    int cornerRadius = 26;         // the card's corners (the window's shape without a compositor)
};
// Makes a card's content for a largest allowed height of its view (the card and its margins). Never fails.
using CardMaker = std::function<CardView(int maxHeight)>;

// The card's window: borderless, floating above other windows on every workspace, out of the taskbar;
// Escape asks to close.
class CardPanel final : public QWidget {
    Q_OBJECT
public:
    CardPanel();
    std::function<void()> onEscape;

    // Replaces the content; `margins` is the room around the card inside it, `cornerRadius` the card's.
    void setContent(std::unique_ptr<QWidget> view, QMargins margins, int cornerRadius = 0);
    [[nodiscard]] QWidget* content() const { return m_content.get(); }
    [[nodiscard]] QMargins margins() const { return m_margins; }
    [[nodiscard]] int cornerRadius() const { return m_cornerRadius; }
    // The card's frame on the screen (the window less the content's margins).
    [[nodiscard]] QRect cardGeometry() const { return geometry().marginsRemoved(m_margins); }
    void setCardGeometry(const QRect& card) { setGeometry(card.marginsAdded(m_margins)); }
    // Cuts the window to the card's rounded shape (true) or shows all of it (false).
    void setCutToCard(bool cut);
    [[nodiscard]] bool cutToCard() const { return m_cut; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyCut();

    std::unique_ptr<QWidget> m_content;
    QMargins m_margins;
    int m_cornerRadius = 0;
    bool m_cut = false;
};

class GlassPanel final : public QObject {
    Q_OBJECT
public:
    // How long a closed card's window is kept before it is destroyed.
    static constexpr std::chrono::seconds kReleaseAfter{30};

    explicit GlassPanel(QObject* parent = nullptr, Platform::Clock& clock = Platform::Clock::shared());
    ~GlassPanel() override;

    // Called at the end of every close() that finds the card open.
    std::function<void()> onClose;

    // Opens the card, or re-opens an open one with new content, place and monitors.
    void showCard(const CardMaker& maker, const QRect& anchor, bool under, const QRect& keepClear = {});
    // Replaces an open card's content; the card keeps its left and top edges (the top at most 8 under
    // the visible top) and grows or shrinks downward, rising only as far as it must to stay inside the
    // visible area. Does nothing while closed.
    void refreshCard(const CardMaker& maker);
    // Closes an open card: the monitors go, the window hides (kept for kReleaseAfter), onClose runs.
    // Safe to call at any time.
    void close();
    // (Re)installs the outside-press monitors: a global one and a local one, never more.
    void watchOutsideClicks();
    // Closes `panel` if it still exists: the Escape key's and the monitors' handler.
    static void closeIfAlive(const QPointer<GlassPanel>& panel);

    [[nodiscard]] bool isOpen() const { return m_isOpen; }
    // The card's window: nothing before the first showCard and once a closed card's window is released.
    [[nodiscard]] CardPanel* panel() const { return m_panel.get(); }
    // The frames (Qt's global coordinates, the cards less their room) of every card open now, in the
    // order they opened: what the walking character keeps out from behind.
    [[nodiscard]] static std::vector<QRect> openCardFrames();
    [[nodiscard]] std::size_t monitorCount() const { return m_monitors.size(); }

    // The rules above, for tests and for the shell's own placements.
    static QRect visibleFrame(const QRect& anchor);
    // `room`: the margins of the card's view, which must lie inside `visible` too.
    static QRect placement(QSize card, const QRect& anchor, bool under, const QRect& visible,
                           QMargins room = {}, const QRect& keepClear = {});

Q_SIGNALS:
    // A closed card's window and content were destroyed: what they held is free now.
    void released();

private:
    void release();

    Platform::Clock& m_clock;
    Platform::ScheduledCall m_release;
    std::unique_ptr<CardPanel> m_panel;
    std::vector<std::unique_ptr<Platform::MouseDownMonitor>> m_monitors;
    bool m_isOpen = false;
};
