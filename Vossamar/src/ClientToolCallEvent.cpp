/*
 * Parses a tool call's raw parameter bytes as JSON each time they are asked for.
 */
#include "Vossamar/ClientToolCallEvent.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace Vossamar {

QJsonObject ClientToolCallEvent::getParameters() const {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(parametersData, &error);
    if (error.error != QJsonParseError::NoError)
        throw JSONReadError(error.errorString().toStdString());
    // Valid JSON that is no object, such as [1,2], gives an empty object.
    return doc.isObject() ? doc.object() : QJsonObject{};
}

} // namespace Vossamar
