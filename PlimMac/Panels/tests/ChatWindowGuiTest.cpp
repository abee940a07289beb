// The chat book on a real X server (the `gui` label): how it looks with a conversation in it, and the
// keyboard reaching its message field.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Panels/VoiceChip.h"
#include "PlimMac/Shared/Palette.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

using Line = AvatarSession::Line;
using Who = AvatarSession::Line::Who;
using Thought = AvatarSession::Line::Thought;

namespace {

// Where pictures of these tests are kept for a person to look at ($TAVRIN_TEST_PICTURES), if anywhere.
void keep(const QImage& image, const char* name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

Line line(Who who, const char* text) {
    return {QUuid::createUuid(), who, QString::fromUtf8(text)};
}
Who mind(Thought::Kind kind, const char* name = "") {
    return Who::mind({kind, QString::fromUtf8(name)});
}

// A conversation with every kind of line: the user, the character, a council with its answers, remarks
// and chosen answer, plan steps and a report.
QList<Line> conversation() {
    return {
        line(Who::assistant(), "Hi Sam! What are we working on today?"),
        line(Who::person(), "Should we move the team offsite to March or keep it in May?"),
        line(Who::assistant(), "Good question for the council. Let me ask them."),
        line(mind(Thought::Kind::heading), "Council: March or May for the offsite?"),
        line(mind(Thought::Kind::answer, "Juniper"), "March: flights are cheaper and the venue has space."),
        line(mind(Thought::Kind::answer, "orrin"), "May: the product launch lands in March."),
        line(mind(Thought::Kind::remark, "Juniper"), "Orrin is right about the launch."),
        line(mind(Thought::Kind::chosen, "Orrin"),
             "Keep it in May. The launch needs everyone in March, and May prices are only a little higher."),
        line(mind(Thought::Kind::step, "1"), "Check the venue's May dates"),
        line(mind(Thought::Kind::step, "✓"), "Draft the invitation <b>not bold</b>"),
        line(Who::computer(), "Task 2 finished: the invitation draft is in Documents/Tavrin."),
        line(Who::assistant(), "Done. The council says May, and the invitation is ready for you."),
    };
}

bool exposed(QWidget* widget) {
    return tavrin::testing::waitUntil(
        [widget] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }, 5000);
}

} // namespace

TEST(ChatWindowOnScreen, ShowsAConversationOnThePaperCard) {
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    Platform::ManualClock clock;
    ChatWindow chat(clock);
    chat.setHeading(QStringLiteral("Chat with Robot"));
    chat.update(conversation());
    const QRect target(600, 120, 370, 650); // tall enough for the whole conversation
    chat.open(std::nullopt, target);
    clock.advanceSeconds(0.3);
    ASSERT_TRUE(exposed(chat.panel()));
    QCoreApplication::sendPostedEvents(); // the layout the opening asked for, and the document's fit
    EXPECT_EQ(chat.cardFrame(), target);

    const QImage picture = chat.panel()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    keep(picture, "chat-book.png");
    const double scale = picture.devicePixelRatio();
    const QPoint card = chat.panel()->mapFromGlobal(target.topLeft());
    // Paper inside the card near its top, clear outside it, well away from the shadow.
    const QColor inside = picture.pixelColor((card + QPoint(180, 40)) * scale);
    EXPECT_LT(std::abs(inside.red() - Palette::paper().red()) +
                  std::abs(inside.blue() - Palette::paper().blue()),
              12);
    EXPECT_EQ(qAlpha(picture.pixel(QPoint(1, 1))), 0);
    // Every line has its row, all in view, and the chosen answer's ring is drawn in amber.
    EXPECT_EQ(chat.rows().size(), conversation().size());
    EXPECT_EQ(chat.scroll()->verticalScrollBar()->maximum(), 0);
    const VoiceChip* chosen = chat.rows()[7]->findChild<VoiceChip*>();
    ASSERT_NE(chosen, nullptr);
    const QPoint badge = chosen->mapTo(chat.panel(), QPoint(0, 11)) - QPoint(3, 0); // the ring's left edge
    int amber = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const QColor c = picture.pixelColor((badge + QPoint(dx, dy)) * scale);
            amber += c.red() > 200 && c.green() > 110 && c.green() < 190 && c.blue() < 120 ? 1 : 0;
        }
    EXPECT_GT(amber, 2);
    Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
}

TEST(ChatWindowOnScreen, OpensWithTheKeyboardInTheMessageField) {
    Platform::ManualClock clock;
    ChatWindow chat(clock);
    QStringList sent;
    chat.onSend = [&](const QString& text) { sent << text; };
    int closes = 0;
    chat.onClose = [&] { ++closes; };
    chat.open(QRect(900, 700, 60, 40), QRect(500, 200, 360, 460));
    clock.advanceSeconds(0.5);
    ASSERT_TRUE(exposed(chat.panel()));
    ASSERT_TRUE(
        tavrin::testing::waitUntil([&] { return QApplication::focusWidget() == chat.input(); }, 5000));

    QTest::keyClicks(chat.input(), QStringLiteral("  hello "));
    QTest::keyClick(chat.input(), Qt::Key_Return);
    EXPECT_EQ(sent, QStringList{QStringLiteral("hello")});
    EXPECT_TRUE(chat.input()->text().isEmpty());

    QTest::keyClick(chat.input(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}
