#include "Platform/Defaults/Defaults.h"

#include "Platform/Paths/Paths.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimeZone>
#include <cmath>
#include <vector>

namespace Platform {

namespace {
const QString kDate = QStringLiteral("$date");
const QString kData = QStringLiteral("$data");
const QString kLogCategory = QStringLiteral("Defaults");

std::optional<QJsonValue> tagged(const QJsonValue& v, const QString& tag) {
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    if (o.size() != 1 || !o.contains(tag))
        return std::nullopt;
    return o.value(tag);
}
} // namespace

struct Defaults::Observers {
    std::mutex mutex;
    std::vector<std::shared_ptr<std::function<void(const QString&)>>> list;
};

Defaults::Defaults(QString filePath)
    : m_filePath(std::move(filePath))
    , m_observers(std::make_shared<Observers>()) {
    load();
}

Defaults& Defaults::standard() {
    static Defaults store(QDir(Paths::config()).filePath(QStringLiteral("defaults.json")));
    return store;
}

void Defaults::load() {
    QFile file(m_filePath);
    if (!file.exists())
        return;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("settings file unreadable (") + file.errorString() + QLatin1Char(')');
    } else {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            m_values = doc.object();
            return;
        }
        problem =
            QStringLiteral("settings file is not a JSON object (") + error.errorString() + QLatin1Char(')');
    }
    // The next save would replace the file, so whatever it holds is moved out of the way first.
    const QString aside = m_filePath + QStringLiteral(".corrupt-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const bool kept = QFile::rename(m_filePath, aside);
    SystemLog::error(kLogCategory, problem + QStringLiteral("; ") +
                                       (kept ? QStringLiteral("kept aside as ") + QFileInfo(aside).fileName()
                                             : QStringLiteral("could not be kept aside")) +
                                       QStringLiteral("; starting empty"));
}

void Defaults::reload() {
    std::lock_guard lock(m_mutex);
    m_values = QJsonObject();
    load();
}

bool Defaults::save() {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        SystemLog::error(kLogCategory, QStringLiteral("cannot write settings: ") + file.errorString());
        return false;
    }
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        SystemLog::error(kLogCategory, QStringLiteral("cannot save settings: ") + file.errorString());
        return false;
    }
    return true;
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QJsonValue Defaults::raw(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

std::optional<bool> Defaults::boolValue(const QString& key) const {
    const QJsonValue v = raw(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Defaults::intValue(const QString& key) const {
    const QJsonValue v = raw(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.007199254740992e15)
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<double> Defaults::doubleValue(const QString& key) const {
    const QJsonValue v = raw(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QJsonValue v = raw(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QDateTime> Defaults::date(const QString& key) const {
    const auto inner = tagged(raw(key), kDate);
    if (!inner || !inner->isDouble())
        return std::nullopt;
    // Milliseconds that 64 bits hold (past them llround's result means nothing).
    const double seconds = inner->toDouble();
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const auto inner = tagged(raw(key), kData);
    if (!inner || !inner->isString())
        return std::nullopt;
    return QByteArray::fromBase64(inner->toString().toLatin1());
}

std::optional<QJsonArray> Defaults::array(const QString& key) const {
    const QJsonValue v = raw(key);
    if (!v.isArray())
        return std::nullopt;
    return v.toArray();
}

std::optional<QJsonObject> Defaults::dictionary(const QString& key) const {
    const QJsonValue v = raw(key);
    if (!v.isObject() || tagged(v, kDate) || tagged(v, kData))
        return std::nullopt;
    return v.toObject();
}

void Defaults::put(const QString& key, const QJsonValue& stored) {
    {
        std::lock_guard lock(m_mutex);
        if (stored.isUndefined())
            m_values.remove(key);
        else
            m_values.insert(key, stored);
        save();
    }
    std::vector<std::shared_ptr<std::function<void(const QString&)>>> observers;
    {
        std::lock_guard lock(m_observers->mutex);
        observers = m_observers->list;
    }
    for (const auto& o : observers)
        (*o)(key);
}

void Defaults::setBool(const QString& key, bool value) {
    put(key, QJsonValue(value));
}
void Defaults::setInt(const QString& key, qint64 value) {
    put(key, QJsonValue(value));
}
void Defaults::setDouble(const QString& key, double value) {
    put(key, std::isfinite(value) ? QJsonValue(value) : QJsonValue(0.0));
}
void Defaults::setString(const QString& key, const QString& value) {
    put(key, QJsonValue(value));
}
void Defaults::setDate(const QString& key, const QDateTime& value) {
    put(key, QJsonObject{{kDate, static_cast<double>(value.toMSecsSinceEpoch()) / 1000.0}});
}
void Defaults::setData(const QString& key, const QByteArray& value) {
    put(key, QJsonObject{{kData, QString::fromLatin1(value.toBase64())}});
}
void Defaults::setArray(const QString& key, const QJsonArray& value) {
    put(key, value);
}
void Defaults::setDictionary(const QString& key, const QJsonObject& value) {
    put(key, value);
}
void Defaults::remove(const QString& key) {
    put(key, QJsonValue(QJsonValue::Undefined));
}

Subscription Defaults::observe(std::function<void(const QString&)> observer) {
    auto entry = std::make_shared<std::function<void(const QString&)>>(std::move(observer));
    {
        std::lock_guard lock(m_observers->mutex);
        m_observers->list.push_back(entry);
    }
    std::weak_ptr<Observers> weak = m_observers;
    return Subscription([weak, entry] {
        if (auto obs = weak.lock()) {
            std::lock_guard lock(obs->mutex);
            std::erase(obs->list, entry);
        }
    });
}

} // namespace Platform
