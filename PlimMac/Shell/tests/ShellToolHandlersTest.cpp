/*
 * These tests hand the shell's tool handlers the calls a model would make and compare the outcome
 * it gets back: a text, an error flag and a further flag. Parameters come as loose JSON, so much
 * of the work is showing which odd values are accepted, which are treated as missing and which are
 * refused. The effects are read from the fixture's recorders, such as circled spots, held tools
 * and walks, and a refused call must leave those untouched. The letter and plan handlers return an
 * empty optional for a tool that is not theirs.
 */
#include "ShellToolsTestSupport.h"

namespace {

using Outcome = AvatarSession::ToolOutcome;
using Shelf = CharacterHooks::Shelf;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

class ShellToolHandlersTest : public ShellToolsFixture {
protected:
    void SetUp() override {
        ShellToolsFixture::SetUp();
        setName(QStringLiteral("Ada"));
    }
    // Runs a letter tool that the handler must recognise. If it returns an empty optional the test
    // fails with the tool's name, and a default outcome is returned so that the remaining checks
    // can still run.
    Outcome letter(const char* name, const QJsonObject& parameters = {}) {
        const std::optional<Outcome> outcome =
            handlers.handleLetterTool(toolCall(QLatin1String(name), parameters));
        EXPECT_TRUE(outcome) << name;
        return outcome.value_or(Outcome{});
    }
    // The same for plan tools, through their own handler.
    Outcome plan(const char* name, const QJsonObject& parameters = {}) {
        const std::optional<Outcome> outcome =
            handlers.handlePlanTool(toolCall(QLatin1String(name), parameters));
        EXPECT_TRUE(outcome) << name;
        return outcome.value_or(Outcome{});
    }
};

TEST_F(ShellToolHandlersTest, PointAtScreenReadsNumbersOrDecimalTextsAndPassesFractionsOn) {
    const QString refusal = s("Give x_percent and y_percent (0 to 100, from the screen's top-left).");
    struct Case {
        QJsonObject parameters;
        QString text;
        std::optional<std::tuple<QString, double, double>> circled;
    };
    // Percents become fractions by dividing by 100, and values off the screen are passed on
    // unclamped: 150 gives 1.5 and "-7" gives -0.07. A label that is not text counts as no label.
    // A number may be written as decimal text, with an exponent too, but a space in front, hex,
    // "nan", an overflow such as "1e999", a boolean or an array refuses the whole call.
    const QList<Case> cases{
        {{{s("x_percent"), 50}, {s("y_percent"), 25}, {s("label"), s("Save")}},
         s("Circled Save on Ada's screen."),
         std::tuple(s("Save"), 0.5, 0.25)},
        {{{s("x_percent"), s("50")}, {s("y_percent"), s("2.5e1")}},
         s("Circled that spot on Ada's screen."),
         std::tuple(QString(), 0.5, 0.25)},
        {{{s("x_percent"), 150}, {s("y_percent"), s("-7")}, {s("label"), 42}},
         s("Circled that spot on Ada's screen."),
         std::tuple(QString(), 1.5, -0.07)},
        {{{s("x_percent"), 50}}, refusal, std::nullopt},
        {{{s("x_percent"), s("fifty")}, {s("y_percent"), 1}}, refusal, std::nullopt},
        {{{s("x_percent"), s(" 50")}, {s("y_percent"), 1}}, refusal, std::nullopt},
        {{{s("x_percent"), true}, {s("y_percent"), 1}}, refusal, std::nullopt},
        {{{s("x_percent"), s("nan")}, {s("y_percent"), 1}}, refusal, std::nullopt},
        {{{s("x_percent"), s("1e999")}, {s("y_percent"), 1}}, refusal, std::nullopt},
        {{{s("x_percent"), s("0x10")}, {s("y_percent"), 1}}, refusal, std::nullopt},
        {{{s("x_percent"), QJsonArray{50}}, {s("y_percent"), 1}}, refusal, std::nullopt},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that a refusal can be seen to circle nothing.
        circled.clear();
        const Outcome outcome = handlers.pointAtScreen(toolCall(s("point_at_screen"), c.parameters));
        EXPECT_EQ(outcome, (Outcome{c.text, !c.circled, false})) << c.text.toStdString();
        if (c.circled) {
            // Stops before circled[0] would read from an empty list.
            ASSERT_EQ(circled.size(), 1);
            EXPECT_EQ(std::get<0>(circled[0]), std::get<0>(*c.circled));
            EXPECT_DOUBLE_EQ(std::get<1>(circled[0]), std::get<1>(*c.circled));
            EXPECT_DOUBLE_EQ(std::get<2>(circled[0]), std::get<2>(*c.circled));
        } else {
            EXPECT_TRUE(circled.isEmpty());
        }
    }
    // Arguments that do not parse as JSON end in an error outcome and not in a crash.
    EXPECT_TRUE(handlers.pointAtScreen(rawToolCall(s("point_at_screen"), "{not json")).isError);

    // With no name stored, the texts fall back to "the user".
    Platform::Defaults::standard().remove(s("yourName"));
    EXPECT_EQ(
        handlers.pointAtScreen(toolCall(s("point_at_screen"), {{s("x_percent"), 1}, {s("y_percent"), 1}}))
            .text,
        s("Circled that spot on the user's screen."));
}

TEST_F(ShellToolHandlersTest, HoldToolSavesAndHandsOverTheToolNamedInLooseWords) {
    const auto hold = [&](const QJsonObject& parameters) {
        return handlers.holdTool(toolCall(s("hold_tool"), parameters));
    };
    // Without the character driver nothing is saved or claimed.
    EXPECT_EQ(hold({{s("tool"), s("mug")}}), (Outcome{NotAvailable::handTools(), true, false}));
    // The refusal must come before the save, or the setting would name a tool that nobody holds.
    EXPECT_FALSE(Platform::Defaults::standard().string(s("handTool")));

    withCharacter();
    const QString pick = s("Pick one of: highlighter, magnifier, clipboard, mug, wrench, paintbrush.");
    // An unknown word, a number and a missing parameter all get the same list to pick from.
    for (const QJsonObject& bad :
         {QJsonObject{{s("tool"), s("a banana")}}, QJsonObject{{s("tool"), 3}}, QJsonObject{}})
        EXPECT_EQ(hold(bad), (Outcome{pick, true, false}));
    EXPECT_TRUE(held.isEmpty());

    // The tool is found inside a longer sentence: "coffee" is enough for the mug, and letter case
    // does not matter in the next call.
    EXPECT_EQ(hold({{s("tool"), s("time for a coffee break")}}),
              (Outcome{s("Now holding the coffee mug."), false, false}));
    EXPECT_EQ(hold({{s("tool"), s("MAGNIFIER")}}).text, s("Now holding the magnifying glass."));
    EXPECT_EQ(held, (QList<HandTool>{HandTool::mug, HandTool::magnifier}));
    // The stored value is the short name "magnifier", not the wording "magnifying glass" from the
    // answer, and the later choice has replaced the mug.
    EXPECT_EQ(Platform::Defaults::standard().string(s("handTool")), s("magnifier"));
}

TEST_F(ShellToolHandlersTest, LetterToolsNeedTheWalkingAndTheWholeBody) {
    // hold_tool is not a letter tool. The empty optional says so, which differs from an error
    // outcome: the call is still open for another handler.
    EXPECT_EQ(handlers.handleLetterTool(toolCall(s("hold_tool"))), std::nullopt);
    for (const char* name :
         {"come_here", "show_letters", "pick_up_letter", "put_down_letter", "hide_letters"})
        EXPECT_EQ(letter(name), (Outcome{NotAvailable::walking(), true, false})) << name;

    // False gives a character without a whole body. The handlers then answer with a different
    // reason than when there is no character at all.
    withCharacter(false);
    for (const char* name :
         {"come_here", "show_letters", "pick_up_letter", "put_down_letter", "hide_letters"})
        EXPECT_EQ(letter(name),
                  (Outcome{s("This character is shown from the chest up and can't walk."), true, false}))
            << name;
    // Refused calls must not have started a walk.
    EXPECT_TRUE(walks.isEmpty());
}

TEST_F(ShellToolHandlersTest, WalkingShowingAndHidingTheLetters) {
    withCharacter();
    EXPECT_EQ(letter("come_here"), (Outcome{s("Walking over to Ada's pointer."), false, false}));
    // The word is trimmed for the shelf but keeps its case, as "letters tavrin" in the walks
    // shows; the capitals belong to the answer's text.
    EXPECT_EQ(letter("show_letters", {{s("word"), s("  tavrin ")}}).text,
              s("The letters of TAVRIN are on the shelf beside you."));
    // Without a word: the character's display name.
    EXPECT_EQ(letter("show_letters").text, s("The letters of ROBOT are on the shelf beside you."));
    // The display name comes from this hook, which gets the kind of character, here "robot".
    handlers.characterName = [](const QString& kind) { return kind == s("robot") ? s("Bolt") : QString(); };
    // A word that is not text counts as none, so the character's name is used again.
    EXPECT_EQ(letter("show_letters", {{s("word"), 7}}).text,
              s("The letters of BOLT are on the shelf beside you."));
    EXPECT_EQ(letter("hide_letters"), (Outcome{s("The letters are put away."), false, false}));
    EXPECT_EQ(walks, (QStringList{s("pointer"), s("letters tavrin"), s("letters Robot"), s("letters Bolt"),
                                  s("end")}));
}

TEST_F(ShellToolHandlersTest, PickingUpALetterLooksForItsFirstCharacterAmongTheTilesOnTheShelf) {
    withCharacter();
    // The shelf starts out empty, which gives its own message: the model is told which tool to use
    // first.
    EXPECT_EQ(letter("pick_up_letter", {{s("letter"), s("a")}}),
              (Outcome{s("No letters are out. Use show_letters first."), true, false}));

    // T A V R I N A spelled out in places 1…7 of 9: the earlier A is fetched.
    shelf = {true,
             {s("T"), s("A"), s("V"), s("R"), s("I"), s("N"), s("A")},
             {1, 2, 3, 4, 5, 6, 7},
             9,
             std::nullopt};
    // Just the first character of "ada" is looked up, in either case. The walk gets the tile's
    // index and not its place: the first A has index 1 and stands in place 2, and "pick 1" is
    // recorded.
    EXPECT_EQ(letter("pick_up_letter", {{s("letter"), s("ada")}}),
              (Outcome{s("Walking over to pick up the A."), false, false}));
    // A tile out of its place (on its way to the hand) is not on the shelf: the other A is fetched.
    shelf.placeOf[1] = std::nullopt;
    // Tile 1 now has no place, so the search goes on to the A with index 6, although the answer
    // reads the same.
    EXPECT_EQ(letter("pick_up_letter", {{s("letter"), s("A")}}).text, s("Walking over to pick up the A."));
    EXPECT_EQ(letter("pick_up_letter", {{s("letter"), s("z")}}),
              (Outcome{s("That letter isn't on the shelf."), true, false}));
    EXPECT_EQ(letter("pick_up_letter", {{s("letter"), 4}}).text, s("That letter isn't on the shelf."));
    // Tile 2 is the V. A full hand is checked even though the T asked for is on the shelf, and no
    // walk is added.
    shelf.carried = 2;
    EXPECT_EQ(letter("pick_up_letter", {{s("letter"), s("t")}}),
              (Outcome{s("You're already holding the V. Put it down first."), true, false}));
    EXPECT_EQ(walks, (QStringList{s("pick 1"), s("pick 6")}));
}

TEST_F(ShellToolHandlersTest, PuttingALetterDownTakesTheFirstOrLastFreePlace) {
    withCharacter();
    // A D A in places 1…3 of 5, the last A in the hand: places 0, 3 and 4 are free.
    shelf = {true, {s("A"), s("D"), s("A")}, {1, 2, std::nullopt}, 5, std::nullopt};
    // The third tile has no place, but that alone does not mean it is held; the carried index
    // decides.
    EXPECT_EQ(letter("put_down_letter"), (Outcome{s("You aren't holding a letter."), true, false}));
    shelf.carried = 9; // not a tile
    EXPECT_EQ(letter("put_down_letter").text, s("You aren't holding a letter."));

    // Tile 2 is the last A, which is in the hand and takes up no place.
    shelf.carried = 2;
    // "Start" is accepted in any case and takes the lowest free place, 0.
    EXPECT_EQ(letter("put_down_letter", {{s("place"), s("Start")}}),
              (Outcome{s("Carrying the A to the start of the shelf."), false, false}));
    // Any other word, or none, means the end: 4, the highest of the free places 0, 3 and 4.
    for (const QJsonObject& elsewhere : {QJsonObject{{s("place"), s("middle")}}, QJsonObject{}})
        EXPECT_EQ(letter("put_down_letter", elsewhere).text, s("Carrying the A to the end of the shelf."));
    // Three places and three tiles in them leave nothing free, so the call is refused and the
    // walks keep their three entries.
    shelf.places = 3;
    shelf.placeOf = {1, 0, 2};
    EXPECT_EQ(letter("put_down_letter"), (Outcome{s("There's no empty place on the shelf."), true, false}));
    EXPECT_EQ(walks, (QStringList{s("place 0"), s("place 4"), s("place 4")}));
}

TEST_F(ShellToolHandlersTest, AskCouncilNeedsAQuestionAndReadsCarryOutStrictly) {
    int booksOpened = 0;
    councilRun.showInChat = [&] { ++booksOpened; };
    EXPECT_EQ(handlers.askCouncil(toolCall(s("ask_council"), {{s("question"), s("  ")}})),
              (Outcome{s("Give the council a question."), true, false}));
    // Broken JSON reads as a call without parameters, so the answer is the same as for a blank
    // question.
    EXPECT_EQ(handlers.askCouncil(rawToolCall(s("ask_council"), "[1,2")).text,
              s("Give the council a question."));
    // Refused questions must not open the chat, because there is no debate to watch.
    EXPECT_EQ(booksOpened, 0);

    const QString plain =
        s("The council is meeting, and Ada can watch the debate in your book. Their answer will "
          "arrive as a message starting with [Council], then a plan to carry it out. Until then, "
          "keep talking with him.");
    const QString carried =
        s("The council is meeting, and Ada can watch the debate in your book. Their answer "
          "will arrive as a message starting with [Council], then the plan to carry it out "
          "starts on its own because he asked you to get it done. Until then, keep talking "
          "with him.");
    struct Case {
        QJsonValue carryOut;
        bool carries;
    };
    // Carrying out takes a JSON true or the word "true" in any letter case. "yes", the number 1
    // and " true" with a space all fall back to just making a plan, so a doubtful value never
    // starts work by itself.
    for (const Case& c :
         {Case{true, true}, Case{s("TRUE"), true}, Case{s("True"), true}, Case{s("yes"), false},
          Case{s(" true"), false}, Case{false, false}, Case{1, false}, Case{QJsonValue(), false}}) {
        QJsonObject parameters{{s("question"), s("Which backup?")}};
        // The null case stands for a call that leaves carry_out out altogether.
        if (!c.carryOut.isNull())
            parameters.insert(s("carry_out"), c.carryOut);
        // No council.json: each run fails at once, so the next question is accepted.
        EXPECT_EQ(handlers.askCouncil(toolCall(s("ask_council"), parameters)),
                  (Outcome{c.carries ? carried : plain, false, false}));
    }
    // One opening for each of the eight cases; the two refused questions added none.
    EXPECT_EQ(booksOpened, 8);
}

TEST_F(ShellToolHandlersTest, PlanToolsForwardToThePlanEngineCommands) {
    EXPECT_EQ(handlers.handlePlanTool(toolCall(s("ask_council"))), std::nullopt);
    QStringList asked;
    plans.startPlan = [&](const QString& why) {
        asked << s("start ") + why;
        return s("Started.");
    };
    // A missing text or step is written as "-", so it can be told apart from one that was passed
    // on.
    plans.confirmStep = [&](const std::optional<QString>& what, std::optional<qint64> step,
                            const std::optional<QString>&) {
        asked << s("confirm %1 %2").arg(what.value_or(s("-")), step ? QString::number(*step) : s("-"));
        return s("Step runs.");
    };
    plans.statusSummary = [] { return s("No plans yet. No routines are running."); };
    plans.stopPlan = [] { return s("No plan is running."); };
    plans.cancelRoutine = [&](const QString& title) {
        asked << s("cancel ") + title;
        return s("Cancelled.");
    };

    // The reason handed to the engine is built from the stored name: "Ada said to go ahead."
    EXPECT_EQ(plan("start_plan"), (Outcome{s("Started."), false, false}));
    // The status is the one outcome here with the last flag set; starting and stopping leave it
    // false.
    EXPECT_EQ(plan("plan_status"), (Outcome{s("No plans yet. No routines are running."), false, true}));
    EXPECT_EQ(plan("stop_plan"), (Outcome{s("No plan is running."), false, false}));
    // The title is trimmed before it reaches the engine, unlike the confirmed text below.
    EXPECT_EQ(plan("cancel_routine", {{s("title"), s(" Water the plants ")}}).text, s("Cancelled."));
    // The first five values all mean step 2: 2.9 is cut to 2, and a plus sign or spaces around the
    // digits are allowed. The other six reach the engine as no step at all, among them "2.5", a
    // number too large for 64 bits, true and null. The call is still forwarded in each case.
    for (const QJsonValue& step :
         {QJsonValue(2), QJsonValue(2.9), QJsonValue(s("2")), QJsonValue(s("+2")), QJsonValue(s(" 2 ")),
          QJsonValue(s("two")), QJsonValue(s("2.5")), QJsonValue(1e300),
          QJsonValue(s("99999999999999999999")), QJsonValue(true), QJsonValue()})
        plan("confirm_plan_step", {{s("step"), step}, {s("what_they_confirmed"), s(" send it ")}});
    // An empty confirmation counts as none and there is no step key, which gives the final
    // "confirm - -".
    plan("confirm_plan_step", {{s("what_they_confirmed"), s("")}});
    // The text " send it " is passed on with its spaces, hence the double gaps in the expected
    // strings.
    EXPECT_EQ(asked,
              (QStringList{s("start Ada said to go ahead."), s("cancel Water the plants"),
                           s("confirm  send it  2"), s("confirm  send it  2"), s("confirm  send it  2"),
                           s("confirm  send it  2"), s("confirm  send it  2"), s("confirm  send it  -"),
                           s("confirm  send it  -"), s("confirm  send it  -"), s("confirm  send it  -"),
                           s("confirm  send it  -"), s("confirm  send it  -"), s("confirm - -")}));
}

} // namespace
