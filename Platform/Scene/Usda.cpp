#include "Platform/Scene/Usda.h"

#include <charconv>
#include <cstring>

namespace Platform::Scene::Usda {

namespace {

constexpr int kMaxDepth = 64;
constexpr qsizetype kMaxText = 64 * 1024 * 1024;

struct ParseError {
    QString message;
};

class Parser {
public:
    explicit Parser(const QByteArray& text)
        : m_p(text.constData())
        , m_end(text.constData() + text.size()) {}

    Document document() {
        if (m_end - m_p < 5 || std::strncmp(m_p, "#usda", 5) != 0)
            fail(QStringLiteral("the layer does not start with #usda"));
        skipLine();
        Document doc;
        skipSpace();
        if (peek() == '(')
            doc.metadata = metadataBlock(0);
        for (;;) {
            skipSpace();
            if (atEnd())
                break;
            doc.prims.push_back(prim(0, doc));
        }
        return doc;
    }

    [[noreturn]] void fail(const QString& why) const {
        throw ParseError{QStringLiteral("line %1: %2").arg(m_line).arg(why)};
    }

private:
    bool atEnd() const { return m_p >= m_end; }
    char peek() const { return atEnd() ? '\0' : *m_p; }

    void skipLine() {
        while (!atEnd() && *m_p != '\n')
            ++m_p;
    }

    void skipSpace() {
        while (!atEnd()) {
            const char c = *m_p;
            if (c == '\n') {
                ++m_line;
                ++m_p;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++m_p;
            } else if (c == '#') {
                skipLine();
            } else {
                break;
            }
        }
    }

    void expect(char c) {
        skipSpace();
        if (peek() != c)
            fail(QStringLiteral("expected '%1'").arg(QLatin1Char(c)));
        ++m_p;
    }

    bool accept(char c) {
        skipSpace();
        if (peek() == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    static bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

    // A name: letters, digits, underscores, namespace colons and dots (".connect").
    QString identifier() {
        skipSpace();
        if (!identStart(peek()))
            fail(QStringLiteral("expected a name"));
        const char* start = m_p;
        while (!atEnd() && identChar(*m_p))
            ++m_p;
        return QString::fromUtf8(start, m_p - start);
    }

    QString peekIdentifier() {
        skipSpace();
        const char* save = m_p;
        if (!identStart(peek()))
            return {};
        while (!atEnd() && identChar(*m_p))
            ++m_p;
        QString id = QString::fromUtf8(save, m_p - save);
        m_p = save;
        return id;
    }

    QString quoted() {
        skipSpace();
        const char q = peek();
        if (q != '"' && q != '\'')
            fail(QStringLiteral("expected a string"));
        const bool triple = m_end - m_p >= 3 && m_p[1] == q && m_p[2] == q;
        m_p += triple ? 3 : 1;
        QByteArray out;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("unterminated string"));
            const char c = *m_p;
            if (triple && c == q && m_end - m_p >= 3 && m_p[1] == q && m_p[2] == q) {
                m_p += 3;
                break;
            }
            if (!triple && c == q) {
                ++m_p;
                break;
            }
            if (!triple && c == '\n')
                fail(QStringLiteral("line break in a string"));
            if (c == '\n')
                ++m_line;
            if (c == '\\' && m_end - m_p >= 2) {
                const char n = m_p[1];
                out.append(n == 'n' ? '\n' : (n == 't' ? '\t' : n));
                m_p += 2;
                continue;
            }
            out.append(c);
            ++m_p;
        }
        return QString::fromUtf8(out);
    }

    QString delimited(char open, char close) {
        // <path> or @asset@ (also @@@asset@@@)
        skipSpace();
        if (peek() != open)
            fail(QStringLiteral("expected '%1'").arg(QLatin1Char(open)));
        if (open == '@' && m_end - m_p >= 3 && m_p[1] == '@' && m_p[2] == '@') {
            m_p += 3;
            const char* start = m_p;
            while (m_end - m_p >= 3 && !(m_p[0] == '@' && m_p[1] == '@' && m_p[2] == '@'))
                ++m_p;
            if (m_end - m_p < 3)
                fail(QStringLiteral("unterminated asset path"));
            QString out = QString::fromUtf8(start, m_p - start);
            m_p += 3;
            return out;
        }
        ++m_p;
        const char* start = m_p;
        while (!atEnd() && *m_p != close && *m_p != '\n')
            ++m_p;
        if (peek() != close)
            fail(QStringLiteral("unterminated '%1'").arg(QLatin1Char(open)));
        QString out = QString::fromUtf8(start, m_p - start);
        ++m_p;
        return out;
    }

    double numberValue() {
        skipSpace();
        const char* start = m_p;
        if (!atEnd() && (*m_p == '-' || *m_p == '+'))
            ++m_p;
        // inf / nan spelled out
        if (m_end - m_p >= 3 && (std::strncmp(m_p, "inf", 3) == 0 || std::strncmp(m_p, "nan", 3) == 0)) {
            const bool nan = m_p[0] == 'n';
            m_p += 3;
            const double v =
                nan ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
            return *start == '-' ? -v : v;
        }
        while (!atEnd() && ((*m_p >= '0' && *m_p <= '9') || *m_p == '.' || *m_p == 'e' || *m_p == 'E' ||
                            ((*m_p == '-' || *m_p == '+') && (m_p[-1] == 'e' || m_p[-1] == 'E'))))
            ++m_p;
        double v = 0;
        const char* first = *start == '+' ? start + 1 : start;
        const auto [ptr, ec] = std::from_chars(first, m_p, v);
        if (ec != std::errc() || ptr != m_p)
            fail(QStringLiteral("malformed number"));
        return v;
    }

    Value value(int depth) {
        if (depth > kMaxDepth)
            fail(QStringLiteral("values nest too deeply"));
        skipSpace();
        Value v;
        const char c = peek();
        if (c == '(' || c == '[') {
            const char close = c == '(' ? ')' : ']';
            v.kind = c == '(' ? Value::Kind::tuple : Value::Kind::list;
            ++m_p;
            const char* start = m_p;
            const int line = m_line;
            if (packedItems(close, v.packed))
                return v;
            // Not only numbers: read the items again one by one.
            v.packed.clear();
            v.packed.shrink_to_fit();
            m_p = start;
            m_line = line;
            skipSpace();
            while (!accept(close)) {
                v.items.push_back(value(depth + 1));
                if (!accept(',')) {
                    expect(close);
                    break;
                }
            }
        } else if (c == '{') {
            v.kind = Value::Kind::dictionary;
            dictionaryBody(v, depth + 1);
        } else if (c == '"' || c == '\'') {
            v.kind = Value::Kind::string;
            v.text = quoted();
        } else if (c == '@') {
            v.kind = Value::Kind::asset;
            v.text = delimited('@', '@');
            // an asset may be followed by a target path (references = @file@</Prim>)
            skipSpace();
            if (peek() == '<')
                delimited('<', '>');
        } else if (c == '<') {
            v.kind = Value::Kind::path;
            v.text = delimited('<', '>');
        } else if (numberStart(c)) {
            v.kind = Value::Kind::number;
            v.number = numberValue();
        } else if (identStart(c)) {
            v.kind = Value::Kind::token;
            v.text = identifier();
            if (v.text == QLatin1String("inf") || v.text == QLatin1String("nan")) {
                v.kind = Value::Kind::number;
                v.number = v.text == QLatin1String("inf") ? std::numeric_limits<double>::infinity()
                                                          : std::numeric_limits<double>::quiet_NaN();
            }
        } else {
            fail(QStringLiteral("expected a value"));
        }
        return v;
    }

    static bool numberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

    // After an item of a list or tuple: a comma, or the closing bracket next.
    bool itemEnds(char close) {
        if (accept(','))
            return true;
        skipSpace();
        return peek() == close;
    }

    // The rest of a list or tuple (after its opening bracket) when its items are all numbers or tuples
    // of numbers: their numbers go to `out` and the closing bracket is read. False as soon as anything
    // else comes; the caller then reads the items again from the start.
    bool packedItems(char close, std::vector<double>& out) {
        for (;;) {
            skipSpace();
            if (peek() == close) {
                ++m_p;
                return true;
            }
            if (peek() == '(') {
                ++m_p;
                for (;;) {
                    skipSpace();
                    if (peek() == ')') {
                        ++m_p;
                        break;
                    }
                    if (!numberStart(peek()))
                        return false;
                    out.push_back(numberValue());
                    if (!itemEnds(')'))
                        return false;
                }
            } else if (numberStart(peek())) {
                out.push_back(numberValue());
            } else {
                return false;
            }
            if (!itemEnds(close))
                return false;
        }
    }

    // { key: value, … } (time samples) or { type name = value … } (dictionaries).
    void dictionaryBody(Value& v, int depth) {
        expect('{');
        for (;;) {
            skipSpace();
            if (accept('}'))
                return;
            if (atEnd())
                fail(QStringLiteral("unterminated '{'"));
            QString key;
            if (peek() == '"' || peek() == '\'') {
                key = quoted();
            } else if ((peek() >= '0' && peek() <= '9') || peek() == '-' || peek() == '.') {
                key = QString::number(numberValue());
            } else {
                key = identifier();
                skipSpace();
                if (peek() == '[') { // type[] name
                    ++m_p;
                    expect(']');
                }
                skipSpace();
                if (identStart(peek()) || peek() == '"')
                    key = peek() == '"' ? quoted() : identifier();
            }
            skipSpace();
            if (!accept(':'))
                expect('=');
            v.keys.push_back(key);
            v.items.push_back(value(depth + 1));
            accept(',');
            accept(';');
        }
    }

    // ( key = value … ) with list-op prefixes; a bare string is the documentation.
    std::map<QString, Value> metadataBlock(int depth) {
        std::map<QString, Value> out;
        expect('(');
        for (;;) {
            skipSpace();
            if (accept(')'))
                return out;
            if (atEnd())
                fail(QStringLiteral("unterminated '('"));
            if (peek() == '"' || peek() == '\'') {
                out[QStringLiteral("doc")] = Value{Value::Kind::string, 0, quoted(), {}, {}};
                continue;
            }
            QString key = identifier();
            static const char* ops[] = {"prepend", "append", "add", "delete", "reorder"};
            for (const char* op : ops)
                if (key == QLatin1String(op)) {
                    key = identifier();
                    break;
                }
            if (accept('=')) {
                out[key] = value(depth + 1);
            } else {
                out[key] = Value{Value::Kind::token, 0, QStringLiteral("true"), {}, {}};
            }
            accept(';');
        }
    }

    void skipBraces() {
        expect('{');
        int level = 1;
        while (level > 0) {
            skipSpace();
            if (atEnd())
                fail(QStringLiteral("unterminated '{'"));
            const char c = *m_p;
            if (c == '"' || c == '\'') {
                quoted();
            } else if (c == '@') {
                delimited('@', '@');
            } else if (c == '<') {
                delimited('<', '>');
            } else {
                if (c == '{')
                    ++level;
                else if (c == '}')
                    --level;
                ++m_p;
            }
        }
    }

    Prim prim(int depth, Document& doc) {
        if (depth > kMaxDepth)
            fail(QStringLiteral("prims nest too deeply"));
        Prim p;
        p.specifier = identifier();
        if (p.specifier != QLatin1String("def") && p.specifier != QLatin1String("over") &&
            p.specifier != QLatin1String("class"))
            fail(QStringLiteral("expected def, over or class"));
        skipSpace();
        if (peek() != '"' && peek() != '\'')
            p.typeName = identifier();
        p.name = quoted();
        skipSpace();
        if (peek() == '(')
            p.metadata = metadataBlock(depth);
        expect('{');
        for (;;) {
            skipSpace();
            if (accept('}'))
                break;
            if (atEnd())
                fail(QStringLiteral("unterminated prim \"%1\"").arg(p.name));
            const QString word = peekIdentifier();
            if (word == QLatin1String("def") || word == QLatin1String("over") ||
                word == QLatin1String("class")) {
                p.children.push_back(prim(depth + 1, doc));
            } else if (word == QLatin1String("variantSet")) {
                identifier();
                quoted();
                expect('=');
                skipBraces();
                doc.skipped.push_back(QStringLiteral("variant set in \"%1\"").arg(p.name));
            } else {
                if (auto prop = property(depth, p, doc))
                    p.properties.push_back(std::move(*prop));
            }
            accept(';');
        }
        return p;
    }

    std::optional<Property> property(int depth, const Prim& owner, Document& doc) {
        Property prop;
        QString word = identifier();
        if (word == QLatin1String("custom"))
            word = identifier();
        if (word == QLatin1String("uniform") || word == QLatin1String("varying") ||
            word == QLatin1String("config")) {
            prop.isUniform = word == QLatin1String("uniform");
            word = identifier();
        }
        if (word == QLatin1String("prepend") || word == QLatin1String("append") ||
            word == QLatin1String("delete") || word == QLatin1String("add") ||
            word == QLatin1String("reorder"))
            word = identifier();
        prop.typeName = word;
        prop.isRelationship = word == QLatin1String("rel");
        skipSpace();
        if (peek() == '[') {
            ++m_p;
            expect(']');
            prop.isArray = true;
        }
        prop.name = identifier();
        bool timeSamples = false;
        if (prop.name.endsWith(QLatin1String(".connect"))) {
            prop.name.chop(8);
            expect('=');
            const Value target = value(depth + 1);
            const std::vector<QString> targets = target.texts();
            if (!targets.empty())
                prop.connection = targets.front();
            skipSpace();
            if (peek() == '(')
                prop.metadata = metadataBlock(depth);
            return prop;
        }
        if (prop.name.endsWith(QLatin1String(".timeSamples"))) {
            prop.name.chop(12);
            timeSamples = true;
        }
        if (accept('=')) {
            prop.value = value(depth + 1);
            prop.hasValue = true;
        }
        skipSpace();
        if (peek() == '(')
            prop.metadata = metadataBlock(depth);
        if (timeSamples) {
            doc.skipped.push_back(
                QStringLiteral("time samples of \"%1\" in \"%2\"").arg(prop.name, owner.name));
            return std::nullopt;
        }
        return prop;
    }

    const char* m_p;
    const char* m_end;
    int m_line = 1;
};

void collectNumbers(const Value& v, std::vector<double>& out) {
    if (v.kind == Value::Kind::number)
        out.push_back(v.number);
    out.insert(out.end(), v.packed.begin(), v.packed.end());
    for (const Value& item : v.items)
        collectNumbers(item, out);
}

} // namespace

std::vector<double> Value::numbers() const {
    if (items.empty())
        return kind == Kind::number ? std::vector<double>{number} : packed;
    std::vector<double> out;
    collectNumbers(*this, out);
    return out;
}

std::vector<QString> Value::texts() const {
    std::vector<QString> out;
    if (kind == Kind::list || kind == Kind::tuple) {
        for (const Value& item : items)
            if (item.kind != Kind::number && item.kind != Kind::list && item.kind != Kind::tuple)
                out.push_back(item.text);
    } else if (kind != Kind::none && kind != Kind::number && kind != Kind::dictionary) {
        out.push_back(text);
    }
    return out;
}

const Property* Prim::property(const QString& wanted) const {
    for (const Property& p : properties)
        if (p.name == wanted)
            return &p;
    return nullptr;
}

const Prim* Prim::child(const QString& wanted) const {
    for (const Prim& c : children)
        if (c.name == wanted)
            return &c;
    return nullptr;
}

ParseResult parse(const QByteArray& text) {
    if (text.size() > kMaxText)
        return {std::nullopt, QStringLiteral("the layer is larger than 64 MiB")};
    Parser parser(text);
    try {
        return {parser.document(), {}};
    } catch (const ParseError& e) {
        return {std::nullopt, e.message};
    }
}

} // namespace Platform::Scene::Usda
