/*
 * Passes news between the call session, the plan engine, the character and the phones. Council
 * events become transcript lines, plan and helper results become session reports, and a phone's
 * answer goes to the plan engine. Hooks are tested when they are needed, and a missing one either
 * skips its step or gives a "not available" text. `append` adds a line to the transcript, while a
 * `report` is handed to `runOnItsOwn`, so these methods return without waiting for it.
 */
#include "PlimMac/Shell/ShellReactions.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Computer/ScreenMarker.h"

#include <QStringList>
#include <cmath>

namespace {

using Who = AvatarSession::Line::Who;
using Thought = AvatarSession::Line::Thought;

constexpr int kMemoriesLimit = 1800;

QString percent(double support) {
    // Rounds to a whole percent: 0.667 gives "67%". Shares are rounded one by one, so a line of
    // them need not add up to 100.
    return QString::number(std::lround(support * 100)) + QLatin1Char('%');
}

QString capitalisedFirst(const QString& text) {
    if (text.isEmpty())
        return text;
    // A character outside the basic plane takes two UTF-16 units, and cutting between them would
    // break it. The rest is taken by the length of `first`, not of its upper-case form, which can
    // be longer: "ß" becomes "SS".
    const QString first = text.left(text.at(0).isHighSurrogate() ? 2 : 1);
    return first.toUpper() + text.mid(first.size());
}

} // namespace

ShellReactions::ShellReactions(AvatarSession& session, ScreenMarker& marker, const PlanEngineHooks& plans,
                               const CharacterHooks& character, const PhoneLinkHooks& phones, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_marker(marker)
    , m_plans(plans)
    , m_character(character)
    , m_phones(phones) {}

// ---- Council ---------------------------------------------------------------------------------------------

std::pair<Who, QString> ShellReactions::progressLine(const CouncilEvent& event) {
    // The alternatives are tried in turn. Headings carry no voice; the other lines name the voice
    // they come from.
    if (const auto* e = event.as<CouncilEvent::Convened>())
        return {Who::mind({Thought::Kind::heading, {}}),
                QStringLiteral("Council of %1 · ").arg(e->voices.size()) + e->question};
    if (const auto* e = event.as<CouncilEvent::Answered>())
        return {Who::mind({Thought::Kind::answer, e->voice}), e->text};
    // The reason is turned into a sentence: "timed out" becomes "Timed out."
    if (const auto* e = event.as<CouncilEvent::Silent>())
        return {Who::mind({Thought::Kind::remark, e->voice}), capitalisedFirst(e->reason) + QLatin1Char('.')};
    if (const auto* e = event.as<CouncilEvent::Ranked>()) {
        QString text = QStringLiteral("Ranks ") + e->best + QStringLiteral(" first.");
        if (!e->note.isEmpty())
            text += QLatin1Char(' ') + e->note;
        return {Who::mind({Thought::Kind::remark, e->voice}), text};
    }
    // Standings keep the order in which they arrive: supports 0.667 and 0.333 for voices A and B
    // give "A 67% · B 33%".
    if (const auto* e = event.as<CouncilEvent::Chose>()) {
        QStringList parts;
        for (const CouncilStanding& standing : e->standings)
            parts << standing.voice + QLatin1Char(' ') + percent(standing.support);
        return {Who::mind({Thought::Kind::heading, {}}), parts.join(QStringLiteral(" · "))};
    }
    // What is left must be `Final`: `std::get` throws for another alternative, so a new kind of
    // event needs its own branch above.
    const auto& e = std::get<CouncilEvent::Final>(event.value);
    return {Who::mind({Thought::Kind::chosen, e.voice}), e.text};
}

void ShellReactions::councilProgressLine(const CouncilEvent& event) {
    auto [who, text] = progressLine(event);
    m_session.append(std::move(who), text);
}

// ---- Plan engine -----------------------------------------------------------------------------------------

void ShellReactions::tellFromPlans(const QString& text) {
    // Completion is recognised by the text's opening alone, case included. If the wording of these
    // reports changes, this test must change with it, or the phones get no "done".
    if (text.startsWith(QStringLiteral("[Plan] Complete")))
        notifyPhonesDone();
    m_session.runOnItsOwn(m_session.report(text, false));
}

void ShellReactions::plansChanged() {
    // The whole list is read again and handed over, so nothing here has to track which approval
    // came or went.
    if (m_plans.approvals && m_phones.setApprovals)
        m_phones.setApprovals(m_plans.approvals());
}

void ShellReactions::showChatWhenOpened() {
    if (showInChat)
        showInChat();
}

QString ShellReactions::memoriesText() const {
    // Without the hook the result is an empty string, not one of the "not available" texts.
    return m_plans.recall ? m_plans.recall(kMemoriesLimit) : QString();
}

// ---- Phone link ------------------------------------------------------------------------------------------

QString ShellReactions::approveFromPhone(const QString& plan, qint64 step, const QString& fingerprint,
                                         bool approve, const QString& note) {
    QString text;
    if (approve) {
        // Both hooks are required before either is used, so an approval is never confirmed without
        // first checking that its step still waits. If the fingerprint no longer matches, the
        // phone gets the refusal below and `confirmStep` is not called.
        if (!m_plans.isWaiting || !m_plans.confirmStep)
            text = NotAvailable::plans();
        else if (!m_plans.isWaiting(plan, step, fingerprint))
            text =
                QStringLiteral("That approval wasn't used: the step changed or isn't waiting any more. Look "
                               "at the board again.");
        else
            text = m_plans.confirmStep(note, step, fingerprint);
    } else {
        // Returns at once: nothing was declined, so the agent gets no report.
        if (!m_plans.declineStep)
            return NotAvailable::plans();
        text = m_plans.declineStep(plan, step, fingerprint, QStringLiteral("on your phone"));
        // The agent hears of it: the plan it may be talking about has stopped. The transcript gets no
        // line of its own here (the plan engine shows the "not now").
        m_session.runOnItsOwn(m_session.report(QStringLiteral("[Plan] ") + text, false));
        return text;
    }
    // Reached by approvals only, whether used or refused; the declining branch has already
    // returned.
    m_session.append(Who::computer(), QStringLiteral("From your phone: ") + text);
    return text;
}

void ShellReactions::notifyPhonesDone() {
    // "done" has an empty body and goes to every phone. The result of `send` is ignored, so a
    // failed send is not repeated here.
    if (m_phones.phonesConnected && m_phones.send && m_phones.phonesConnected())
        m_phones.send(QStringLiteral("done"), QJsonObject{}, QStringLiteral("*"));
}

void ShellReactions::showPairing(bool fresh) {
    if (!m_phones.showPairWindow || !m_phones.newPairing)
        return;
    // An existing pairing is kept unless a fresh one is asked for. A missing `hasPairing` counts
    // as no pairing, so a new one is made, which unlinks phones paired earlier.
    const bool keep = !fresh && m_phones.hasPairing && m_phones.hasPairing();
    if (!keep) {
        // On failure the reason goes to the transcript and the chat is opened to show it. The pair
        // window stays closed, since it would have no new code to show.
        if (const std::optional<QString> failure = m_phones.newPairing()) {
            m_session.append(Who::computer(), QStringLiteral("Couldn't make a pairing code: ") + *failure);
            showChatWhenOpened();
            return;
        }
    }
    m_phones.showPairWindow();
}

void ShellReactions::forwardLine(const AvatarSession::Line& line) {
    if (m_phones.pushLine)
        m_phones.pushLine(line);
}

bool ShellReactions::deliverElsewhere(const QString& text) {
    // False also when the hook is empty, so the caller can tell that no phone took the text.
    return m_phones.tell && m_phones.tell(text);
}

void ShellReactions::takeBackReports(const QStringList& reports) {
    // Reports go back one by one in their given order, with the same flag as plan reports.
    for (const QString& report : reports)
        m_session.runOnItsOwn(m_session.report(report, false));
}

// ---- Computer helper -------------------------------------------------------------------------------------

void ShellReactions::computerFinished(const QString& text) {
    m_session.runOnItsOwn(m_session.report(text, true));
}

void ShellReactions::computerBusy(bool busy) {
    if (m_character.setWorking)
        m_character.setWorking(busy);
}

void ShellReactions::computerSucceeded() {
    // Either the app's own switch or the system's setting is enough to leave out the burst. The
    // phones are told in both cases.
    const bool motion =
        !boolSetting(QStringLiteral("reduceMotion"), false) && !Platform::Accessibility::reduceMotion();
    if (motion && m_character.celebrate)
        m_character.celebrate();
    notifyPhonesDone();
}

void ShellReactions::circle(const QString& label, double x, double y) {
    // The character reaches for its highlighter whether or not the spot can be shown.
    if (m_character.takeHighlighter)
        m_character.takeHighlighter();
    const std::optional<QPointF> spot = m_marker.show(label, x, y);
    // Pointing needs a spot from the marker, a stage to measure from and the hook. Without any one
    // of them the highlighter has still been taken.
    if (!spot || !stagePanel || !m_character.pointAt)
        return;
    const auto [dx, dy] = offsetFromHead(QRectF(stagePanel->frameGeometry()), *spot);
    m_character.pointAt(dx, dy, int(Platform::Characters::count(label)));
}

std::pair<float, float> ShellReactions::offsetFromHead(const QRectF& stage, QPointF spot) {
    // The head is taken to be a quarter of the way down the stage. For a stage at (100, 200) sized
    // 300 × 400 that is (250, 300), so a spot at (400, 250) gives (150, 50): right and up.
    const QPointF head(stage.center().x(), stage.center().y() - stage.height() / 4);
    // Screen y grows downward; the character's y grows upward.
    return {static_cast<float>(spot.x() - head.x()), static_cast<float>(head.y() - spot.y())};
}

void ShellReactions::handOff(const QString& what) {
    // The line is appended even when there is no way to open the chat, so the request still stands
    // in the transcript.
    showChatWhenOpened();
    m_session.append(Who::computer(), QStringLiteral("Over to you — ") + what +
                                          QStringLiteral(" Tell me when it's done and I'll keep going."));
    if (m_character.handOver)
        m_character.handOver();
}
