#pragma once
// NeighbourWiring: the hook records of NeighbourHooks.h filled from the parts they reach, one group per
// function, so each group is built in one place and a test can build it alone over real parts.
//
//   planEngineHooks: every member calls the plan engine's command of the same name (remember and recall:
//     the remembered facts); approvals are the waiting steps of the newest six plans.
//   phoneLinkHooks: the phone link's client, status and pair window.
//   characterHooks: the character driver's members (under its lock where they touch its state) and,
//     with `life`, the walking and the letter shelf; without it those members stay empty.
//   bookCharacter: the chat book's seam to the character (its book wanted and how far it is open, under
//     the driver's lock; where it is on the screen from `bookRect`).
//
// Each member holds the part it reaches by address: the parts must outlive the record, or the record
// must be emptied first (the composition root empties the character's records before the driver goes).
// Threads: main thread only, as the records' members.

#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/NeighbourHooks.h"

#include <QRect>
#include <functional>
#include <optional>

class BodyLife;
class CharacterDriver;
class LinkHost;
class PairWindow;
class Plans;

[[nodiscard]] PlanEngineHooks planEngineHooks(Plans& plans);
[[nodiscard]] PhoneLinkHooks phoneLinkHooks(LinkHost& link, PairWindow& window);
[[nodiscard]] CharacterHooks characterHooks(CharacterDriver& driver, BodyLife* life);
[[nodiscard]] ChatBook::Character bookCharacter(CharacterDriver& driver,
                                                std::function<std::optional<QRect>()> bookRect);
