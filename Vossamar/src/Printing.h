/*
 * Turns values into text by overload: plain types, optionals and lists are handled here, other
 * types by their own PrintTo. A Record writes its opening on construction, sends each field
 * through print and closes itself on destruction, so nested values recurse through the same
 * overloads.
 */
#pragma once
// Helpers for the PrintTo functions: readable forms of the package's values in test failure messages.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>

namespace Vossamar::Printing {

// Declared ahead so that the templates below see both when they nest, as in an optional list;
// argument-dependent lookup does not search this namespace for Qt or standard types.
template <class T> void print(std::ostream& os, const std::optional<T>& value);
template <class T> void print(std::ostream& os, const QList<T>& list);

// Any of the package's own types: its PrintTo, found by argument-dependent lookup.
template <class T> void print(std::ostream& os, const T& value) {
    PrintTo(value, &os);
}

inline void print(std::ostream& os, const QString& s) {
    os << '"' << s.toStdString() << '"';
}
inline void print(std::ostream& os, const QByteArray& b) {
    os << "'" << b.toStdString() << "'";
}
inline void print(std::ostream& os, bool b) {
    os << (b ? "true" : "false");
}
inline void print(std::ostream& os, qint64 i) {
    os << i;
}
// Needed beside qint64: an int would otherwise match the generic template exactly and require a
// PrintTo.
inline void print(std::ostream& os, int i) {
    os << i;
}
inline void print(std::ostream& os, double d) {
    os << d;
}

template <class T> void print(std::ostream& os, const std::optional<T>& value) {
    if (value)
        print(os, *value);
    else
        os << "none";
}

template <class T> void print(std::ostream& os, const QList<T>& list) {
    os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            os << ", ";
        print(os, list[i]);
    }
    os << ']';
}

// Writes "Name{field: value, …}".
class Record {
public:
    Record(std::ostream* os, const char* name)
        : m_os(*os) {
        m_os << name << '{';
    }
    ~Record() { m_os << '}'; }
    // A copy would write a second closing brace.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    template <class T> Record& field(const char* name, const T& value) {
        if (m_first)
            m_first = false;
        else
            m_os << ", ";
        m_os << name << ": ";
        print(m_os, value);
        return *this;
    }

private:
    std::ostream& m_os;
    bool m_first = true;
};

} // namespace Vossamar::Printing
