#include "Vossamar/Logger.h"

#include "Platform/SystemLog/SystemLog.h"

#include <QUrl>
#include <algorithm>

namespace Vossamar {

namespace {

const QString kPrivate = QStringLiteral("<private>");

Platform::LogSeverity severityOf(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return Platform::LogSeverity::error;
    case LogLevel::warning:
        return Platform::LogSeverity::warning;
    case LogLevel::info:
        return Platform::LogSeverity::info;
    case LogLevel::debug:
    case LogLevel::trace:
        break;
    }
    return Platform::LogSeverity::debug;
}

} // namespace

LogField LogField::address(QString key, const QUrl& url) {
    QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = shown.toString(QUrl::FullyEncoded);
    if (url.hasQuery())
        text += QStringLiteral("?") + kPrivate;
    if (url.hasFragment())
        text += QStringLiteral("#") + kPrivate;
    return {std::move(key), std::move(text), false};
}

QString SDKLogger::formatLine(const QString& message, const LogContext& context) {
    static const QString prefix = QStringLiteral("[Vossamar] ");
    if (context.isEmpty())
        return prefix + message;

    QList<const LogField*> sorted;
    sorted.reserve(context.size());
    for (const auto& field : context)
        sorted.append(&field);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LogField* a, const LogField* b) { return a->key < b->key; });

    QString line = prefix + QLatin1Char('[');
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i)
            line += QLatin1Char(' ');
        line += sorted[i]->key + QLatin1Char('=') + (sorted[i]->isPrivate ? kPrivate : sorted[i]->value);
    }
    line += QStringLiteral("] ") + message;
    return line;
}

void SDKLogger::log(LogLevel level, const QString& message, const LogContext& context) const {
    if (!isEnabled(level))
        return;
    Platform::SystemLog::write(severityOf(level), m_subsystem, m_category, formatLine(message, context));
}

} // namespace Vossamar
