#pragma once
// ChatWindow: the chat book, the typed side of the conversation: a floating paper card (no title bar,
// rounded, amber edge) showing the voice call session's transcript as rows, with a one-line message
// field. The user's lines stand on the right in amber bubbles, the character's on the left, the
// program's own notices dimmed and without a bubble, and the council's and the plans' progress as
// rows with voice badges (VoiceChip). The window decides nothing: typed text goes out through `onSend`
// (trimmed, never empty; the line shows once the session publishes it), close requests (the close
// button, Escape) through `onClose`, and each opening through `onOpening`.
//
// Rows follow the transcript incrementally: update() is handed the whole transcript at every change
// and compares ids only. New lines at the end get new rows; when the session has dropped its oldest
// lines (the transcript holds at most 300), the rows of the dropped lines are removed and the others
// kept; anything else (a list that no longer continues the rows, a text size change) rebuilds every row.
//
// Every text shown here is outside text (the agent, the user, advisors, reports): it is shown as plain
// text; where a label mixes styles, each piece is escaped before it goes into the styled label. A long
// word without blanks (an address, a hash) wraps anywhere rather than running past a bubble's edge.
//
// Geometry: frames given to open()/close() and cardFrame() are the card's frame in screen coordinates
// (Qt's, y down); the window is larger by the card's shadow (Glass::cardShadowMargins). The card can
// be moved by dragging its background and resized from its edges, down to 280 × 260.
//
// Opening and closing animate on the injected Clock: open(from, to) grows from `from` (alpha 0.35,
// 0.45 s, draw curve) or fades in at `to` (alpha 0, 0.2 s); then the message field takes the keyboard
// and the rows scroll to the bottom. close(to, completion) shrinks toward `to` (0.32 s, close curve) or
// fades out in place (0.15 s), hides the window and calls the completion (always, also when the window
// has gone by then; at once when it was not open).
//
// Ownership: made once by the shell and kept for the life of the process; owns its panel.
// Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Call/AvatarSession.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;
class ChatPanel;

class ChatWindow final : public QObject {
    Q_OBJECT
public:
    explicit ChatWindow(Platform::Clock& clock = Platform::Clock::shared(), QObject* parent = nullptr);
    ~ChatWindow() override;

    // The text width of the narrowest bubble; a run of text without blanks wider than this wraps
    // anywhere.
    static constexpr int kNarrowestText = 240;
    // `text` with a zero width space between the characters of every run without blanks that is wider
    // than `width` in `font`, so that a label may break it anywhere; other runs are kept as they are.
    // The labels' copies leave the spaces out again.
    [[nodiscard]] static QString breakAnywhere(const QString& text, const QFont& font, int width);

    // ---- Set by the shell -------------------------------------------------------------------------
    std::function<void(const QString&)> onSend; // the trimmed, non-empty typed text
    std::function<void()> onClose;              // the close button or Escape
    std::function<void()> onOpening;            // open() was called: the book takes its place now

    // ---- Content ----------------------------------------------------------------------------------
    // Shows exactly these lines (see above), then scrolls to the bottom.
    void update(const QList<AvatarSession::Line>& lines);
    // Removes every row and shows the current lines anew; a chosen answer's ring is drawn without
    // animation.
    void rebuild();
    [[nodiscard]] bool largerText() const { return m_largerText; }
    // Base text size 18 instead of 14, bubbles up to 300 wide instead of 270, badges 26/20 instead of
    // 22/16. A change rebuilds the rows.
    void setLargerText(bool larger);
    // The header text ("Chat with " and the character's name); the character's rows take its name from it.
    void setHeading(const QString& text);
    // Puts `draft` into the message field, gives the field the keyboard and the caret after its end.
    void prefill(const QString& draft);

    // ---- Showing ----------------------------------------------------------------------------------
    [[nodiscard]] bool isOpen() const { return m_isOpen; }
    void open(std::optional<QRect> from, QRect to);
    void close(std::optional<QRect> to, std::function<void()> completion);
    [[nodiscard]] QRect cardFrame() const;

    // ---- Actions (the controls call these) ----------------------------------------------------------
    void sendTapped();
    void closeTapped();

    // ---- Parts, for the shell and tests --------------------------------------------------------------
    [[nodiscard]] QWidget* panel() const;
    [[nodiscard]] QLabel* heading() const { return m_heading; }
    [[nodiscard]] QLineEdit* input() const { return m_input; }
    [[nodiscard]] QToolButton* sendButton() const { return m_send; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QScrollArea* scroll() const { return m_scroll; }
    [[nodiscard]] const QList<QUuid>& shown() const { return m_shown; }
    [[nodiscard]] const std::vector<QWidget*>& rows() const { return m_rows; }
    [[nodiscard]] int baseSize() const { return m_largerText ? 18 : 14; }
    // Scrolls the rows to their end (after laying them out now).
    void scrollToBottom();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void fitDocument();
    QWidget* makeRow(const AvatarSession::Line& line);
    QWidget* makeCouncilRow(const AvatarSession::Line& line);
    void appendRow(const AvatarSession::Line& line);
    void removeRow(std::size_t index);
    void send();
    void finishClose();
    void animate(Platform::Duration duration, bool closing, QRect from, QRect to, double alphaFrom,
                 double alphaTo, std::function<void()> done);

    Platform::Clock& m_clock;
    std::unique_ptr<ChatPanel> m_panel;
    QWidget* m_document = nullptr;
    QVBoxLayout* m_lines = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_heading = nullptr;
    QLineEdit* m_input = nullptr;
    QToolButton* m_send = nullptr;
    QToolButton* m_close = nullptr;

    bool m_isOpen = false;
    bool m_rebuilding = false;
    bool m_largerText = false;
    QList<QUuid> m_shown;
    std::vector<QWidget*> m_rows; // children of m_document, in the order of m_shown
    QList<AvatarSession::Line> m_current;
    Platform::ScheduledCall m_animation;
    std::function<void()> m_pendingClose; // the completion of a close still animating
};
