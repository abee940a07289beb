#pragma once
// StageControls: what the user does to the stage and the call from the stage, the rail, the hover bar
// and the menus. The stage's size (kept and saved under "height", the panel resized keeping its
// bottom-right corner), its corner, the camera's framing and the whole-body view; talking, hanging up,
// the microphone and exit; switching the character; and the two things read off the drawn character:
// whether a point hits it and where its open book is on the screen.
//
// Ownership: made once by the composition root over parts that outlive it; the stage panel and the
// character driver come later (attach); until then what would touch them is left out (a size is still
// saved). Threads: main thread only. The driver's state is read and written under its lock.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class AvatarSession;
class CharacterDriver;
class CharacterStyle;
class ChatBook;
class ChatWindow;
class StagePanel;
struct CharacterHooks;

class StageControls final : public QObject {
    Q_OBJECT
public:
    // The height the steps start from when none is saved, and the one "Reset View" goes back to.
    static constexpr double kMediumHeight = 364;

    struct Parts {
        AvatarSession& session;
        ChatWindow& chat;
        ChatBook& book;
        CharacterStyle& style;
        const CharacterHooks& character; // read when each step runs
        std::function<void()> quit;      // exit with no call open
    };

    explicit StageControls(Parts parts, QObject* parent = nullptr);

    // The stage and the character driver it shows; both outlive this object or are detached first.
    void attach(StagePanel* panel, CharacterDriver* driver);

    // Keeps `height` between 180 points and the primary screen's available height − 20 (180…880 without
    // a screen), saves it under "height" and resizes the stage panel to 5/7 of it by it, keeping the
    // panel's bottom-right corner.
    void applyCharacterSize(double height);
    // factor × the saved height (kMediumHeight when none).
    void resizeStage(double factor);
    void stepSmaller(); // 0.85 ×
    void stepLarger();  // 1.18 ×
    // Puts the stage panel at the bottom right of the primary screen's available area (12 from the
    // right, 8 above the bottom); a character showing its whole body walks there instead.
    void moveToCorner();

    // The click on the character: with "typeInstead" on the book opens first; a call starts (typing when
    // "typeInstead" is on) unless one is connecting or live.
    void talk();
    // The double click: hangs up, whatever the phase.
    void hangUp();
    // The microphone: in a live call typing on or off; otherwise a line that says it is only on during a
    // call.
    void toggleMute();
    // Hangs up an open call, else quits.
    void exitTapped();
    // Whether no call is connecting or live.
    [[nodiscard]] bool noCallOpen() const;

    // Saves `id` as the character, applies its style and asks the driver for it.
    void switchCharacter(const QString& id);
    // The next (+1) or previous (−1) available cast member, wrapping around; nothing with fewer than two.
    void swipeCharacter(int step);

    // The framing: the close-up on or off; character and tools framed anew; back to kMediumHeight and
    // framed; the whole body shown or not (saved under "wholeBody"; an errand under way ends).
    void toggleCloseUp();
    void fitView();
    void resetView();
    void flipWholeBody();

    // Whether the point of the stage view (its coordinates) lies on the character as the last frame drew it.
    [[nodiscard]] bool hitsCharacter(QPointF point) const;
    // The character's open book on the screen: its page spread projected through the stage view, or
    // nothing without a character or a stage view.
    [[nodiscard]] std::optional<QRect> bookRectOnScreen() const;

private:
    Parts m_parts;
    QPointer<StagePanel> m_panel;
    CharacterDriver* m_driver = nullptr;
};

// The saved stage height, 0 when none.
double savedStageHeight();
