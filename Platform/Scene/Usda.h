#pragma once
// Usda: our reader of the USD text format (the ".usda" layer inside a USDZ archive). It reads the
// layer's syntax into prims, attributes, relationships and metadata without interpreting them; the
// scene loader (Usdz.h) turns the prims a character and a wearable need into nodes.
//
// Bad input: a syntax error gives an error text with the line number, never a crash. Nesting deeper than
// 64 levels and layers over 64 MiB are refused. Time samples, variant sets and other statements the
// loader does not use are read over (the loader logs what it skips).
// Threads: any; values only.

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace Platform::Scene::Usda {

struct Value {
    enum class Kind { none, number, string, token, asset, path, list, tuple, dictionary };
    Kind kind = Kind::none;
    double number = 0;
    QString text;              // string, token (also true/false/None), asset path, path
    std::vector<Value> items;  // list and tuple items; dictionary values (keys in `keys`)
    std::vector<QString> keys; // dictionary keys, in file order
    // A list or tuple whose items are all numbers or tuples of numbers (points, indices, weights,
    // matrices) keeps its numbers here, flat and in file order, and has no `items`: a Value per number
    // would take a hundred bytes for each eight.
    std::vector<double> packed;

    // Every number inside, depth first (a list of tuples becomes one flat list).
    [[nodiscard]] std::vector<double> numbers() const;
    // The texts of a list of tokens, strings or paths (or of a single one).
    [[nodiscard]] std::vector<QString> texts() const;
    [[nodiscard]] bool isTrue() const {
        return (kind == Kind::token && text == QLatin1String("true")) ||
               (kind == Kind::number && number != 0);
    }
};

struct Property {
    QString name;     // e.g. "points", "xformOp:translate", "material:binding"
    QString typeName; // e.g. "point3f", "token", "rel"; "[]" is not part of it
    bool isArray = false;
    bool isRelationship = false;
    bool isUniform = false;
    bool hasValue = false;
    Value value;
    QString connection;                // the target path of ".connect", empty when none
    std::map<QString, Value> metadata; // e.g. interpolation, elementSize
};

struct Prim {
    QString specifier; // def, over or class
    QString typeName;  // empty for a typeless prim
    QString name;
    std::map<QString, Value> metadata;
    std::vector<Property> properties;
    std::vector<Prim> children;

    [[nodiscard]] const Property* property(const QString& name) const;
    [[nodiscard]] const Prim* child(const QString& name) const;
};

struct Document {
    std::map<QString, Value> metadata; // upAxis, metersPerUnit, defaultPrim, …
    std::vector<Prim> prims;
    std::vector<QString> skipped; // statements read over, for the loader's log
};

struct ParseResult {
    std::optional<Document> document;
    QString error; // set when document is empty
};

// Parses one layer. The text must start with the "#usda" header line.
ParseResult parse(const QByteArray& text);

} // namespace Platform::Scene::Usda
