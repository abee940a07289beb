#pragma once
// The menu card's two value types: HerMenuState, the snapshot of everything the card shows (built by the
// shell each time it opens the card and after each action that keeps it open), and HerMenuAction, the
// one request a press on the card sends back. Also the constant tables they are filled from (the six
// hand tools, the ten tools, the five preference switches, the four character sizes), shared with the
// shell's status menu.
//
// A state never changes once built: when what it reflects changes while the card is open, the card
// shows the old values until the next refresh.
//
// Threads: plain values; the tables are constants any thread may read.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

struct HerMenuState {
    // A hand tool or an assistant tool: `symbol` names a symbol of the panels' table (Symbols.h).
    struct Tool {
        QString id;
        QString title;
        QString symbol;
        friend bool operator==(const Tool&, const Tool&) = default;
    };
    // A preference: `id` is also its settings key.
    struct Switch {
        QString id;
        QString title;
        QString symbol;
        bool on = false;
        friend bool operator==(const Switch&, const Switch&) = default;
    };
    // A character size: its short label on the card, its name in the status menu, the stage height in
    // points.
    struct Size {
        const char* label;
        const char* name;
        double height;
    };

    QString name;                   // the current character's display name
    QString status;                 // the call's status line
    QString cause;                  // under a failed call's status line: why (causeLine); else empty
    bool live = false;              // the call is live
    bool connecting = false;        // a call is connecting
    QString current;                // the chosen character's id
    QStringList cast;               // the characters offered, in cast order
    std::vector<Tool> inHand;       // the six hand tools
    std::optional<QString> holding; // the hand tool held or asked for
    std::vector<Tool> tools;        // the ten assistant tools
    std::vector<Switch> switches;   // the five preferences
    QStringList sizes;              // "S", "M", "L", "XL"
    int size = 1;                   // index into `sizes` of the current size
    bool closeUp = false;           // the face close-up framing is in effect
    QStringList notes;              // the computer helper's summary, then the phone link's status
    bool canPairPhone = true;
    bool canMoveAndQuit = true;
    bool reduceMotion = false; // the setting, or the desktop's option

    friend bool operator==(const HerMenuState&, const HerMenuState&) = default;

    static constexpr double kDefaultHeight = 364;
    static constexpr std::array<Size, 4> kSizes{{
        {"S", "Small", 240},
        {"M", "Medium", 364},
        {"L", "Large", 520},
        {"XL", "Extra Large", 720},
    }};

    // The hand tools in HandTool order, and the assistant tools, in their card order.
    static const std::vector<Tool>& handTools();
    static const std::vector<Tool>& toolsTable();
    // The five switches (id, title, symbol) with the default each setting is read with.
    struct SwitchRow {
        const char* id;
        const char* title;
        const char* symbol;
        bool fallback;
    };
    static const std::array<SwitchRow, 5>& switchRows();
    // The status line of a call phase (idle, connecting, live while speaking or not, failed).
    enum class Phase { idle, connecting, live, failed };
    static QString statusLine(Phase phase, bool speaking);
    // A failed call's reason as the card shows it under the status line: on one line, an address's
    // query and anything shaped like a token or key (a long run of letters and digits, a JSON web token)
    // left out, and cut at a word boundary after kCauseLength characters.
    static QString causeLine(const QString& reason);
    static constexpr qsizetype kCauseLength = 200;
    // The index of the size row nearest `height` (ties to the smaller row); 0 or less counts as 364.
    static int sizeIndex(double height);
};

// One press on the menu card.
struct HerMenuAction {
    // Cases in declaration order: the order feeds the hash.
    enum class Kind {
        talk,
        hangUp,
        chat,
        customize,
        pick,
        hold,
        tool,
        toggle,
        size,
        view,
        pairPhone,
        moveToCorner,
        quit
    };

    Kind kind = Kind::talk;
    QString text;  // pick: a cast id; hold: a hand tool; tool: a tool id; toggle: a switch id; view: "face",
                   // "fit" or "reset"
    int index = 0; // size: an index of the sizes table

    static HerMenuAction plain(Kind kind) { return {kind, {}, 0}; }
    static HerMenuAction with(Kind kind, QString text) { return {kind, std::move(text), 0}; }
    static HerMenuAction size(int index) { return {Kind::size, {}, index}; }

    // Equal when of the same case with equal payloads (a payload the case does not carry is ignored).
    friend bool operator==(const HerMenuAction& a, const HerMenuAction& b);
};

// The case's position, then its payload.
size_t qHash(const HerMenuAction& action, size_t start = 0) noexcept;
