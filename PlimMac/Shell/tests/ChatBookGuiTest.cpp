// The chat book on a real X server (the `gui` label): the user types into the open book and the text
// reaches the call session and the agent.

#include "CallFixture.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Shell/ChatBook.h"
#include "testing/Waits.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

using Phase = AvatarSession::Phase;

TEST_F(CallFixture, TypingInTheBookStartsACallAndReachesTheAgent) {
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    ChatWindow chat(clock);
    ChatBook book(session, chat, clock);
    book.observe();
    book.showInChat();
    clock.advanceSeconds(0.3);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return chat.panel()->windowHandle()->isExposed(); }, 5000));
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return QApplication::focusWidget() == chat.input(); }, 5000))
        << "the open book holds the keyboard";

    QTest::keyClicks(chat.input(), QStringLiteral("  What's on my calendar? "));
    QTest::keyClick(chat.input(), Qt::Key_Return);
    ASSERT_TRUE(tavrin::testing::waitUntil(
        [&] { return sentUserMessages().contains(QStringLiteral("What's on my calendar?")); }, 5000));
    EXPECT_EQ(session.phase()->kind, Phase::Kind::live);
    EXPECT_TRUE(transcriptTexts().contains(QStringLiteral("What's on my calendar?")));
    EXPECT_TRUE(
        tavrin::testing::waitUntil([&] { return chat.shown().size() == session.transcript()->size(); }, 3000))
        << "the book shows the typed line once the session has it";

    QTest::keyClick(chat.input(), Qt::Key_Escape); // the field passes it on to the book
    clock.advanceSeconds(0.2);
    EXPECT_FALSE(chat.isOpen());
    EXPECT_FALSE(chat.panel()->isVisible());
    Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
}
