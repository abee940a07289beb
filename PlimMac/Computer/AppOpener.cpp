/*
 * Settles what a target means by trying readings in a fixed order, where the first that fits ends
 * the search and a web search takes whatever is left. webURL, findApp and webSearchURL work on
 * their arguments alone; openOnComputer is the one that reads the desktop's applications and makes
 * it act. findApp cleans the spoken name and swaps known nicknames before search compares it with
 * the installed names, so search can count on a lower-case name that is not empty.
 */
#include "PlimMac/Computer/AppOpener.h"

#include <QHash>
#include <QSet>

namespace AppOpener {

namespace {

using Platform::Desktop::Application;

// Line breaks and other white space stay, unlike with QString::trimmed. In a text of blanks alone
// the first loop runs to the end, so the slice is empty.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// Runs of letters and digits; every other character separates words.
QSet<QString> words(const QString& text) {
    // "vs-code 2" gives "vs", "code" and "2". Order and repeats are lost, which suits the subset
    // test in search.
    QSet<QString> out;
    QString word;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (!word.isEmpty()) {
            out.insert(word);
            word.clear();
        }
    }
    // A word that runs to the end of the text has no separator after it to store it.
    if (!word.isEmpty())
        out.insert(word);
    return out;
}

// The strict comparison keeps the earlier app when two names are equally long. An empty list gives
// nothing.
std::optional<Application> best(const QList<const Application*>& candidates) {
    const Application* chosen = nullptr;
    for (const Application* app : candidates) {
        if (!chosen || app->name.toLower().size() < chosen->name.toLower().size())
            chosen = app;
    }
    if (!chosen)
        return std::nullopt;
    return *chosen;
}

// `name` must be lower case and not empty: every name starts with the empty string, so an empty
// one would pick the shortest app. The pointers collected here point into `installed` and are used
// within this call; the result is a copy.
std::optional<Application> search(const QString& name, const QList<Application>& installed) {
    QList<const Application*> apps;
    for (const Application& app : installed) {
        if (!app.name.toLower().contains(QLatin1String("install")))
            apps << &app;
    }
    for (const Application* app : apps) {
        if (app->name.toLower() == name)
            return *app;
    }
    const QSet<QString> wanted = words(name);
    QList<const Application*> candidates;
    // A name made of signs alone, such as "++", has no words, and the empty set is contained in
    // every set. Without this check it would match every app.
    if (!wanted.isEmpty()) {
        for (const Application* app : apps) {
            // Whole words in any order: "code studio" fits "Visual Studio Code", but "code" does
            // not fit "Xcode" until the last step.
            if (words(app->name.toLower()).contains(wanted))
                candidates << app;
        }
        if (!candidates.isEmpty())
            return best(candidates);
    }
    // `candidates` is still empty here, since a filled list has already returned.
    for (const Application* app : apps) {
        if (app->name.toLower().startsWith(name))
            candidates << app;
    }
    if (!candidates.isEmpty())
        return best(candidates);
    for (const Application* app : apps) {
        if (app->name.toLower().contains(name))
            candidates << app;
    }
    return best(candidates);
}

} // namespace

// A full address is tried first. Otherwise the text must look like a bare domain, judged by the
// letters after its last dot.
std::optional<QUrl> webURL(const QString& text) {
    const QString trimmed = trimSpacesAndTabs(text);
    const QUrl direct(trimmed, QUrl::StrictMode);
    const QString scheme = direct.scheme().toLower();
    if (direct.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !direct.host().isEmpty())
        return direct;

    if (trimmed.contains(QLatin1Char(' ')) || !trimmed.contains(QLatin1Char('.')))
        return std::nullopt;
    const QStringList pieces = trimmed.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    // "example.com/path" splits at the dot into "example" and "com/path", and at the slash into
    // "com", which passes. In "1.5" the last piece is "5", too short; in "10.25" it is "25", which
    // has no letters.
    const QStringList parts = pieces.last().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    const QString topLevel = parts.first();
    if (topLevel.size() < 2)
        return std::nullopt;
    for (const QChar c : topLevel) {
        if (!c.isLetter())
            return std::nullopt;
    }
    const QUrl url(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<Application> findApp(const QString& spokenName, const QList<Application>& installed) {
    static const QHash<QString, QString> aliases{
        {QStringLiteral("vs code"), QStringLiteral("visual studio code")},
        {QStringLiteral("vscode"), QStringLiteral("visual studio code")},
        {QStringLiteral("settings"), QStringLiteral("system settings")},
        {QStringLiteral("preferences"), QStringLiteral("system settings")},
        {QStringLiteral("chat gpt"), QStringLiteral("chatgpt")},
        {QStringLiteral("imessage"), QStringLiteral("messages")},
        {QStringLiteral("text messages"), QStringLiteral("messages")},
    };
    // Lower case comes first so that ".App" is removed too, and trimming last so that "Notes .app"
    // becomes "notes". The alias keys are written in this cleaned form.
    QString name = spokenName.toLower();
    name.remove(QLatin1String(".app"));
    name = trimSpacesAndTabs(name);
    const auto alias = aliases.constFind(name);
    if (alias != aliases.constEnd()) {
        // Desktops name some apps differently ("Settings" rather than "System Settings"): when the
        // usual name finds nothing, the name as spoken is tried.
        if (auto app = search(*alias, installed))
            return app;
    }
    // A spoken ".app" is empty by now, and search must not be given an empty name.
    if (name.isEmpty())
        return std::nullopt;
    return search(name, installed);
}

QUrl webSearchURL(const QString& query) {
    QUrl url(QStringLiteral("https://www.google.com/search"));
    // Escaping keeps the query in one field: "a&b" becomes "a%26b", where a bare "&" would start a
    // new field, and "+" becomes "%2B", where a bare one would be read as a space.
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(query)),
                 QUrl::StrictMode);
    return url;
}

// Why an address was not opened: the desktop had no program for it (no xdg-open, no browser).
const QLatin1String kNothingOpensAddresses(": nothing on this desktop opens web addresses.");

AvatarSession::ToolOutcome openOnComputer(const QString& target, Platform::Desktop::DesktopOpener& opener) {
    if (target.isEmpty())
        return {QStringLiteral("Say what to open."), true, false};

    static const QStringList browserWords{QStringLiteral("browser"), QStringLiteral("a browser"),
                                          QStringLiteral("the browser"), QStringLiteral("web browser"),
                                          QStringLiteral("internet")};
    // The whole target must match, so "browser history" goes on to the later readings. So does
    // "browser" itself when the desktop names no default application.
    if (browserWords.contains(target.toLower())) {
        if (auto browser = Platform::Desktop::defaultApplication(kBrowserMimeType)) {
            opener.launch(*browser);
            return {QStringLiteral("Opened ") + browser->name + QLatin1Char('.'), false, false};
        }
    }
    if (auto url = webURL(target)) {
        const QString host = url->host();
        const QString shown = host.isEmpty() ? url->toString() : host;
        if (!opener.openUrl(*url))
            return {QStringLiteral("Couldn't open ") + shown + kNothingOpensAddresses, true, false};
        return {QStringLiteral("Opened ") + shown + QStringLiteral(" in the browser."), false, false};
    }
    if (auto app = findApp(target, Platform::Desktop::applications())) {
        opener.launch(*app);
        return {QStringLiteral("Opened ") + app->name + QLatin1Char('.'), false, false};
    }
    if (!opener.openUrl(webSearchURL(target)))
        return {QStringLiteral("Couldn't search the web for ") + target + kNothingOpensAddresses, true,
                false};
    return {QStringLiteral("Searched the web for ") + target + QLatin1Char('.'), false, false};
}

} // namespace AppOpener
