#pragma once
// Locker: each character's own style, as the user chose it in the style locker sheet: a name, a voice,
// an aura colour and the wearables it wears (at most one per body slot). It keeps the record in the
// `locker` setting between runs and resolves a character kind into the style in force, with every
// fallback: the cast member's title and voice, the amber aura, no wearables.
//
// The setting `locker` is data: the UTF-8 bytes of one compact JSON object whose members are character
// ids and whose values are style objects:
//   {"robot": {"name": "Pim", "voice": "<voice id>", "aura": "teal",
//              "wear": {"head": "crown", "eyes": "shades_classic"}}}
// An absent field is an absent member, never null; on reading, null counts as absent and other member
// names are ignored. Ids of characters the cast no longer has are kept and written back.
//
// Reading is member by member: a member whose value is not a style object (a wrong type anywhere in it)
// is dropped with a log line that carries its raw JSON, and the other characters keep their styles. A
// value that is not a JSON object at all gives an empty record (logged likewise). The next save replaces
// the setting with what was kept.
//
// Resolution (each reads `styles` at the moment of the call):
//   aura        the saved aura's row of `auras()`; amber when none is saved or the id is unknown
//   wearables   the saved pieces whose id is a piece of the catalogue filed under that piece's own
//               slot, each id once, sorted; anything else is dropped
//   name        the saved name trimmed, when something is left; else the cast member's title (the
//               built-in robot's "Robot" for an id the cast does not have)
//   voice       the saved voice when it is not empty; else the cast member's voice when it has a
//               non-empty one; else none
//
// The voice table comes from `voices.json` in the resources (see `voices()`); the aura table is fixed.
//
// Change notification: `styles()` is published; its observers are told each new record just before it
// is assigned, so an observer that reads the locker back (the shell re-applying the current character's
// style) does so on the next turn of the event loop.
//
// Ownership: the shell makes one locker at start-up and keeps it for the life of the process; the sheet
// holds it by reference. `defaults` outlives it. Threads: main thread only; the tables may be read from
// any thread.

#include "Platform/Published/Published.h"
#include "PlimMac/Character/Character.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace Platform {
class Defaults;
}

class Locker final : public QObject {
    Q_OBJECT
public:
    // One character's choices; every field absent in a new style. `wear`: slot raw value (neck, eyes,
    // head, lapel, wrist) → the id of the piece worn there.
    struct Style {
        std::optional<QString> name;
        std::optional<QString> voice;
        std::optional<QString> aura;
        std::optional<std::map<QString, QString>> wear;
        friend bool operator==(const Style&, const Style&) = default;
    };
    using Styles = std::map<QString, Style>; // character id → style

    struct Aura {
        QString id;
        QString title;
        std::array<double, 3> rgb{}; // sRGB red, green, blue, 0…1
        friend bool operator==(const Aura&, const Aura&) = default;
    };
    struct Voice {
        QString id;    // the hosted voice service's id of the voice
        QString title; // a first name
        QString note;  // a short description
        friend bool operator==(const Voice&, const Voice&) = default;
    };
    // A wearable as the locker sees it: the catalogue's id, title, slot raw value and collection line.
    struct Piece {
        QString id;
        QString title;
        QString slot;
        QString line;
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    static constexpr int kNameLimit = 30; // user-perceived characters of a saved name

    // The six auras, in the order the sheet shows them: amber, teal, rose, lilac, mint, gold.
    static const std::vector<Aura>& auras();
    // The fourteen voices of `voices.json` in the resources, read once; an empty list (logged) when
    // the file is missing or unreadable.
    static const std::vector<Voice>& voices();
    // Reads a voice file: {"voices": [{"id", "title", "note"}, …]}; nothing when it is not one.
    static std::optional<std::vector<Voice>> readVoices(const QByteArray& json);
    // The wearable catalogue (Wearable.h) in its order, as the sheet lists it.
    static const std::vector<Piece>& catalogue();
    // The body slots' raw values in the order the sheet groups them.
    static const QStringList& slots();

    // Reads `styles` from the `locker` setting of `defaults`.
    explicit Locker(Platform::Defaults& defaults, QObject* parent = nullptr);
    ~Locker() override;

    [[nodiscard]] const Platform::Published<Styles>& styles() const { return m_styles; }
    // Puts `style` into the record under `kind` (adding the entry when there is none; an entry is never
    // removed), publishes the record and writes it to the setting.
    void put(const Character::Kind& kind, Style style);

    [[nodiscard]] std::optional<Style> style(const Character::Kind& kind) const;
    [[nodiscard]] Aura aura(const Character::Kind& kind) const;
    [[nodiscard]] QStringList wearables(const Character::Kind& kind) const;
    [[nodiscard]] QString name(const Character::Kind& kind) const;
    [[nodiscard]] std::optional<QString> voice(const Character::Kind& kind) const;

    // The setting's form. `decode` keeps every member that is a style object and logs the others.
    static Styles decode(const QByteArray& json);
    static QByteArray encode(const Styles& styles);

private:
    Platform::Defaults& m_defaults;
    Platform::Published<Styles> m_styles;
};
