#pragma once
// StatusMenu: the classic menu of the status icon and of an Alt-right-click on the stage, built from a
// snapshot of the moment it opens (`State`) and leading to the shell's actions (`Actions`). In order:
//
//   the call item: "Talk" (idle), "Connecting…" (disabled), "Hang Up" (live), or the failure text
//     (disabled) and "Talk" (failed); "Chat" / "Close Chat"; "Tools" ▸; "Accessibility" ▸; "Hold" ▸ (the
//     six hand tools, the wanted one checked); the cast (the saved character checked); "Character Size" ▸;
//     "Fit Character and Tools"; "Face Close-Up" (checked in the portrait framing); "Reset View";
//     "Move to Corner"; with the whole body shown "Come to My Pointer", "Follow My Pointer" (checked) and
//     "Play with Letters" / "Put the Letters Away"; with a body rig for the saved character "Show Whole
//     Body" (checked by the setting); the computer helper's summary and the phone link's status
//     (disabled); "Pair a Phone…"; with Alt held the "Developer: …" engine choice; "Open Tavrin Folder";
//     "Quit Tavrin".
//   Tools ▸ "Look at My Screen", "Find Something on My Screen…", "Open an App or Website…", "Ask for
//     Something…", "What's Running?", "Stop the Task", "Work Board", "Plans and Routines", "Open the Audit
//     Log", "Open My Files", then "Hang Up" while live, else "Talk".
//   Accessibility ▸ the five switches, checked by their settings, then "Character Size" ▸.
//   Character Size ▸ Small 240, Medium 364, Large 520, Extra Large 720: checked within 1 point of the saved
//     height (364 when none).
//
// Every item names its action in its object name ("menuTalk", "accessType", "toolLook", "menuSize", …)
// so tests and the accessibility tree find it. An empty action leaves its item without effect. Titles
// that come from outside (the failure text, cast titles, status lines) are plain text.
//
// `fill` empties the menu (deleting the submenus it made before) and fills it anew, so one menu object
// can be rebuilt each time it is about to show.
//
// Threads: main thread only.

#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Character/HandTool.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Panels/HerMenuState.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace StatusMenu {

// The character sizes, shared with the menu card.
using Size = HerMenuState::Size;
inline constexpr const auto& kSizes = HerMenuState::kSizes;

struct State {
    struct Member {
        QString id;
        QString title;
    };
    AvatarSession::Phase phase;
    bool chatOpen = false;
    std::optional<HandTool> wantedTool;
    std::vector<Member> cast; // the available members, in cast order
    QString character;        // the saved character
    double height = 0;        // the saved stage height; 0 or less: none
    bool closeUp = false;     // the portrait framing
    bool wholeBodyShown = false;
    bool followsPointer = true;
    bool lettersOut = false;
    bool bodyRigAvailable = false; // the resources hold the saved character's body rig
    bool wholeBodySetting = true;
    QString computerSummary;
    QString linkStatus;
    bool developer = false; // Alt was held
    ComputerHands::Engine enginePreference = ComputerHands::Engine::automatic;
    ComputerHands::Engine engineNow = ComputerHands::Engine::claude; // the engine a task would use now
    bool claudeProblem = false;
    bool typeInstead = false;
    bool showText = false;
    bool voiceReplies = true;
    bool largerText = false;
    bool reduceMotion = false;
};

struct Actions {
    std::function<void()> talk, chat, hangUp, corner, come, follow, letters, wholeBody, fit, closeUp,
        resetView, folder, quit, pair;
    std::function<void(double height)> size;
    std::function<void(ComputerHands::Engine engine)> engine;
    std::function<void(HandTool tool)> hold;
    std::function<void(const QString& id)> pick;
    std::function<void()> toolLook, toolFind, toolOpen, toolAsk, toolStatus, toolStop, toolWork, toolPlans,
        toolAudit;
    std::function<void()> accessType, accessText, accessVoice, accessLarger, accessMotion;
};

// The engine's name in the menu: "Automatic", "Primary engine", "Backup engine".
QString engineName(ComputerHands::Engine engine);

void fill(QMenu& menu, const State& state, const Actions& actions);

} // namespace StatusMenu
