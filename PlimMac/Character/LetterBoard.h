#pragma once
// LetterBoard: the letter tiles, a small word game the character plays on the screen. A word of up to
// nine letters stands as tiles on a shelf beside the character, with one empty slot at each end; the
// character (BodyLife) walks to a tile, lifts it, carries it in its hand and drops it into a free slot,
// so the agent or the user can rearrange the word. Clicking a tile asks the walker to fetch it
// (`onPick`); clicking a free slot asks it to put the carried tile there (`onSlot`).
//
// The board owns what is drawn: the shelf panel, as wide as its screen and standing on the bottom of its
// visible area, transparent and letting every click through except over a slot (a 30 Hz pointer watch
// switches that, and a press that began over a slot is kept until the button is released), and while a
// tile is carried a small panel that shows it in the hand. The shelf stands just below the character's
// panel. Without a compositing manager both panels are cut to what they draw (Platform/Window/PaintedCut),
// the shelf's free slots and tiles kept whole: a click reaches the shelf only inside its cut. Invariants:
// every tile sits in a different slot, or in the hand (at most one); a slot's dashed outline shows exactly
// while no tile sits in it.
//
// Desk coordinates (ScreenDesk.h); sizes in points. Slot and tile positions are kept in the shelf
// panel's own coordinates (y up from its bottom edge).
// Ownership: owned by the walker; owns its panels (top-level widgets). Threads: main thread only; the
// pointer watch and the drop's slide run on the injected Clock.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Character/ScreenDesk.h"

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LetterBoard {
public:
    LetterBoard(const Desk& desk, Platform::Clock& clock);
    ~LetterBoard();
    LetterBoard(const LetterBoard&) = delete;
    LetterBoard& operator=(const LetterBoard&) = delete;

    // Called when the user clicks a tile that sits in a slot, or a free slot.
    std::function<void(int tile)> onPick;
    std::function<void(int slot)> onSlot;

    // Lays out `letters` (upper-cased and cut by the caller) on `screen`, beside the character's panel
    // `stage`, the tiles' centres at desk height `y`, sized by the character's points per scene unit. A
    // word already out is put away first. A row of tiles that would cover `keepClear` (a desk rectangle:
    // the stage's rail) ends a gap before it on the side away from the character, else starts a gap
    // after it, whichever keeps 24 points from the screen's edges first; it stays where it was when
    // neither does.
    void show(const QString& letters, const DeskScreen& screen, QWidget* stage, double y,
              double pointsPerUnit, const QRectF& keepClear = {});
    // Puts the letters away: both panels go, the tiles and slots are forgotten.
    void hide();

    // The first tile in word order showing `letter` that sits in a slot (exact match).
    [[nodiscard]] std::optional<int> indexOfLetter(const QString& letter) const;
    // The desk position of the slot a tile sits in; nothing while the shelf is not out, for an index out
    // of range or a carried tile.
    [[nodiscard]] std::optional<QPointF> tilePosition(int tile) const;
    [[nodiscard]] bool isSlotFree(int slot) const;
    // The slot's centre on the desk; (0, 0) while the shelf is not out or for an index out of range.
    [[nodiscard]] QPointF slotPosition(int slot) const;
    // An amber border of width 3 (true) or the ink border of width 2.
    void setHighlight(int tile, bool on);
    // Takes a tile out of its slot into the hand.
    void liftTile(int tile);
    // Moves the carried tile 0.45 of the way toward `to` (it trails the hand) and turns it by `angle`
    // radians (counter-clockwise).
    void moveCarried(int tile, QPointF to, double angle);
    // Puts the carried tile into a free slot: it slides there from the hand in 0.22 s (at once when
    // motion is reduced).
    void dropTile(int tile, int slot);

    // What lies under a desk point: a tile (its slot's area, 2 points of tolerance around the tile) or a
    // free slot; the carried tile is never hit.
    struct Hit {
        enum class Kind { tile, slot };
        Kind kind = Kind::tile;
        int index = 0;
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    [[nodiscard]] std::optional<Hit> hitTest(QPointF desk) const;
    // The pointer watch: the shelf takes clicks only where a slot or tile is.
    void watchTick();
    // A click released at a global Qt point: a tile goes to `onPick`, a free slot to `onSlot`.
    void clicked(QPointF global);

    // State.
    [[nodiscard]] bool isOut() const { return m_panel != nullptr; }
    [[nodiscard]] QWidget* panel() const { return m_panel.data(); }
    [[nodiscard]] QWidget* carriedPanel() const { return m_carriedPanel.data(); }
    [[nodiscard]] bool passesClicks() const { return m_passesClicks; }
    QSizeF tile{46, 54};                    // tile width and height, set by every layout
    double gap = 10;                        // space between two slots
    QStringList names;                      // each tile's letter, word order
    std::vector<std::optional<int>> slotOf; // each tile's slot; none while carried
    std::vector<QPointF> slots;             // slot centres, shelf coordinates, left to right
    QPointF carriedAt;                      // the carried tile's centre on the desk

    // How a tile is drawn.
    struct TileLook {
        QPointF centre; // shelf coordinates
        bool hidden = false;
        bool highlighted = false;
    };
    [[nodiscard]] const std::vector<TileLook>& looks() const { return m_looks; }
    [[nodiscard]] const std::vector<bool>& outlineShown() const { return m_outlineShown; }
    [[nodiscard]] double carriedAngle() const { return m_carriedAngle; }
    // Where a tile is drawn now (its slide included).
    [[nodiscard]] QPointF drawnCentre(int tile) const;
    [[nodiscard]] QRectF shelfFrame() const { return m_shelfFrame; }
    [[nodiscard]] double shelfLineY() const { return m_lineY; }
    [[nodiscard]] double shelfLeft() const { return m_x0; }
    [[nodiscard]] double shelfWidth() const { return m_width; }

private:
    struct Slide {
        int tile = -1;
        QPointF from, to;
        Platform::TimePoint start;
        double seconds = 0;
    };

    // The shelf panel's lower-left corner on the desk.
    [[nodiscard]] QPointF origin() const { return {m_shelfFrame.x(), m_shelfFrame.y()}; }
    void slideTick();
    void refreshOutlines();
    void setPassesClicks(bool passes);
    bool reducesMotion() const;
    void repaint();

    const Desk& m_desk;
    Platform::Clock& m_clock;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_carriedPanel;
    QPointer<QWidget> m_stage;
    Platform::ScheduledCall m_watch;
    Platform::ScheduledCall m_slideTicker;
    std::optional<Slide> m_slide;
    std::vector<TileLook> m_looks;
    std::vector<bool> m_outlineShown;
    QRectF m_shelfFrame;
    double m_x0 = 0, m_width = 0, m_lineY = 0;
    double m_carriedAngle = 0;
    bool m_passesClicks = true;
    std::shared_ptr<LetterBoard*> m_self; // the panels' weak way back to the board
};
