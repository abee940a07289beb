#pragma once
// WorkBoardPieces: the rules of the work board's small pieces that are more than layout: a badge's
// colours by tone and a progress bar's width. The QML pieces (Card, Badge, Empty, ProgressBar in
// PlimMac/qml/Tavrin/Board) draw with them through WorkBoardView.
//
// Pure. Threads: any.

#include "PlimMac/Shared/WorkBoardState.h"

#include <QString>

namespace WorkBoardPieces {

// A badge's look. Colours are named after the glass kit's palette ("ink", "paper", "amber", "green")
// or "clear"; opacities apply to them.
struct BadgeLook {
    QString fill;
    double fillOpacity = 1;
    QString text; // "paper" exactly when the fill is ink, else "ink"
    QString outline;
    double outlineOpacity = 1;
    friend bool operator==(const BadgeLook&, const BadgeLook&) = default;
};

BadgeLook badgeLook(WorkBoardState::Tone tone);

// "running", "needsYou", "done", "stopped", "waiting".
QString toneName(WorkBoardState::Tone tone);

// The bar's width in a track `offered` wide: offered × value clamped to 0…1, at least 6 (also for a
// value that is not a number).
double progressWidth(double offered, double value);

} // namespace WorkBoardPieces
