#include "PlimMac/Link/LinkHost.h"

#include "Platform/Crypto/RandomSource.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/CloudMemory.h"

#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QSysInfo>
#include <cmath>

namespace {

const QString kCategory = QStringLiteral("Link");
const QString kNothingSaved = QStringLiteral("Nothing saved yet.");

// A phone's name or tool name as it may appear in a log line: printable, at most 64 characters.
QString loggable(const QString& text) {
    QString out;
    for (const QChar c : text.left(64))
        out.append(c.isPrint() ? c : QChar(u'?'));
    return out;
}

std::optional<QString> textMember(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// A whole number that fits in 64 bits; nothing for text, fractions and everything else.
std::optional<qint64> integerMember(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > 9.007199254740992e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

QString thoughtName(AvatarSession::Line::Thought::Kind kind) {
    using Kind = AvatarSession::Line::Thought::Kind;
    switch (kind) {
    case Kind::answer:
        return QStringLiteral("answer");
    case Kind::remark:
        return QStringLiteral("remark");
    case Kind::chosen:
        return QStringLiteral("chosen");
    case Kind::step:
        return QStringLiteral("step");
    case Kind::heading:
        break;
    }
    return QStringLiteral("heading");
}

} // namespace

LinkHost::LinkHost()
    : LinkHost(Services{}) {}

LinkHost::LinkHost(Services services, QObject* parent)
    : QObject(parent)
    , m_clock(services.clock ? *services.clock : Platform::Clock::shared())
    , m_random(services.random ? *services.random : Platform::RandomSource::shared())
    , m_memory(services.memory ? *services.memory : CloudMemory::shared())
    , m_pairingFile(services.pairingFile.isEmpty() ? LinkPairing::fileLocation() : services.pairingFile)
    , m_hostName(services.hostName ? services.hostName : [] { return QSysInfo::machineHostName(); })
    , m_client(LinkClient::Role::mac, QStringLiteral("mac"), m_clock, m_random) {
    QPointer<LinkHost> self(this);
    m_client.onFrame = [self](const QJsonObject& envelope) {
        if (self)
            self->handleFrame(envelope);
    };
    m_client.onPresence = [self](bool, qint64) {
        if (self)
            self->handlePresence();
    };
    m_client.onConnection = [self](bool connected) {
        if (self)
            self->handleConnection(connected);
    };
    m_client.setPairing(LinkPairing::read(m_pairingFile));
}

LinkHost::~LinkHost() {
    m_holdLimit.cancel();
    m_client.onFrame = nullptr;
    m_client.onPresence = nullptr;
    m_client.onConnection = nullptr;
}

void LinkHost::changed() {
    if (onChange)
        onChange();
}

// ---- Frames from phones ----------------------------------------------------------------------------

void LinkHost::handleFrame(const QJsonObject& envelope) {
    const auto from = textMember(envelope, QStringLiteral("from"));
    const auto type = textMember(envelope, QStringLiteral("t"));
    if (!from || *from == QLatin1String("mac") || !type)
        return;
    if (*type == QLatin1String("hello")) {
        QMetaObject::invokeMethod(
            this, [this, phone = *from] { m_tasks.start(replyHello(phone)); }, Qt::QueuedConnection);
    } else if (*type == QLatin1String("call")) {
        const QJsonValue live = envelope.value(QStringLiteral("live"));
        handleCall(*from, live.isBool() && live.toBool());
    } else if (*type == QLatin1String("tool")) {
        handleTool(*from, envelope);
    } else if (*type == QLatin1String("decide")) {
        handleDecide(*from, envelope);
    }
}

void LinkHost::handleCall(const QString& phone, bool live) {
    if (live)
        m_phonesInCall.insert(phone);
    else
        m_phonesInCall.remove(phone);
    if (m_awayInCall.remove(phone)) {
        if (live) {
            for (const QString& report : std::as_const(m_held))
                m_heldDelivered = sendTell(phone, report) || m_heldDelivered;
        }
        if (m_awayInCall.isEmpty())
            giveBackHeld();
    }
    changed();
}

void LinkHost::handleTool(const QString& phone, const QJsonObject& envelope) {
    const auto id = textMember(envelope, QStringLiteral("id"));
    const auto name = textMember(envelope, QStringLiteral("name"));
    if (!id || !name)
        return;
    const QJsonValue args = envelope.value(QStringLiteral("args"));
    const QJsonValue spokeValue = envelope.value(QStringLiteral("spoke"));
    const bool spoke = spokeValue.isBool() && spokeValue.toBool();
    QByteArray parameters = QByteArrayLiteral("{}");
    if (args.isObject())
        parameters = QJsonDocument(args.toObject()).toJson(QJsonDocument::Compact);
    Vossamar::ClientToolCallEvent event{*name, *id, parameters, 0, true};
    Platform::SystemLog::info(kCategory, QStringLiteral("Phone %1 starts the tool %2 (user spoke: %3)")
                                             .arg(loggable(phone), loggable(*name),
                                                  spoke ? QStringLiteral("yes") : QStringLiteral("no")));
    QMetaObject::invokeMethod(
        this, [this, event, spoke, phone] { m_tasks.start(runPhoneTool(event, spoke, phone)); },
        Qt::QueuedConnection);
}

void LinkHost::handleDecide(const QString& phone, const QJsonObject& envelope) {
    const auto plan = textMember(envelope, QStringLiteral("plan"));
    const auto step = integerMember(envelope, QStringLiteral("step"));
    const auto fingerprint = textMember(envelope, QStringLiteral("fingerprint"));
    const QJsonValue approve = envelope.value(QStringLiteral("approve"));
    if (!plan || !step || !fingerprint || !approve.isBool())
        return;
    const Decision decision{*plan, *step, *fingerprint, approve.toBool(),
                            approve.toBool() ? kApprovedOnPhone : kDeclinedOnPhone};
    const QString text = onDecision ? onDecision(decision) : kNotReady;
    m_client.send(QStringLiteral("decided"),
                  QJsonObject{{QStringLiteral("fingerprint"), *fingerprint}, {QStringLiteral("text"), text}},
                  phone);
}

QCoro::Task<> LinkHost::replyHello(QString phone) {
    QPointer<LinkHost> self(this);
    QJsonObject body{
        {QStringLiteral("name"), m_client.pairing() ? m_client.pairing()->macName : QStringLiteral("Mac")},
        {QStringLiteral("memories"), memories ? memories() : QString()}};
    auto opening = m_memory.open();
    const std::optional<CloudMemory::Opened> session = co_await opening;
    if (!self)
        co_return;
    if (session) {
        QStringList kept;
        for (const QString& text : {session->digest, memories ? memories() : QString()})
            if (!text.isEmpty() && text != kNothingSaved)
                kept.append(text);
        body.insert(QStringLiteral("memories"), kept.join(QStringLiteral("\n\n")));
        body.insert(QStringLiteral("memoryToken"), session->token);
        body.insert(QStringLiteral("memoryTokenExpires"),
                    Platform::secondsSince1970(session->expires) * 1000);
    }
    m_client.send(QStringLiteral("hello"), body, phone);
    m_client.send(QStringLiteral("approvals"), QJsonObject{{QStringLiteral("items"), approvalItems()}},
                  phone);
}

QCoro::Task<> LinkHost::runPhoneTool(Vossamar::ClientToolCallEvent event, bool spoke, QString phone) {
    QPointer<LinkHost> self(this);
    AvatarSession::ToolOutcome outcome{kNotReady, true, false};
    if (runTool) {
        const auto runner = runTool;
        try {
            auto running = runner(event, spoke);
            outcome = co_await running;
        } catch (const std::exception& error) {
            Platform::SystemLog::error(
                kCategory,
                QStringLiteral("A phone's tool call failed: %1").arg(QString::fromUtf8(error.what())));
            outcome = {QStringLiteral("The Mac couldn't run that tool."), true, false};
        }
        if (!self)
            co_return;
    }
    m_client.send(QStringLiteral("result"),
                  QJsonObject{{QStringLiteral("id"), event.toolCallId},
                              {QStringLiteral("text"), outcome.text},
                              {QStringLiteral("error"), outcome.isError},
                              {QStringLiteral("untrusted"), outcome.untrusted}},
                  phone);
}

// ---- Presence and connection ---------------------------------------------------------------------------

void LinkHost::handlePresence() {
    if (m_client.phones() == 0) {
        m_phonesInCall.clear();
    } else if (const auto& devices = m_client.phoneDevices()) {
        for (auto it = m_phonesInCall.begin(); it != m_phonesInCall.end();)
            it = devices->contains(*it) ? std::next(it) : m_phonesInCall.erase(it);
    }
    changed();
}

void LinkHost::handleConnection(bool connected) {
    if (!connected && !m_phonesInCall.isEmpty()) {
        m_awayInCall.unite(m_phonesInCall);
        // Counted from the first drop: a link that keeps dropping does not hold reports any longer.
        if (!m_holdLimit.isPending())
            m_holdLimit = m_clock.callAfter(kHoldLimit, this, [this] { giveBackHeld(); });
    }
    changed();
}

bool LinkHost::isPresent(const QString& phone) const {
    if (m_client.phones() <= 0)
        return false;
    const auto& devices = m_client.phoneDevices();
    return !devices || devices->contains(phone);
}

// ---- Operations to phones -------------------------------------------------------------------------------

QJsonArray LinkHost::approvalItems() const {
    QJsonArray items;
    for (const WorkBoardState::Approval& approval : m_approvals)
        items.append(QJsonObject{{QStringLiteral("plan"), approval.plan},
                                 {QStringLiteral("step"), static_cast<qint64>(approval.step)},
                                 {QStringLiteral("title"), approval.title},
                                 {QStringLiteral("work"), approval.work},
                                 {QStringLiteral("finding"), approval.finding.value_or(QString())},
                                 {QStringLiteral("fingerprint"), approval.fingerprint}});
    return items;
}

void LinkHost::setApprovals(std::vector<WorkBoardState::Approval> approvals) {
    const auto sameFingerprints =
        std::equal(approvals.begin(), approvals.end(), m_approvals.begin(), m_approvals.end(),
                   [](const auto& a, const auto& b) { return a.fingerprint == b.fingerprint; });
    if (sameFingerprints)
        return;
    m_approvals = std::move(approvals);
    if (m_client.connected() && m_client.phones() > 0)
        m_client.send(QStringLiteral("approvals"), QJsonObject{{QStringLiteral("items"), approvalItems()}},
                      QStringLiteral("*"));
}

void LinkHost::pushLine(const AvatarSession::Line& line) {
    if (!m_client.connected() || m_client.phones() <= 0)
        return;
    using Who = AvatarSession::Line::Who::Kind;
    QJsonObject body{{QStringLiteral("text"), line.text}};
    if (line.who.kind == Who::computer) {
        body.insert(QStringLiteral("who"), QStringLiteral("computer"));
        body.insert(QStringLiteral("kind"), QStringLiteral("note"));
        body.insert(QStringLiteral("name"), QString());
    } else if (line.who.kind == Who::mind) {
        body.insert(QStringLiteral("who"), QStringLiteral("mind"));
        body.insert(QStringLiteral("kind"), thoughtName(line.who.thought.kind));
        body.insert(QStringLiteral("name"),
                    line.who.thought.kind == AvatarSession::Line::Thought::Kind::heading
                        ? QString()
                        : line.who.thought.name);
    } else {
        return;
    }
    m_client.send(QStringLiteral("line"), body, QStringLiteral("*"));
}

bool LinkHost::sendTell(const QString& phone, const QString& text) {
    return m_client.send(QStringLiteral("tell"),
                         QJsonObject{{QStringLiteral("text"), text}, {QStringLiteral("show"), false}}, phone);
}

bool LinkHost::tell(const QString& text) {
    bool delivered = false;
    if (m_client.connected()) {
        for (const QString& phone : std::as_const(m_phonesInCall))
            if (isPresent(phone))
                delivered = sendTell(phone, text) || delivered;
    }
    if (delivered)
        return true;
    if (!m_awayInCall.isEmpty()) {
        m_held.append(text);
        return true;
    }
    return false;
}

void LinkHost::giveBackHeld() {
    m_holdLimit.cancel();
    const QStringList held = std::exchange(m_held, {});
    const bool delivered = std::exchange(m_heldDelivered, false);
    m_awayInCall.clear();
    if (!delivered && !held.isEmpty() && onUndelivered)
        onUndelivered(held);
}

LinkPairing LinkHost::newPairing() {
    QString name = m_hostName().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Mac");
    LinkPairing pairing = LinkPairing::generate(name, m_random);
    pairing.save(m_pairingFile);
    m_phonesInCall.clear();
    giveBackHeld();
    m_client.setPairing(pairing);
    changed();
    return pairing;
}

QString LinkHost::statusText() const {
    if (!m_client.pairing())
        return QStringLiteral("No phone paired");
    if (!m_client.connected())
        return QStringLiteral("Phone link offline");
    const qint64 phones = m_client.phones();
    if (phones == 1 && !m_phonesInCall.isEmpty())
        return QStringLiteral("Talking from your phone");
    if (phones == 1)
        return QStringLiteral("1 phone connected");
    if (phones == 0)
        return QStringLiteral("No phone connected");
    return QString::number(phones) + QStringLiteral(" phones connected");
}
