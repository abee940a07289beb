#include "PlimMac/Council/CouncilRequests.h"

#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Council/CouncilBallots.h"
#include "PlimMac/Council/MemberRequest.h"

#include <QTextBoundaryFinder>
#include <utility>

namespace {

// The owner phrase of the prompts: "Ada's" or "the user's".
QString ownerPhrase(const std::optional<QString>& name) {
    return name ? *name + QStringLiteral("'s") : QStringLiteral("the user's");
}

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace

QString CouncilRequests::questionText(const QString& question, const QString& context) {
    QString text = QStringLiteral("Question: ") + question;
    if (!context.isEmpty())
        text += QStringLiteral("\n\nWhat the assistant knows that may matter: ") + context;
    return text;
}

QString CouncilRequests::answerPromptFor(const std::optional<QString>& name) {
    return QStringLiteral(
               "You are one of several independent advisors inside a personal assistant's mind. Each advisor "
               "answers alone; afterwards the advisors compare the answers and vote on the best one. You "
               "only "
               "decide and advise: whatever needs doing (making files, research, changes) is carried out "
               "afterwards on ") +
           ownerPhrase(name) +
           QStringLiteral(
               " Mac by the assistant, so say what should be done and never say you can't do it. Files for "
               "him "
               "go in his Tavrin folder, ~/Documents/Tavrin, and repeating checks or reminders are the "
               "assistant's own routines, never cron jobs, LaunchAgents or other background services on his "
               "Mac. Be direct, specific and practical: lead with the answer, then the one or two reasons "
               "that "
               "matter, and say so plainly when it depends on something you don't know. At most 80 words, "
               "plain sentences, no headings, lists or tables. Never say which AI, model or company you "
               "are.");
}

QString CouncilRequests::finalPromptFor(const std::optional<QString>& name) {
    return QStringLiteral(
               "You are the advisor whose answer the council ranked best. Write the final answer the "
               "assistant "
               "will give: keep what made yours best, fold in anything better from the other answers and the "
               "reviewers' notes, and fix what they criticized. Say what should be done; the assistant "
               "carries "
               "it out afterwards on ") +
           ownerPhrase(name) +
           QStringLiteral(
               " Mac, so never say it can't be done. Files for him go in his Tavrin folder, "
               "~/Documents/Tavrin, and repeating checks or reminders are the assistant's own routines, "
               "never "
               "cron jobs, LaunchAgents or other background services on his Mac. At most 90 words, plain "
               "spoken sentences, no headings, lists or tables. Don't mention the vote, the other advisors, "
               "or "
               "which AI, model or company you are.");
}

QString CouncilRequests::answerPrompt() {
    static const QString prompt = answerPromptFor(userName());
    return prompt;
}

QString CouncilRequests::finalPrompt() {
    static const QString prompt = finalPromptFor(userName());
    return prompt;
}

QString CouncilRequests::ballotSystemText() {
    return QStringLiteral(
        "You are one of several advisors inside a personal assistant's mind. The other advisors "
        "answered the same question; their answers are shown without their authors. Judge them on "
        "substance: correct, specific, actionable and honest about uncertainty. Length and style don't "
        "count. Reply with JSON only, nothing else: {\"ranking\": [every letter, best first], \"note\": "
        "\"one sentence on what the best answer gets right or what the others miss\"}. In the note, "
        "always write \"Answer A\", \"Answer B\" and so on, never a bare letter.");
}

QStringList CouncilRequests::labels(qsizetype count) {
    QStringList labels;
    for (qsizetype i = 0; i < count; ++i) {
        QString label;
        for (qsizetype n = i + 1; n > 0; n = (n - 1) / 26)
            label.prepend(QChar(u'A' + static_cast<char16_t>((n - 1) % 26)));
        labels.append(label);
    }
    return labels;
}

QStringList CouncilRequests::labelledAnswers(const QStringList& labels, const QList<CouncilAnswer>& answers) {
    QStringList texts;
    const qsizetype count = std::min(labels.size(), answers.size());
    for (qsizetype i = 0; i < count; ++i)
        texts.append(QStringLiteral("Answer ") + labels[i] + QStringLiteral(":\n") + answers[i].text);
    return texts;
}

CouncilRequests::BallotRequest CouncilRequests::ballotRequest(const QString& voter,
                                                              const QList<CouncilAnswer>& answers,
                                                              const QString& questionText,
                                                              QRandomGenerator& random) {
    BallotRequest request;
    for (const CouncilAnswer& answer : answers) {
        if (answer.voice != voter)
            request.others.append(answer);
    }
    for (qsizetype i = request.others.size() - 1; i > 0; --i) {
        const auto j = static_cast<qsizetype>(random.bounded(static_cast<quint32>(i + 1)));
        std::swap(request.others[i], request.others[j]);
    }
    request.labels = labels(request.others.size());
    request.text = questionText + QStringLiteral("\n\n") +
                   labelledAnswers(request.labels, request.others).join(QStringLiteral("\n\n")) +
                   QStringLiteral("\n\nRank all ") + QString::number(request.others.size()) +
                   QStringLiteral(" answers (") + request.labels.join(QStringLiteral(", ")) +
                   QStringLiteral(").");
    return request;
}

CouncilRequests::Ranking CouncilRequests::readBallot(const QString& reply, const BallotRequest& request) {
    const auto reading = CouncilBallots::parseBallot(reply, request.labels);
    if (!reading)
        throw CouncilFailure(QStringLiteral("unreadable ballot: ") + firstCharacters(reply, 300));
    Ranking ranking;
    QStringList names;
    for (const CouncilAnswer& other : request.others)
        names.append(other.voice);
    for (int position : reading->positions)
        ranking.order.append(names[position]);
    ranking.note = CouncilBallots::ballotNote(reading->note, request.labels, names);
    return ranking;
}

QString CouncilRequests::finalText(const QString& questionText, const QString& winner,
                                   const QList<CouncilAnswer>& answers, const QStringList& notes) {
    QString own;
    QStringList others;
    bool ownFound = false;
    for (const CouncilAnswer& answer : answers) {
        if (answer.voice != winner)
            others.append(QStringLiteral("- ") + answer.text);
        else if (!std::exchange(ownFound, true))
            own = answer.text;
    }
    QString text = questionText + QStringLiteral("\n\nYour answer:\n") + own +
                   QStringLiteral("\n\nThe other answers:\n") + others.join(QLatin1Char('\n'));
    if (!notes.isEmpty()) {
        QStringList lines;
        for (const QString& note : notes)
            lines.append(QStringLiteral("- ") + note);
        text += QStringLiteral("\n\nThe reviewers' notes:\n") + lines.join(QLatin1Char('\n'));
    }
    return text;
}

void CouncilConvening::report(CouncilEvent event) const {
    if (onEvent)
        onEvent(event);
}

void CouncilConvening::takeAnswer(const QString& voice, const AnswerResult& result) {
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        report({CouncilEvent::Silent{voice, MemberRequest::silentReason(*error)}});
        return;
    }
    const QString text = CouncilBallots::stripIdentity(std::get<QString>(result), voice);
    if (text.isEmpty()) {
        report({CouncilEvent::Silent{voice, QStringLiteral("had nothing to add")}});
        return;
    }
    answers.append({voice, text});
    report({CouncilEvent::Answered{voice, text}});
}

void CouncilConvening::takeBallot(const QString& voter, const BallotResult& result) {
    const auto* ranking = std::get_if<CouncilRequests::Ranking>(&result);
    if (!ranking || ranking->order.isEmpty()) {
        report({CouncilEvent::Silent{voter, QStringLiteral("didn't get a vote in")}});
        return;
    }
    const QString note = CouncilBallots::stripIdentity(ranking->note, voter);
    ballots.append({voter, ranking->order});
    if (!note.isEmpty())
        notes.append(note);
    report({CouncilEvent::Ranked{voter, ranking->order.first(), note}});
}

void CouncilConvening::takeFinal(const QString& winner, const std::optional<QString>& rewrite) {
    const QString text = CouncilBallots::stripIdentity(rewrite.value_or(QString()), winner);
    if (!text.isEmpty())
        verdictAnswer = text;
}
