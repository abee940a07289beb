// The chat book's window without a display: rows, sending, text sizes, opening and closing on the clock.

#include "PlimMac/Panels/ChatWindow.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Panels/VoiceChip.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QTextLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Line = AvatarSession::Line;
using Who = AvatarSession::Line::Who;
using Thought = AvatarSession::Line::Thought;

namespace {

// Gives the line a fresh random id on every call, so two lines with equal text still count as two
// lines. A test that means the same line again must keep the Line itself.
Line line(Who who, const QString& text) {
    return {QUuid::createUuid(), who, text};
}
Who mind(Thought::Kind kind, const QString& name = {}) {
    return Who::mind({kind, name});
}
QList<Line> numbered(int count, int from = 0) {
    QList<Line> lines;
    for (int i = from; i < from + count; ++i)
        lines << line(Who::assistant(), QStringLiteral("line %1").arg(i));
    return lines;
}
// Every label of a row, with its text format and text.
QList<QLabel*> labels(QWidget* row) {
    return row->findChildren<QLabel*>();
}
// Null when the row has no badge. The council test relies on that for headings; other callers
// dereference the result directly and so need a row of a kind that has one.
VoiceChip* chip(QWidget* row) {
    return row->findChild<VoiceChip*>();
}

class ChatWindowTest : public ::testing::Test {
protected:
    // This setting lives in the process-wide store, so a value left by another test would
    // otherwise reach the checks of drawing and fading here.
    void SetUp() override { Platform::Defaults::standard().remove(QStringLiteral("reduceMotion")); }
    // Declared before the window, which is built from it and is destroyed first.
    Platform::ManualClock clock;
    ChatWindow chat{clock};
};

} // namespace

TEST_F(ChatWindowTest, SendsTheTrimmedTextFromReturnAndTheButtonAndNothingBlank) {
    QStringList sent;
    chat.onSend = [&](const QString& text) { sent << text; };
    // Blanks are cut at both ends, the line break included, so "hello" alone goes out.
    chat.input()->setText(QStringLiteral("  hello \n"));
    chat.sendTapped();
    EXPECT_EQ(sent, QStringList{QStringLiteral("hello")});
    EXPECT_EQ(chat.input()->text(), QString());

    chat.input()->setText(QStringLiteral("again"));
    chat.sendButton()->click();
    Q_EMIT chat.input()->returnPressed(); // the field is empty by now: nothing more
    EXPECT_EQ(sent, (QStringList{QStringLiteral("hello"), QStringLiteral("again")}));

    chat.input()->setText(QStringLiteral(" \t \n"));
    chat.sendTapped();
    // The count is still 2, so the blank text did not reach the callback.
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(chat.input()->text(), QStringLiteral(" \t \n")) << "a blank text stays in the field";
}

TEST_F(ChatWindowTest, NewLinesAppendRowsAndTheSameLinesAddNone) {
    // Kept in a variable because the second and third updates must carry the same ids.
    const QList<Line> first = numbered(3);
    chat.update(first);
    ASSERT_EQ(chat.rows().size(), 3u);
    const std::vector<QWidget*> before = chat.rows();
    chat.update(first);
    // Compares widget pointers, so rows replaced by equal-looking ones would fail too.
    EXPECT_EQ(chat.rows(), before);
    chat.update(first + numbered(2, 3));
    ASSERT_EQ(chat.rows().size(), 5u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), chat.rows().begin())) << "earlier rows are kept";
}

// One line goes at the front and one comes at the end, so the size stays 300 and cannot reveal the
// change. Old rows 1 to 299 must now be rows 0 to 298.
TEST_F(ChatWindowTest, AFullTranscriptThatDropsItsOldestLineKeepsTheOtherRows) {
    QList<Line> lines = numbered(300);
    chat.update(lines);
    const std::vector<QWidget*> before = chat.rows();
    lines.removeFirst();
    lines << line(Who::person(), QStringLiteral("new"));
    chat.update(lines);
    ASSERT_EQ(chat.rows().size(), 300u);
    EXPECT_TRUE(std::equal(before.begin() + 1, before.end(), chat.rows().begin()))
        << "the 299 kept lines keep their rows";
    // The ids follow the same shift: the first shown id is that of the former second line.
    EXPECT_EQ(chat.shown().first(), lines.first().id);
    EXPECT_EQ(chat.shown().last(), lines.last().id);
}

TEST_F(ChatWindowTest, ListsThatNoLongerContinueTheRowsRebuildThem) {
    struct Case {
        const char* what;
        std::function<QList<Line>(const QList<Line>&)> change;
    };
    // Losing lines at the end, unlike losing them at the front, is no continuation: of ids a b c d
    // the first case leaves a b. The second leaves a x c d, where the neighbours match but the
    // order is broken.
    const std::vector<Case> cases{
        {"fewer lines", [](const QList<Line>& l) { return l.mid(0, 2); }},
        {"a line replaced in the middle",
         [](QList<Line> l) {
             l[1] = line(Who::person(), QStringLiteral("other"));
             return l;
         }},
        {"a wholly new list", [](const QList<Line>&) { return numbered(4, 10); }},
        {"an empty list", [](const QList<Line>&) { return QList<Line>(); }},
    };
    for (const Case& c : cases) {
        // New ids in every round, so the rows of the round before are not continued by this list
        // and each case starts from four rows of its own.
        const QList<Line> start = numbered(4);
        chat.update(start);
        // Becomes null when the widget is destroyed. It is read right after update() with no turn
        // of the event loop, so the old rows must be gone by the time update() returns.
        const QPointer<QWidget> firstRow = chat.rows().front();
        const QList<Line> next = c.change(start);
        chat.update(next);
        ASSERT_EQ(chat.rows().size(), static_cast<std::size_t>(next.size())) << c.what;
        EXPECT_TRUE(firstRow.isNull()) << c.what << ": the rows were made anew";
        QList<QUuid> ids;
        for (const Line& l : next)
            ids << l.id;
        EXPECT_EQ(chat.shown(), ids) << c.what;
    }
}

// A word without blanks wider than any bubble (a hash, an address, base64) wraps anywhere and stays
// whole to read and to copy; ordinary words keep wrapping between words.
TEST_F(ChatWindowTest, ALongUnbrokenWordWrapsInsideItsBubbleAndCopiesWhole) {
    const QString hash = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    const QString address = QStringLiteral("https://example.org/a/very/long/path/that/never/ends/") +
                            QString(40, QLatin1Char('x')) + QStringLiteral("?q=1");
    const QString words = QStringLiteral("an ordinary sentence with words that fit easily on a line");
    // Row 0 has the long word inside a sentence, row 1 is nothing but a long word, and row 2 is
    // the control that must stay as it is.
    chat.update({line(Who::person(), QStringLiteral("Is it ") + hash + QStringLiteral(" ?")),
                 line(Who::assistant(), address), line(Who::computer(), words)});
    for (std::size_t row = 0; row < chat.rows().size(); ++row) {
        SCOPED_TRACE(row);
        // value(0) gives null for a row without labels, which the assertion reports instead of
        // crashing on the next line.
        QLabel* label = labels(chat.rows()[row]).value(0);
        ASSERT_NE(label, nullptr);
        const QFontMetrics metrics(label->font());
        // Laid out at the narrowest bubble's width, no line is wider than that width.
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        // This mode breaks at word boundaries and would let an unbroken word run past the width.
        // The label's own text must therefore offer the places to break.
        option.setWrapMode(QTextOption::WordWrap); // what a word-wrapping label uses
        layout.setTextOption(option);
        layout.beginLayout();
        // createLine() returns an invalid line once the text is used up. The width has to be set
        // before the next line is created, since it decides where that one starts.
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
            l.setLineWidth(ChatWindow::kNarrowestText);
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i)
            EXPECT_LE(layout.lineAt(i).naturalTextWidth(), ChatWindow::kNarrowestText) << "line " << i;
        // Copying everything gives the text as it came, without the breaks.
        label->setSelection(0, static_cast<int>(label->text().size()));
        // Sent straight to the label, so the copy happens at once and needs neither focus nor a
        // visible window.
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(label, &copy);
        // text() returns a copy, and taking U+200B, the zero-width space, out of it must not
        // shorten it. Equal sizes mean that no such break reached the clipboard.
        EXPECT_EQ(QGuiApplication::clipboard()->text().remove(QChar(0x200B)).size(),
                  QGuiApplication::clipboard()->text().size());
    }
    EXPECT_EQ(labels(chat.rows()[2]).value(0)->text(), words) << "ordinary words are left alone";
    QLabel* first = labels(chat.rows()[0]).value(0);
    // The length comes from the label, not from the original text, because break characters inside
    // the label make its text longer.
    first->setSelection(0, static_cast<int>(first->text().size()));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(first, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Is it ") + hash + QStringLiteral(" ?"));
    // The accessible name is held to the original too, so a screen reader gets the word without
    // breaks.
    EXPECT_EQ(first->accessibleName(), QStringLiteral("You: Is it ") + hash + QStringLiteral(" ?"));
}

// The assistant is named by the "Ava" that ends the heading, while the other two speakers have
// fixed names. The computer's text holds markup to show that it is passed on as typed.
TEST_F(ChatWindowTest, SpeakerRowsShowPlainTextWithTheirNamesForAccessibility) {
    chat.setHeading(QStringLiteral("Chat with Ava"));
    chat.update({line(Who::assistant(), QStringLiteral("Hi")), line(Who::person(), QStringLiteral("Yes")),
                 line(Who::computer(), QStringLiteral("<b>Task</b> done"))});
    const auto text = [&](std::size_t row) { return labels(chat.rows()[row]).value(0); };
    EXPECT_EQ(text(0)->text(), QStringLiteral("Hi"));
    EXPECT_EQ(text(0)->accessibleName(), QStringLiteral("Ava: Hi"));
    EXPECT_EQ(text(1)->accessibleName(), QStringLiteral("You: Yes"));
    EXPECT_EQ(text(2)->accessibleName(), QStringLiteral("Computer: <b>Task</b> done"));
    // With Qt's automatic format the "<b>" of the third row would be taken as HTML and vanish from
    // view.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(text(i)->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(2)->font().pixelSize(), 12) << "a computer line is 2 smaller";
    EXPECT_EQ(text(0)->font().pixelSize(), 14);
}

// Goes through the five kinds of council line with a name and a text that both hold HTML
// characters. Headings and steps leave the name out of the spoken text; answers and remarks
// include it. Answers have the larger badge, remarks and steps the smaller one, headings none.
TEST_F(ChatWindowTest, CouncilRowsCarryBadgesLabelsAndEscapedStyledText) {
    struct Case {
        Thought::Kind kind;
        int badge;              // 0: none
        const char* accessible; // for name N = "Ann <i>", text T = "x & y"
    };
    const std::vector<Case> cases{
        {Thought::Kind::heading, 0, "Council: x & y"},
        {Thought::Kind::answer, 22, "Ann <i>, in the council, answers: x & y"},
        {Thought::Kind::chosen, 22, "The council's answer, from Ann <i>: x & y"},
        {Thought::Kind::remark, 16, "Ann <i>, in the council: x & y"},
        {Thought::Kind::step, 16, "Plan: x & y"},
    };
    for (const Case& c : cases) {
        chat.update({line(mind(c.kind, QStringLiteral("Ann <i>")), QStringLiteral("x & y"))});
        QWidget* row = chat.rows().front();
        // Some rows carry the accessible name themselves and others leave it to their first label,
        // so the row is asked first.
        const QString accessible =
            row->accessibleName().isEmpty() ? labels(row).value(0)->accessibleName() : row->accessibleName();
        EXPECT_EQ(accessible, QString::fromUtf8(c.accessible));
        // A missing chip counts as 0, which is how the table writes "no badge".
        EXPECT_EQ(chip(row) ? chip(row)->diameter() : 0, c.badge);
        for (QLabel* label : labels(row)) {
            // A rich text label must hold the name in escaped form, "Ann &lt;i&gt;"; a raw "<i>"
            // would turn the rest italic. Plain labels need no escaping, so just their format is
            // checked.
            if (label->textFormat() == Qt::RichText) {
                EXPECT_TRUE(label->text().contains(QStringLiteral("Ann &lt;i&gt;")))
                    << label->text().toStdString();
                EXPECT_FALSE(label->text().contains(QStringLiteral("<i>")));
            } else {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        }
        // Empties the window so that the next kind is again added to no rows.
        chat.update({});
    }
}

// The size is changed with rows already present, which makes them anew. Chips grow from 22 to 26
// and from 16 to 20.
TEST_F(ChatWindowTest, LargerTextRebuildsOnceWithLargerSizesAndTheChosenRingStill) {
    chat.update({line(Who::person(), QStringLiteral("hi")),
                 line(mind(Thought::Kind::chosen, QStringLiteral("Ann")), QStringLiteral("yes")),
                 line(mind(Thought::Kind::step, QStringLiteral("1")), QStringLiteral("do"))});
    EXPECT_TRUE(chip(chat.rows()[1])->isBoiling()) << "a new chosen answer draws itself in";
    const QPointer<QWidget> before = chat.rows().front();
    chat.setLargerText(true);
    EXPECT_TRUE(before.isNull()) << "rebuilt";
    EXPECT_EQ(labels(chat.rows()[0]).value(0)->font().pixelSize(), 18);
    EXPECT_EQ(chip(chat.rows()[1])->diameter(), 26);
    EXPECT_EQ(chip(chat.rows()[2])->diameter(), 20);
    // Checked together with the next line: the ring has to exist, so that "not boiling" cannot
    // just mean that there is none.
    EXPECT_NE(chip(chat.rows()[1])->ring(), nullptr);
    EXPECT_FALSE(chip(chat.rows()[1])->isBoiling()) << "rebuilt rows draw the ring still";
    // Watches the rebuilt row, which has to outlive the second call with the same value.
    const QPointer<QWidget> rebuilt = chat.rows().front();
    chat.setLargerText(true);
    EXPECT_FALSE(rebuilt.isNull()) << "the same size again changes nothing";
}

// The window reports the wish and leaves the closing to onClose. The key goes to the panel itself,
// not to the text field.
TEST_F(ChatWindowTest, EscapeAndTheCloseButtonAskToClose) {
    int closes = 0;
    chat.onClose = [&] { ++closes; };
    chat.closeButton()->click();
    QTest::keyClick(chat.panel(), Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
}

TEST_F(ChatWindowTest, OpensAndClosesOnTheClock) {
    const QRect target(300, 100, 360, 460);
    // Without a starting rectangle the card is at its target at once and just fades in; after 0.21
    // s it is fully opaque.
    chat.open(std::nullopt, target);
    EXPECT_TRUE(chat.isOpen());
    EXPECT_EQ(chat.cardFrame(), target);
    EXPECT_DOUBLE_EQ(chat.panel()->windowOpacity(), 0.0);
    clock.advanceSeconds(0.21);
    EXPECT_DOUBLE_EQ(chat.panel()->windowOpacity(), 1.0);

    const QRect book(900, 700, 40, 30);
    int completions = 0;
    chat.close(book, [&] { ++completions; });
    // Closed as far as callers can tell, although the panel stays visible until the animation
    // ends.
    EXPECT_FALSE(chat.isOpen());
    clock.advanceSeconds(0.2);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(chat.panel()->isVisible());
    // Now 0.35 s after close(): the callback has run once, the panel is hidden and the card rests
    // on the book's rectangle.
    clock.advanceSeconds(0.15);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(chat.panel()->isVisible());
    EXPECT_EQ(chat.cardFrame(), book);

    // Runs the callback inside the call, without the clock moving, so a caller waiting for it is
    // not left hanging.
    chat.close(std::nullopt, [&] { ++completions; });
    EXPECT_EQ(completions, 2) << "closing a closed window completes at once";

    // With a starting rectangle the card begins there, partly opaque, and grows to the target.
    chat.open(book, target);
    EXPECT_EQ(chat.cardFrame(), book);
    EXPECT_NEAR(chat.panel()->windowOpacity(), 0.35, 0.01);
    clock.advanceSeconds(0.3);
    EXPECT_NE(chat.cardFrame(), target) << "growing from the book takes 0.45 s";
    // 0.3 + 0.2 = 0.5 s, past the 0.45 s of growing, and the frame must match the target exactly.
    clock.advanceSeconds(0.2);
    EXPECT_EQ(chat.cardFrame(), target);
}

TEST_F(ChatWindowTest, APrefilledDraftHasTheCaretAtItsEndAndTheCardHasAMinimumSize) {
    chat.prefill(QStringLiteral("remind me"));
    EXPECT_EQ(chat.input()->text(), QStringLiteral("remind me"));
    // "remind me" has 9 characters, so position 9 is behind the last one.
    EXPECT_EQ(chat.input()->cursorPosition(), 9);
    // Asks for 100 by 100, less than the card allows in either direction; it must come out at
    // least 280 wide and 260 high.
    chat.open(std::nullopt, QRect(0, 0, 100, 100));
    clock.advanceSeconds(0.3);
    EXPECT_GE(chat.cardFrame().width(), 280);
    EXPECT_GE(chat.cardFrame().height(), 260);
}
