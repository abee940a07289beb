#include "testing/link/PhoneStandIn.h"

#include "testing/Waits.h"

#include <QTest>

namespace tavrin::testing {

PhoneStandIn::PhoneStandIn(QString device, Platform::Clock& clock)
    : m_client(LinkClient::Role::phone, std::move(device), clock) {
    m_client.onFrame = [this](const QJsonObject& envelope) { m_received.append(envelope); };
}

bool PhoneStandIn::waitUntilConnected(std::chrono::milliseconds timeout) {
    return waitUntil([&] { return m_client.connected(); }, static_cast<int>(timeout.count()));
}

bool PhoneStandIn::waitUntilMacHere(std::chrono::milliseconds timeout) {
    return waitUntil([&] { return m_client.connected() && m_client.macHere(); },
                     static_cast<int>(timeout.count()));
}

bool PhoneStandIn::say(const QString& type, const QJsonObject& body, const QString& to) {
    return m_client.send(type, body, to);
}

QList<QJsonObject> PhoneStandIn::received(const QString& type) const {
    QList<QJsonObject> out;
    for (const QJsonObject& envelope : m_received)
        if (envelope.value(QStringLiteral("t")).toString() == type)
            out.append(envelope);
    return out;
}

std::optional<QJsonObject> PhoneStandIn::waitFor(const QString& type, int count,
                                                 std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return received(type).size() >= count; }, static_cast<int>(timeout.count())))
        return std::nullopt;
    return received(type).at(count - 1);
}

} // namespace tavrin::testing
