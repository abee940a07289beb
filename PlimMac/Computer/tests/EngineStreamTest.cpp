// The engine stream reader: which lines become which events, and how bytes become lines.

#include "PlimMac/Computer/EngineStream.h"

#include "Platform/SystemLog/SystemLog.h"

#include <gtest/gtest.h>

using namespace EngineStream;

namespace {

// Parses one line directly, without a Reader, so neither line feeds nor the length bound play a
// part.
std::vector<Event> parse(const char* line) {
    std::vector<Event> out;
    parseLine(QByteArrayView(line), out);
    return out;
}

// Each block stands for one read from the process. Only the events of this call are returned,
// while the reader keeps an unfinished line for the next call. finish() is not called, so a last
// line without a line feed gives nothing here.
std::vector<Event> feedAll(Reader& reader, std::initializer_list<const char*> blocks) {
    std::vector<Event> out;
    for (const char* block : blocks)
        reader.feed(QByteArrayView(block), out);
    return out;
}

QString text(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

void PrintTo(const Event& event, std::ostream* os) {
    std::visit(
        [os](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, SessionStarted>)
                *os << "SessionStarted(" << e.sessionId.toStdString() << ")";
            else if constexpr (std::is_same_v<T, Result>)
                *os << "Result(" << e.answer.value_or(QStringLiteral("<none>")).toStdString() << ", "
                    << e.isError << ")";
            else if constexpr (std::is_same_v<T, Step>)
                *os << "Step(" << e.line.toStdString() << ")";
            else if constexpr (std::is_same_v<T, Notice>)
                *os << "Notice(" << e.line.toStdString() << ")";
            else if constexpr (std::is_same_v<T, ThreadStarted>)
                *os << "ThreadStarted(" << e.threadId.value_or(QStringLiteral("<none>")).toStdString() << ")";
            else if constexpr (std::is_same_v<T, AgentMessage>)
                *os << "AgentMessage(" << e.text.value_or(QStringLiteral("<none>")).toStdString() << ")";
            else
                *os << "TurnFailed(" << e.message.value_or(QStringLiteral("<none>")).toStdString() << ")";
        },
        event);
}

// One input line and the exact events it must give, in order; an empty list means the line is
// passed over. The name becomes part of the test's name, so it has to be unique within its suite
// and made of letters and digits.
struct LineCase {
    const char* name;
    const char* line;
    std::vector<Event> expected;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(EngineLines, GiveTheirEvents) {
    EXPECT_EQ(parse(GetParam().line), GetParam().expected);
}

// The session event comes before the event of the same line. Values of the wrong kind are not
// converted: a session id of 7 gives no event and an is_error of "yes" counts as false. For a tool
// step the description wins over the command, and a command that is present but a number still
// keeps the url from being tried. One non-object in the content voids the whole list, even the
// valid tool use before it. A retry limit without a usable attempt is not shown.
INSTANTIATE_TEST_SUITE_P(
    Claude, EngineLines,
    ::testing::Values(
        LineCase{"SystemSession",
                 R"({"type":"system","subtype":"init","session_id":"s-1"})",
                 {SessionStarted{text("s-1")}}},
        LineCase{"SessionOfWrongKind", R"({"type":"system","session_id":7})", {}},
        LineCase{
            "ResultWithError",
            R"({"type":"result","session_id":"s-2","result":"Credit balance is too low","is_error":true})",
            {SessionStarted{text("s-2")}, Result{text("Credit balance is too low"), true}}},
        LineCase{
            "ResultWithoutIsError", R"({"type":"result","result":"Done."})", {Result{text("Done."), false}}},
        LineCase{"ResultWithoutText", R"({"type":"result","is_error":"yes"})", {Result{std::nullopt, false}}},
        LineCase{
            "TwoToolUsesAndText",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"description":"List files","command":"ls"}},{"type":"text","text":"hi"},{"type":"tool_use","name":"Read","input":{"file_path":"/tmp/a"}}]}})",
            {Step{text("Bash: List files")}, Step{text("Read: /tmp/a")}}},
        LineCase{
            "CommandThatIsANumberHidesUrl",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Fetch","input":{"command":5,"url":"https://a"}}]}})",
            {Step{text("Fetch")}}},
        LineCase{
            "ToolUseWithoutName",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"pattern":"*.md"}}]}})",
            {Step{text("tool: *.md")}}},
        LineCase{"ContentWithANonObjectCountsAsEmpty",
                 R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"A"},3]}})",
                 {}},
        // As the real engine writes it while it cannot reach its service.
        LineCase{
            "ApiRetry",
            R"({"type":"system","subtype":"api_retry","attempt":3,"max_retries":10,"retry_delay_ms":2023,)"
            R"("error_status":529,"error":"overloaded","session_id":"s-3"})",
            {SessionStarted{text("s-3")}, Notice{text("Retrying (529 overloaded), attempt 3 of 10")}}},
        LineCase{"ApiRetryWithoutDetails",
                 R"({"type":"system","subtype":"api_retry","error":5})",
                 {Notice{text("Retrying")}}},
        // Numbers no whole number holds are left out, never converted.
        LineCase{"ApiRetryWithNumbersTooLarge",
                 R"({"type":"system","subtype":"api_retry","attempt":1e300,"max_retries":3,)"
                 R"("error_status":-1e19,"error":"overloaded"})",
                 {Notice{text("Retrying (overloaded)")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent id, text or message still gives its event, with nullopt inside, so a turn that failed
// without a reason is not lost. A command start without a command keeps the bare "Ran: ". The
// Error case needs the x delimiter because its message ends in a parenthesis and a quote, which
// would close a plain raw string early.
INSTANTIATE_TEST_SUITE_P(
    Codex, EngineLines,
    ::testing::Values(
        LineCase{
            "ThreadStarted", R"({"type":"thread.started","thread_id":"t-9"})", {ThreadStarted{text("t-9")}}},
        LineCase{"ThreadWithoutId", R"({"type":"thread.started"})", {ThreadStarted{std::nullopt}}},
        LineCase{"CommandMissing",
                 R"({"type":"item.started","item":{"type":"command_execution"}})",
                 {Step{text("Ran: ")}}},
        LineCase{"WebSearch",
                 R"({"type":"item.started","item":{"type":"web_search","query":"weather"}})",
                 {Step{text("Searched: weather")}}},
        LineCase{"McpCallWithoutNames",
                 R"({"type":"item.started","item":{"type":"mcp_tool_call"}})",
                 {Step{text("Used a tool.")}}},
        LineCase{"McpCall",
                 R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"files","tool":"read"}})",
                 {Step{text("Used files.read")}}},
        LineCase{"OtherItemIgnored", R"({"type":"item.started","item":{"type":"reasoning"}})", {}},
        LineCase{"AgentMessage",
                 R"({"type":"item.completed","item":{"type":"agent_message","text":"All set."}})",
                 {AgentMessage{text("All set.")}}},
        LineCase{"AgentMessageWithoutText",
                 R"({"type":"item.completed","item":{"type":"agent_message"}})",
                 {AgentMessage{std::nullopt}}},
        LineCase{"FileChange",
                 R"({"type":"item.completed","item":{"type":"file_change"}})",
                 {Step{text("Changed files")}}},
        LineCase{"TurnFailed",
                 R"({"type":"turn.failed","error":{"message":"quota"}})",
                 {TurnFailed{text("quota")}}},
        LineCase{"TurnFailedWithoutMessage", R"({"type":"turn.failed"})", {TurnFailed{std::nullopt}}},
        LineCase{
            "Error",
            R"x({"type":"error","message":"Reconnecting... 2/5 (stream disconnected before completion)"})x",
            {Notice{text("Problem: Reconnecting... 2/5 (stream disconnected before completion)")}}},
        LineCase{"ErrorWithoutMessage", R"({"type":"error"})", {Notice{text("Problem")}}},
        LineCase{"TurnCompletedIgnored", R"({"type":"turn.completed","usage":{}})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// None of these may give an event or stop the parser: plain text, JSON that is no object, a type
// that is absent or not text, an object cut off midway, and an empty line.
INSTANTIATE_TEST_SUITE_P(Malformed, EngineLines,
                         ::testing::Values(LineCase{"Warning", "WARNING: proxy not set", {}},
                                           LineCase{"Array", "[1,2]", {}},
                                           LineCase{"NoType", R"({"result":"x"})", {}},
                                           LineCase{"TypeNotText", R"({"type":1})", {}},
                                           LineCase{"Truncated", R"({"type":"result","result":"ha)", {}},
                                           LineCase{"Empty", "", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineStreamReader, HandlesAnEventSplitAcrossReadsOnceItsLineEnds) {
    Reader reader;
    // The cut falls inside the word agent_message, so neither half is valid JSON alone.
    auto events = feedAll(reader, {R"({"type":"item.completed","item":{"type":"agent_)"});
    EXPECT_TRUE(events.empty());
    EXPECT_GT(reader.pendingBytes(), 0);
    // The line feed at the end is what releases the event; the held bytes and these are parsed as
    // one line.
    events = feedAll(reader, {"message\",\"text\":\"ok\"}}\n"});
    EXPECT_EQ(events, (std::vector<Event>{AgentMessage{text("ok")}}));
    EXPECT_EQ(reader.pendingBytes(), 0);
}

TEST(EngineStreamReader, HandlesTwoEventsOfOneReadInOrderAndSkipsNoise) {
    Reader reader;
    // The noise stands between two good lines, so it must cost neither of them.
    const auto events = feedAll(
        reader,
        {"{\"type\":\"thread.started\",\"thread_id\":\"a\"}\nnot json\n{\"type\":\"turn.failed\"}\n"});
    EXPECT_EQ(events, (std::vector<Event>{ThreadStarted{text("a")}, TurnFailed{std::nullopt}}));
}

TEST(EngineStreamReader, ReadsTheLastLineWithoutALineFeedWhenTheStreamEnds) {
    Reader reader;
    // The object is complete, yet nothing comes out: without a line feed the reader cannot know
    // that the line is over.
    EXPECT_TRUE(feedAll(reader, {R"({"type":"result","result":"fine"})"}).empty());
    std::vector<Event> events;
    reader.finish(events);
    EXPECT_EQ(events, (std::vector<Event>{Result{text("fine"), false}}));
    EXPECT_EQ(reader.pendingBytes(), 0);
}

TEST(EngineStreamReader, DropsALineLongerThanItsBoundAndKeepsReading) {
    Platform::MemorySink log;
    Reader reader(64);
    std::vector<Event> events;
    // 27 bytes of opening and 200 of filler make 227, well over the bound of 64. In blocks of 30
    // the line passes the bound with the third block.
    const QByteArray longLine = R"({"type":"result","result":")" + QByteArray(200, 'y');
    // The last block has only 17 bytes, hence the min: sliced() must not reach past the end.
    for (qsizetype i = 0; i < longLine.size(); i += 30)
        reader.feed(QByteArrayView(longLine).sliced(i, std::min<qsizetype>(30, longLine.size() - i)), events);
    // Checked while the long line is still open: memory stays bounded even if its line feed never
    // comes.
    EXPECT_LE(reader.pendingBytes(), 64);
    // The first three bytes end the long line; the 34-byte line after them must be read as usual.
    reader.feed("\"}\n{\"type\":\"result\",\"result\":\"short\"}\n", events);
    EXPECT_EQ(events, (std::vector<Event>{Result{text("short"), false}}));
    // Counted once for the line, not once for each of its eight blocks.
    EXPECT_EQ(reader.droppedLines(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("dropped")));

    // A long line that arrives whole in one block is dropped too.
    events.clear();
    // Here the line feed arrives in the same block, so a check made only on bytes left waiting
    // between reads would miss the length.
    reader.feed(QByteArray(longLine + "\"}\n"), events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(reader.droppedLines(), 2);
}

TEST(EngineStreamSteps, CutTheVariablePartTo80UserPerceivedCharacters) {
    std::vector<Event> events;
    // 120 characters of command are cut to 80; the "Ran: " before them does not count.
    const QByteArray line = R"({"type":"item.started","item":{"type":"command_execution","command":")" +
                            QByteArray(120, 'x') + "\"}}";
    parseLine(line, events);
    EXPECT_EQ(events, (std::vector<Event>{Step{QStringLiteral("Ran: ") + QString(80, QLatin1Char('x'))}}));

    // Each flag takes four QChars, so cutting at 80 QChars would leave 20 flags instead of 80, and
    // a cut by code points would leave 40.
    const QString flags = QString::fromUtf8("🇩🇪").repeated(100); // two code points per character
    const QString step =
        describeStep(QStringLiteral("Bash"), QJsonObject{{QStringLiteral("command"), flags}});
    EXPECT_EQ(step, QStringLiteral("Bash: ") + QString::fromUtf8("🇩🇪").repeated(80));
    // With no parameter to show, the name stands alone, without a colon.
    EXPECT_EQ(describeStep(QStringLiteral("Glob"), {}), QStringLiteral("Glob"));
    EXPECT_EQ(firstCharacters(QStringLiteral("short"), 80), QStringLiteral("short"));
}
