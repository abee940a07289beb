#include "Platform/Desktop/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

namespace Platform::Desktop {

namespace {

constexpr qint64 kMaxEntryBytes = 1024 * 1024; // far above any real entry; a bigger file is skipped

QString dataHome() {
    const QString value = qEnvironmentVariable("XDG_DATA_HOME");
    return value.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : value;
}

QStringList dataDirs() {
    QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    if (value.isEmpty())
        value = QStringLiteral("/usr/local/share:/usr/share");
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString configHome() {
    const QString value = qEnvironmentVariable("XDG_CONFIG_HOME");
    return value.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : value;
}

QStringList configDirs() {
    QString value = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (value.isEmpty())
        value = QStringLiteral("/etc/xdg");
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// One group of a key file: key → raw value (the last one wins), or nothing when the file cannot be read.
std::optional<QHash<QString, QString>> readGroup(const QString& filePath, QLatin1String group) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEntryBytes)
        return std::nullopt;
    QHash<QString, QString> values;
    bool inGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inGroup = line.sliced(1, line.size() - 2) == group;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

// String values: \s, \n, \t, \r and \\ stand for their characters.
QString unescaped(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += QLatin1Char('\\');
            out += next;
            break;
        }
    }
    return out;
}

QString localized(const QHash<QString, QString>& values, const QString& key) {
    const QString locale = QLocale().name(); // e.g. "de_DE"
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    const QStringList candidates{key + QLatin1Char('[') + locale + QLatin1Char(']'),
                                 key + QLatin1Char('[') + language + QLatin1Char(']'), key};
    for (const QString& candidate : candidates) {
        const auto it = values.constFind(candidate);
        if (it != values.constEnd() && !it->isEmpty())
            return unescaped(*it);
    }
    return {};
}

bool isTrue(const QHash<QString, QString>& values, const QString& key) {
    return values.value(key) == QLatin1String("true");
}

// The entry files of one folder and its immediate sub-folders, in name order, with their ids.
QList<std::pair<QString, QString>> entryFiles(const QString& folder) {
    QList<std::pair<QString, QString>> files;
    const QDir dir(folder);
    const QFileInfoList children = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& child : children) {
        if (child.isDir()) {
            const QFileInfoList inner =
                QDir(child.filePath()).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
            for (const QFileInfo& entry : inner)
                files.append({entry.filePath(), child.fileName() + QLatin1Char('-') + entry.fileName()});
        } else if (child.fileName().endsWith(QLatin1String(".desktop"))) {
            files.append({child.filePath(), child.fileName()});
        }
    }
    return files;
}

} // namespace

QStringList applicationFolders() {
    QStringList folders{dataHome() + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs())
        folders << QDir(dir).filePath(QStringLiteral("applications"));
    return folders;
}

std::optional<Application> readEntry(const QString& filePath, const QString& id) {
    const auto values = readGroup(filePath, QLatin1String("Desktop Entry"));
    if (!values || values->value(QStringLiteral("Type")) != QLatin1String("Application"))
        return std::nullopt;
    if (isTrue(*values, QStringLiteral("Hidden")) || isTrue(*values, QStringLiteral("NoDisplay")))
        return std::nullopt;
    Application app;
    app.id = id;
    app.filePath = filePath;
    app.name = localized(*values, QStringLiteral("Name"));
    app.exec = unescaped(values->value(QStringLiteral("Exec")));
    app.icon = unescaped(values->value(QStringLiteral("Icon")));
    app.terminal = isTrue(*values, QStringLiteral("Terminal"));
    app.mimeTypes = values->value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (app.name.isEmpty() || app.exec.isEmpty())
        return std::nullopt;
    return app;
}

QList<Application> applications() {
    QList<Application> apps;
    QSet<QString> seen;
    for (const QString& folder : applicationFolders()) {
        for (const auto& [path, id] : entryFiles(folder)) {
            if (seen.contains(id))
                continue;
            seen.insert(id); // a hidden entry still hides the same id further on
            if (auto app = readEntry(path, id))
                apps.append(std::move(*app));
        }
    }
    return apps;
}

std::optional<Application> application(const QString& id) {
    for (const QString& folder : applicationFolders()) {
        for (const auto& [path, entryId] : entryFiles(folder)) {
            if (entryId == id)
                return readEntry(path, id);
        }
    }
    return std::nullopt;
}

std::optional<Application> defaultApplication(const QString& mimeType) {
    QStringList desktops;
    for (const QString& name :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << name.toLower();
    QStringList folders{configHome()};
    folders << configDirs();
    folders << dataHome() + QStringLiteral("/applications");
    for (const QString& dir : dataDirs())
        folders << QDir(dir).filePath(QStringLiteral("applications"));

    for (const QString& folder : folders) {
        QStringList lists;
        for (const QString& desktop : desktops)
            lists << QDir(folder).filePath(desktop + QStringLiteral("-mimeapps.list"));
        lists << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
        for (const QString& list : lists) {
            const auto defaults = readGroup(list, QLatin1String("Default Applications"));
            if (!defaults)
                continue;
            const QStringList ids = defaults->value(mimeType).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                if (auto app = application(id.trimmed()))
                    return app;
            }
        }
    }
    for (const Application& app : applications()) {
        if (app.mimeTypes.contains(mimeType))
            return app;
    }
    return std::nullopt;
}

std::optional<QStringList> execArguments(const Application& app) {
    // Split at blanks outside double quotes; inside them a backslash escapes ", `, $ and \.
    QStringList words;
    QList<bool> quoted;
    QString word;
    bool inWord = false;
    bool inQuotes = false;
    bool wordQuoted = false;
    const QString& exec = app.exec;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                word += exec.at(++i);
            } else {
                word += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord) {
                words << word;
                quoted << wordQuoted;
                word.clear();
                inWord = wordQuoted = false;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = inWord = wordQuoted = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (inWord) {
        words << word;
        quoted << wordQuoted;
    }

    QStringList args;
    for (qsizetype w = 0; w < words.size(); ++w) {
        const QString& raw = words.at(w);
        if (quoted.at(w)) { // field codes are not expanded inside quotes
            args << raw;
            continue;
        }
        if (raw == QLatin1String("%i")) {
            if (!app.icon.isEmpty())
                args << QStringLiteral("--icon") << app.icon;
            continue;
        }
        QString expanded;
        bool hadCode = false;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != QLatin1Char('%') || i + 1 == raw.size()) {
                expanded += raw.at(i);
                continue;
            }
            const QChar code = raw.at(++i);
            hadCode = true;
            if (code == QLatin1Char('%'))
                expanded += QLatin1Char('%');
            else if (code == QLatin1Char('c'))
                expanded += app.name;
            else if (code == QLatin1Char('k'))
                expanded += app.filePath;
            // every other code (files, URLs, deprecated ones) stands for nothing here
        }
        if (expanded.isEmpty() && hadCode)
            continue;
        args << expanded;
    }
    if (args.isEmpty() || args.first().isEmpty())
        return std::nullopt;
    return args;
}

} // namespace Platform::Desktop
