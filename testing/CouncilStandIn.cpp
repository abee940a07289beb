#include "testing/CouncilStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace tavrin::testing {

struct CouncilStandIn::Member {
    QString name;
    std::unique_ptr<LoopbackHttpServer> server;
    std::map<Round, Turn> standing;
    std::map<Round, QList<Turn>> queued;
    QList<Request> requests;
};

namespace {

const QString kPath = QStringLiteral("/v1/chat/completions");

// The lettered answers of a ballot request: letter → text.
QList<std::pair<QString, QString>> letteredAnswers(const QString& user) {
    static const QRegularExpression header(QStringLiteral("(?:^|\\n\\n)Answer ([A-Z]+):\\n"));
    QList<std::pair<QString, QString>> answers;
    QList<QRegularExpressionMatch> matches;
    auto it = header.globalMatch(user);
    while (it.hasNext())
        matches.append(it.next());
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const qsizetype start = matches[i].capturedEnd();
        qsizetype end = i + 1 < matches.size() ? matches[i + 1].capturedStart()
                                               : user.lastIndexOf(QStringLiteral("\n\nRank all "));
        if (end < start)
            end = user.size();
        answers.append({matches[i].captured(1), user.mid(start, end - start)});
    }
    return answers;
}

QString ballotText(const CouncilStandIn::Turn& turn, const QString& user) {
    const auto answers = letteredAnswers(user);
    const auto letterOf = [&](const QString& fragment) -> QString {
        for (const auto& [letter, text] : answers) {
            if (text.contains(fragment))
                return letter;
        }
        return QStringLiteral("?");
    };
    QJsonArray ranking;
    for (const QString& fragment : turn.rank)
        ranking.append(letterOf(fragment));
    QString note = turn.note;
    static const QRegularExpression placeholder(QStringLiteral("\\{([^}]*)\\}"));
    QString filled;
    qsizetype copied = 0;
    auto it = placeholder.globalMatch(note);
    while (it.hasNext()) {
        const auto match = it.next();
        filled += note.mid(copied, match.capturedStart() - copied) + letterOf(match.captured(1));
        copied = match.capturedEnd();
    }
    filled += note.mid(copied);
    const QJsonObject ballot{{QStringLiteral("ranking"), ranking}, {QStringLiteral("note"), filled}};
    return turn.text + QString::fromUtf8(QJsonDocument(ballot).toJson(QJsonDocument::Compact));
}

} // namespace

CouncilStandIn::CouncilStandIn(QObject* parent)
    : QObject(parent) {}

CouncilStandIn::~CouncilStandIn() = default;

bool CouncilStandIn::add(const QString& name) {
    auto member = std::make_unique<Member>();
    member->name = name;
    member->server = std::make_unique<LoopbackHttpServer>();
    if (!member->server->listen())
        return false;
    Member* raw = member.get();
    member->server->route("POST", kPath,
                          [this, raw](const HttpRequest& http) { return replyFor(*raw, parse(http)); });
    connect(member->server.get(), &LoopbackHttpServer::requestReceived, this,
            [raw](const HttpRequest& http) { raw->requests.append(parse(http)); });
    m_order.append(name);
    m_members[name] = std::move(member);
    return true;
}

QUrl CouncilStandIn::url(const QString& member, const QString& query) const {
    return m_members.at(member)->server->url(query.isEmpty() ? kPath : kPath + QLatin1Char('?') + query);
}

QByteArray CouncilStandIn::councilJson(const std::map<QString, QJsonObject>& extra) const {
    QJsonArray members;
    for (const QString& name : m_order) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), name);
        entry.insert(QStringLiteral("url"), url(name).toString());
        entry.insert(QStringLiteral("model"), QString(QStringLiteral("model-") + name));
        if (const auto more = extra.find(name); more != extra.end()) {
            for (auto it = more->second.begin(); it != more->second.end(); ++it)
                entry.insert(it.key(), it.value());
        }
        members.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("members"), members}}).toJson();
}

void CouncilStandIn::on(const QString& member, Round round, Turn turn) {
    m_members.at(member)->standing[round] = std::move(turn);
}

void CouncilStandIn::once(const QString& member, Round round, Turn turn) {
    m_members.at(member)->queued[round].append(std::move(turn));
}

void CouncilStandIn::release(const QString& member) {
    m_members.at(member)->server->releaseHeld();
}

QList<CouncilStandIn::Request> CouncilStandIn::requests(const QString& member) const {
    return m_members.at(member)->requests;
}

QList<CouncilStandIn::Request> CouncilStandIn::requests(const QString& member, Round round) const {
    QList<Request> matching;
    for (const Request& request : m_members.at(member)->requests) {
        if (request.round == round)
            matching.append(request);
    }
    return matching;
}

int CouncilStandIn::connectionCount(const QString& member) const {
    return m_members.at(member)->server->connectionCount();
}

LoopbackHttpServer& CouncilStandIn::server(const QString& member) {
    return *m_members.at(member)->server;
}

CouncilStandIn::Request CouncilStandIn::parse(const HttpRequest& http) {
    Request request;
    request.http = http;
    request.body = QJsonDocument::fromJson(http.body).object();
    const QJsonArray messages = request.body.value(QStringLiteral("messages")).toArray();
    for (const auto& message : messages) {
        const QJsonObject m = message.toObject();
        const QString role = m.value(QStringLiteral("role")).toString();
        if (role == QStringLiteral("system"))
            request.system = m.value(QStringLiteral("content")).toString();
        else if (role == QStringLiteral("user"))
            request.user = m.value(QStringLiteral("content")).toString();
    }
    request.round = roundOf(request.system);
    return request;
}

CouncilStandIn::Round CouncilStandIn::roundOf(const QString& system) {
    if (system.startsWith(QStringLiteral("You are one of several independent advisors")))
        return Round::answer;
    if (system.startsWith(QStringLiteral("You are one of several advisors")))
        return Round::ballot;
    if (system.startsWith(QStringLiteral("You are the advisor whose answer the council ranked best")))
        return Round::final;
    return Round::other;
}

QByteArray CouncilStandIn::completion(const QString& content) {
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("index"), 0},
                             {QStringLiteral("message"), message},
                             {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
    const QJsonObject body{{QStringLiteral("object"), QStringLiteral("chat.completion")},
                           {QStringLiteral("choices"), QJsonArray{choice}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

HttpReply CouncilStandIn::replyFor(Member& member, const Request& request) {
    std::optional<Turn> turn;
    if (auto queued = member.queued.find(request.round);
        queued != member.queued.end() && !queued->second.isEmpty())
        turn = queued->second.takeFirst();
    else if (auto standing = member.standing.find(request.round); standing != member.standing.end())
        turn = standing->second;
    if (!turn)
        return HttpReply::text("no turn scripted for this round", 500);

    const QString content = request.round == Round::ballot && !turn->rank.isEmpty()
                                ? ballotText(*turn, request.user)
                                : turn->text;
    HttpReply reply = HttpReply::json(turn->rawBody.value_or(completion(content)), turn->status);
    reply.delay = turn->delay;
    reply.hold = turn->hold;
    reply.drop = turn->drop;
    return reply;
}

} // namespace tavrin::testing
