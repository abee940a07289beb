// The chat book from the shell's side: where it goes, opening out of the character's book and closing
// back into it, and following the call session.

#include "PlimMac/Shell/ChatBook.h"

#include "CallFixture.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/VoiceCalls.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "testing/AwaitTask.h"
#include "testing/Waits.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

using tavrin::testing::awaitTask;
using tavrin::testing::waitUntil;
using Phase = AvatarSession::Phase;
using Who = AvatarSession::Line::Who;

namespace {

Platform::Defaults& store() {
    return Platform::Defaults::standard();
}

class ChatBookTest : public CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        for (const char* key : {"reduceMotion", "showText", "typeInstead", "largerText", "character"})
            store().remove(QLatin1String(key));
        book.character.setWantsBook = [this](bool wants) { wantsBook << wants; };
        book.character.bookOpen = [this] { return bookOpen; };
        book.character.bookRectOnScreen = [this] { return bookRect; };
        stage.setGeometry(500, 300, 200, 280);
        book.stage = &stage;
    }

    ChatWindow chat{clock};
    ChatBook book{session, chat, clock};
    QWidget stage;
    QList<bool> wantsBook;
    double bookOpen = 0;
    std::optional<QRect> bookRect;
};

} // namespace

TEST(ChatBookFrame, StandsBesideTheStageInsideTheVisibleFrame) {
    struct Case {
        const char* what;
        QRect stage, visible;
        bool larger;
        QRect expected;
    };
    const QRect screen(0, 0, 1440, 900);
    const std::vector<Case> cases{
        {"left of the stage, bottoms 6 apart", {1000, 500, 260, 364}, screen, false, {630, 358, 360, 500}},
        {"larger text is wider", {1000, 500, 260, 364}, screen, true, {570, 358, 420, 500}},
        {"a stage at the left edge puts it right", {4, 500, 260, 364}, screen, false, {274, 358, 360, 500}},
        {"… moved left until it fits", {4, 500, 1200, 364}, screen, false, {1072, 358, 360, 500}},
        {"a low screen makes it shorter",
         {1000, 100, 260, 364},
         {0, 0, 1440, 480},
         false,
         {630, 18, 360, 440}},
        {"never below the visible bottom", {1000, 700, 260, 364}, screen, false, {630, 392, 360, 500}},
        {"its top stays 8 inside", {1000, 0, 260, 200}, screen, false, {630, 8, 360, 500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatBook::bookFrame(c.stage, c.visible, c.larger), c.expected) << c.what;
}

TEST_F(ChatBookTest, WithReducedMotionTheBookOpensAtOnceWithItsDraft) {
    store().setBool(QStringLiteral("reduceMotion"), true);
    book.showInChat(QStringLiteral("remind me"));
    EXPECT_TRUE(chat.isOpen());
    EXPECT_TRUE(wantsBook.isEmpty()) << "the character never takes its book out";
    EXPECT_EQ(chat.input()->text(), QStringLiteral("remind me"));
    EXPECT_EQ(chat.heading()->text(), QStringLiteral("Chat with Robot"));

    book.showInChat(QStringLiteral("other"));
    EXPECT_EQ(chat.input()->text(), QStringLiteral("other")) << "an open book takes the new draft";
    EXPECT_EQ(chat.input()->cursorPosition(), 5);
}

TEST_F(ChatBookTest, TheBookGrowsOutOfTheCharactersBookOnceItIsOpenOrAfterAWhile) {
    bookRect = QRect(560, 420, 50, 30);
    book.showInChat();
    EXPECT_EQ(wantsBook, QList<bool>{true});
    EXPECT_TRUE(book.isWaitingForBook());
    clock.advanceSeconds(1.5);
    EXPECT_FALSE(chat.isOpen()) << "the character's book is still closed";
    clock.advanceSeconds(0.14); // the first tick after 1.6 s, before the window's first frame
    EXPECT_TRUE(chat.isOpen()) << "opened after 1.6 s at the latest";
    EXPECT_EQ(chat.cardFrame(), *bookRect) << "growing from the character's book";
    clock.advanceSeconds(0.5);
    EXPECT_EQ(chat.cardFrame(), book.bookFrame());

    // Closing while the character holds the book shrinks into it, then the book is put away.
    book.closeBook();
    EXPECT_FALSE(chat.isOpen());
    clock.advanceSeconds(0.35);
    EXPECT_EQ(chat.cardFrame(), *bookRect);
    EXPECT_EQ(wantsBook, (QList<bool>{true, false}));

    bookOpen = 0.95; // a quick character
    book.showInChat();
    clock.advanceSeconds(1.0 / 30 + 0.001);
    EXPECT_TRUE(chat.isOpen());
}

// Opening the book again while the window still shrinks into it: the character keeps holding its book
// while the chat is open, whether the new opening or the old close ends first.
TEST_F(ChatBookTest, ReopeningDuringTheCloseKeepsTheBookInHand) {
    bookRect = QRect(560, 420, 50, 30);
    const struct {
        const char* name;
        double bookOpenAgain;  // how far the character's book is open when the chat opens again
        double secondsToOpen;  // until the chat window is open again
    } cases[] = {
        {"the book still open: the window opens before the close ends", 0.95, 1.0 / 30 + 0.001},
        {"the book closed: the close ends first", 0.0, 1.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bookOpen = 0.95;
        book.showInChat();
        clock.advanceSeconds(1.0 / 30 + 0.001);
        clock.advanceSeconds(0.5);
        ASSERT_TRUE(chat.isOpen());
        book.closeBook();
        clock.advanceSeconds(0.1); // shrinking into the book
        bookOpen = c.bookOpenAgain;
        book.showInChat();
        clock.advanceSeconds(c.secondsToOpen);
        clock.advanceSeconds(0.5);
        ASSERT_TRUE(chat.isOpen());
        EXPECT_TRUE(book.wantsBook());
        EXPECT_EQ(wantsBook.last(), true);
        book.closeBook();
        clock.advanceSeconds(0.5);
        EXPECT_EQ(wantsBook.last(), false) << "a close left to end puts the book away";
    }
}

TEST_F(ChatBookTest, ClosingDuringTheWaitPutsTheBookAwayWithoutOpening) {
    book.showInChat();
    clock.advanceSeconds(0.5);
    book.toggleBook(); // the window is not open yet: the toggle opens the wait again
    EXPECT_TRUE(book.isWaitingForBook());
    book.closeBook();
    EXPECT_FALSE(book.isWaitingForBook());
    EXPECT_FALSE(book.wantsBook());
    clock.advanceSeconds(3);
    EXPECT_FALSE(chat.isOpen());
}

TEST_F(ChatBookTest, FollowsTheSessionsPhaseTypingAndTranscript) {
    QList<ChatBook::MuteButtonLook> looks;
    book.onMuteButton = [&](const ChatBook::MuteButtonLook& look) { looks << look; };
    book.observe();
    EXPECT_DOUBLE_EQ(stage.windowOpacity(), 1.0) << "idle at launch";
    ASSERT_EQ(looks.size(), 1);
    EXPECT_EQ(looks[0].symbol, QStringLiteral("mic"));

    store().setBool(QStringLiteral("showText"), true);
    store().setBool(QStringLiteral("reduceMotion"), true);
    awaitTask(session.start(true));
    ASSERT_EQ(session.phase()->kind, Phase::Kind::live);
    EXPECT_TRUE(chat.isOpen()) << "a live call with showText opens the book";
    EXPECT_EQ(looks.last(),
              (ChatBook::MuteButtonLook{QStringLiteral("mic.slash"), QStringLiteral("Unmute your microphone"),
                                        QStringLiteral("Mute or unmute your microphone")}));
    session.append(Who::person(), QStringLiteral("hello"));
    EXPECT_EQ(chat.rows().size(), static_cast<std::size_t>(session.transcript()->size()));
    awaitTask(session.hangUp());

    backend.knowKey(VoiceCalls::installKey());
    backend.refuseNextStart(tavrin::testing::HttpReply::json(R"({"error":"Calls are paused."})", 503));
    double dimmed = 0;
    auto watch = session.phase().subscribe([&](const Phase& p) {
        if (p.kind == Phase::Kind::connecting)
            QMetaObject::invokeMethod(
                &stage, [&] { dimmed = stage.windowOpacity(); }, Qt::QueuedConnection);
    });
    awaitTask(session.start(false));
    EXPECT_DOUBLE_EQ(dimmed, 0.6);
    EXPECT_EQ(transcriptTexts().last(), QStringLiteral("Couldn't connect: Calls are paused."));
    EXPECT_DOUBLE_EQ(stage.windowOpacity(), 1.0);
}

TEST_F(ChatBookTest, TypedTextStartsACallAndFollowsItOrStaysInTheBookWhenTheCallFails) {
    store().setBool(QStringLiteral("reduceMotion"), true);
    awaitTask(book.sendTyped(QStringLiteral("first")));
    ASSERT_EQ(session.phase()->kind, Phase::Kind::live);
    EXPECT_TRUE(session.typing().value()) << "a call started from the book starts typing";
    EXPECT_TRUE(sentUserMessages().contains(QStringLiteral("first")));
    awaitTask(book.sendTyped(QStringLiteral("second")));
    EXPECT_EQ(sentUserMessages().last(), QStringLiteral("second"));
    awaitTask(session.hangUp());
    scripted = nullptr; // the ended call's conversation, and the transport it sent through, are gone

    backend.knowKey(VoiceCalls::installKey());
    backend.refuseNextStart(tavrin::testing::HttpReply::json(R"({"error":"Calls are paused."})", 503));
    awaitTask(book.sendTyped(QStringLiteral("kept")));
    EXPECT_EQ(transcriptTexts().last(), QStringLiteral("Not sent, because the call didn't connect: kept"));
    EXPECT_EQ(scripted, nullptr) << "the refused call had no conversation to send it through";
}

// Whatever stops a call from starting (a refusal, no service address at all), what the user typed is
// never lost: the book keeps it whole as a line marked as not sent, the message field gets it back
// unless something new was typed meanwhile, and a composer that sent it on the user's behalf is told.
TEST_F(ChatBookTest, TextThatCouldNotBeSentStaysInTheBookAndTheField) {
    store().setBool(QStringLiteral("reduceMotion"), true);
    book.observe();
    const QString longText = QStringLiteral("Please book the table for four at eight, and remind me at seven "
                                            "to leave; the address is 12 Long Road.");
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString typedMeanwhile;
        QString field;
    } cases[] = {
        {"refused by the backend",
         [this] { backend.refuseNextStart(tavrin::testing::HttpReply::json(R"({"error":"Calls are paused."})", 503)); },
         QString(), longText},
        {"no service address", [this] { backendAddress.emplace("TAVRIN_BACKEND_URL", QByteArray()); }, QString(),
         longText},
        {"something new typed meanwhile",
         [this] { backend.refuseNextStart(tavrin::testing::HttpReply::json(R"({"error":"Calls are paused."})", 503)); },
         QStringLiteral("newer"), QStringLiteral("newer")},
    };
    backend.knowKey(VoiceCalls::installKey());
    const QByteArray address = backend.baseUrl().toString().toUtf8();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backendAddress.emplace("TAVRIN_BACKEND_URL", address);
        c.arrange();
        chat.input()->clear();
        auto sending = book.sendTyped(longText);
        if (!c.typedMeanwhile.isEmpty())
            chat.input()->setText(c.typedMeanwhile); // while the backend is asked
        awaitTask(std::move(sending));
        EXPECT_EQ(session.phase()->kind, Phase::Kind::failed);
        EXPECT_EQ(transcriptTexts().last(), QStringLiteral("Not sent, because the call didn't connect: ") + longText);
        EXPECT_EQ(chat.input()->text(), c.field);
    }

    // Sent on the user's behalf (the work board's composer): the line, and the composer is told once.
    backendAddress.emplace("TAVRIN_BACKEND_URL", QByteArray());
    int told = 0;
    book.sendAsPerson(QStringLiteral("book a table"), [&] { ++told; });
    ASSERT_TRUE(waitUntil([&] { return told > 0; }, 5000));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(transcriptTexts().last(), QStringLiteral("Not sent, because the call didn't connect: book a table"));
    EXPECT_TRUE(chat.isOpen());
}

// Trying again and failing the same way shows the failure once, at the end, with how often it came; a
// different failure, or the same one after a call was live, starts anew.
TEST_F(ChatBookTest, RepeatedIdenticalFailuresShowOnceWithACount) {
    book.observe();
    backend.knowKey(VoiceCalls::installKey());
    const auto refuse = [this](const char* text) {
        backend.refuseNextStart(tavrin::testing::HttpReply::json(
            QStringLiteral(R"({"error":"%1"})").arg(QLatin1String(text)).toUtf8(), 503));
        awaitTask(session.start(false));
        ASSERT_EQ(session.phase()->kind, Phase::Kind::failed);
    };
    const auto failureLines = [this] {
        return transcriptTexts().filter(QStringLiteral("Couldn't connect"));
    };
    refuse("Calls are paused.");
    session.append(Who::computer(), QStringLiteral("something between"));
    refuse("Calls are paused.");
    refuse("Calls are paused.");
    EXPECT_EQ(failureLines(), QStringList{QStringLiteral("Couldn't connect: Calls are paused. (3 times)")});
    EXPECT_EQ(transcriptTexts().last(), QStringLiteral("Couldn't connect: Calls are paused. (3 times)"));
    EXPECT_EQ(transcriptTexts().filter(QStringLiteral("something between")).size(), 1);

    refuse("Too many calls.");
    EXPECT_EQ(failureLines(), (QStringList{QStringLiteral("Couldn't connect: Calls are paused. (3 times)"),
                                           QStringLiteral("Couldn't connect: Too many calls.")}));

    awaitTask(session.start(false)); // a call goes live in between
    ASSERT_EQ(session.phase()->kind, Phase::Kind::live);
    awaitTask(session.hangUp());
    refuse("Too many calls.");
    EXPECT_EQ(failureLines().last(), QStringLiteral("Couldn't connect: Too many calls."));
    EXPECT_EQ(failureLines().size(), 3);
}

// A failure's reason may carry an address with a token: the book shows it as the menu card does, on one
// line, without the address's query, and the count still follows it.
TEST_F(ChatBookTest, AFailureShowsItsReasonWithoutTheTokenAnAddressCarries) {
    book.observe();
    backend.knowKey(VoiceCalls::installKey());
    const QString reason =
        QStringLiteral("Connection failed:\\n wss://media.example.com/rtc?access_token=eyJhbGciOiJIUzI1NiJ9."
                       "eyJzdWIiOiIxIn0.c2lnbmF0dXJl&sdk=cpp refused");
    for (int attempt = 0; attempt < 2; ++attempt) {
        backend.refuseNextStart(
            tavrin::testing::HttpReply::json(QStringLiteral(R"({"error":"%1"})").arg(reason).toUtf8(), 503));
        awaitTask(session.start(false));
        ASSERT_EQ(session.phase()->kind, Phase::Kind::failed);
        ASSERT_TRUE(session.phase()->message.contains(QStringLiteral("access_token")))
            << "the reason reaches the book whole: " << session.phase()->message.toStdString();
    }
    EXPECT_EQ(
        transcriptTexts().filter(QStringLiteral("Couldn't connect")).join(QLatin1Char('|')).toStdString(),
        "Couldn't connect: Connection failed: wss://media.example.com/rtc refused (2 times)");
}

TEST_F(ChatBookTest, SendingForThePersonOpensTheBookWhenNoCallIsLive) {
    store().setBool(QStringLiteral("reduceMotion"), true);
    book.sendAsPerson(QStringLiteral("Show me the plans"));
    EXPECT_TRUE(chat.isOpen());
    ASSERT_TRUE(
        waitUntil([&] { return sentUserMessages().contains(QStringLiteral("Show me the plans")); }, 3000));
    book.closeBook();
    clock.advanceSeconds(1);
    book.sendAsPerson(QStringLiteral("And again"));
    EXPECT_FALSE(chat.isOpen()) << "a live call without showText keeps the book closed";
    ASSERT_TRUE(waitUntil([&] { return sentUserMessages().contains(QStringLiteral("And again")); }, 3000));

    book.reportInBook(QStringLiteral("No computer tasks yet"));
    EXPECT_TRUE(chat.isOpen());
    EXPECT_EQ(transcriptTexts().last(), QStringLiteral("No computer tasks yet"));
    awaitTask(session.hangUp());
}
