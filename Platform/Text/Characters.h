#pragma once
// Characters: lengths and cuts of texts counted in user-perceived characters (grapheme clusters), so a
// cut never splits an accented letter, an emoji or a surrogate pair.
//
// Threads: any.

#include <QString>
#include <QStringList>

namespace Platform::Characters {

// The number of user-perceived characters in `text`.
qsizetype count(const QString& text);

// The first `limit` user-perceived characters of `text` (all of it when it has no more).
QString first(const QString& text, qsizetype limit);

// `text` unchanged when it has at most `limit` characters; otherwise its first `limit` − 1 characters
// followed by "…" (U+2026), so the result is exactly `limit` characters long. `limit` is at least 1.
QString shortened(const QString& text, qsizetype limit);

// Each user-perceived character of `text` as a string of its own, in order.
QStringList split(const QString& text);

} // namespace Platform::Characters
