#pragma once
// Defaults: the typed user-settings store (bool, integer, double, string, date, data, arrays and
// dictionaries), kept as one JSON file and saved atomically after every change.
//
// A missing key is distinct from false, 0 and "": every reader returns std::nullopt for a key that is
// absent or holds another kind of value. Integers and doubles are both numbers: intValue() reads a
// number without a fraction, doubleValue() any number. Booleans are not numbers.
//
// File form: a JSON object of key → value; dates are {"$date": seconds since 1970} (a number of
// milliseconds that 64 bits do not hold reads as no date), data is
// {"$data": base64}. A file that cannot be read or is not such an object is logged, renamed aside to
// "<name>.corrupt-<UTC time>" (never deleted) and the store starts empty. A failed save is logged and
// the value stays in memory; the next change tries again.
//
// Threads: any; every operation holds the store's mutex. Change observers run on the writing thread,
// after the mutex is released.

#include "Platform/Published/Published.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

class Defaults {
public:
    // A store backed by `filePath` (loaded now when it exists; created on the first write).
    explicit Defaults(QString filePath);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The process's store: <config folder>/defaults.json, made on first use.
    static Defaults& standard();

    [[nodiscard]] bool contains(const QString& key) const;
    [[nodiscard]] std::optional<bool> boolValue(const QString& key) const;
    [[nodiscard]] std::optional<qint64> intValue(const QString& key) const;
    [[nodiscard]] std::optional<double> doubleValue(const QString& key) const;
    [[nodiscard]] std::optional<QString> string(const QString& key) const;
    [[nodiscard]] std::optional<QDateTime> date(const QString& key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString& key) const;
    [[nodiscard]] std::optional<QJsonArray> array(const QString& key) const;
    [[nodiscard]] std::optional<QJsonObject> dictionary(const QString& key) const;
    // The stored JSON form (Undefined when absent), for readers that accept several kinds.
    [[nodiscard]] QJsonValue raw(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setDate(const QString& key, const QDateTime& value);
    void setData(const QString& key, const QByteArray& value);
    void setArray(const QString& key, const QJsonArray& value);
    void setDictionary(const QString& key, const QJsonObject& value);
    void remove(const QString& key);

    [[nodiscard]] QString filePath() const { return m_filePath; }

    // Drops what is in memory and reads the file again, as a new process would. The test main calls it on
    // the standard store after each test has emptied HOME, so that the next test starts without settings.
    // Observers are not told.
    void reload();

    // Called with the key after each change (set or remove).
    [[nodiscard]] Subscription observe(std::function<void(const QString& key)> observer);

private:
    void put(const QString& key, const QJsonValue& stored);
    void load();
    bool save(); // with m_mutex held

    QString m_filePath;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
    struct Observers;
    std::shared_ptr<Observers> m_observers;
};

} // namespace Platform
