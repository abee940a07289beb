#pragma once
// What the tests of the tool dispatcher, the shell's tool handlers, the council run and the reactions
// share: the real components on a manual clock, with neighbour hooks that record what they are asked.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/Paths/Paths.h"
#include "Platform/ScreenCapture/ScreenCapture.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Computer/ScreenMarker.h"
#include "PlimMac/Council/Council.h"
#include "PlimMac/Council/GcloudToken.h"
#include "PlimMac/Shell/CouncilRun.h"
#include "PlimMac/Shell/NeighbourHooks.h"
#include "PlimMac/Shell/ShellReactions.h"
#include "PlimMac/Shell/ShellToolHandlers.h"
#include "PlimMac/Shell/ToolDispatcher.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>
#include <tuple>

inline void PrintTo(const AvatarSession::ToolOutcome& o, std::ostream* os) {
    *os << "{\"" << o.text.toStdString() << "\", isError " << o.isError << ", untrusted " << o.untrusted
        << "}";
}

// A tool call as the agent sends it.
inline Vossamar::ClientToolCallEvent toolCall(const QString& name, const QJsonObject& parameters = {}) {
    return {name, QStringLiteral("call-1"), QJsonDocument(parameters).toJson(QJsonDocument::Compact), 1,
            true};
}
inline Vossamar::ClientToolCallEvent rawToolCall(const QString& name, const QByteArray& parameters) {
    return {name, QStringLiteral("call-1"), parameters, 1, true};
}

class ShellToolsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"yourName", "handTool", "reduceMotion", "character"})
            Platform::Defaults::standard().remove(QLatin1String(key));
        QDir(Platform::Paths::applicationSupport()).removeRecursively();
    }

    void setName(const QString& name) {
        Platform::Defaults::standard().setString(QStringLiteral("yourName"), name);
    }

    // Fills the character hooks with recorders over `shelf`.
    void withCharacter(bool wholeBody = true) {
        character.hold = [this](HandTool tool) { held << tool; };
        character.showsWholeBody = [wholeBody] { return wholeBody; };
        character.setWorking = [this](bool busy) { working << busy; };
        character.celebrate = [this] { ++bursts; };
        character.takeHighlighter = [this] { ++highlighters; };
        character.pointAt = [this](float x, float y, int characters) {
            pointed << std::tuple(x, y, characters);
        };
        character.handOver = [this] { ++handOvers; };
        character.comeToPointer = [this] { walks << QStringLiteral("pointer"); };
        character.showLetters = [this](const QString& word) { walks << QStringLiteral("letters ") + word; };
        character.shelf = [this] { return shelf; };
        character.pickUpLetter = [this](int tile) { walks << QStringLiteral("pick %1").arg(tile); };
        character.placeLetter = [this](int place) { walks << QStringLiteral("place %1").arg(place); };
        character.endErrand = [this] { walks << QStringLiteral("end"); };
    }

    Platform::ManualClock clock;
    QNetworkAccessManager network;
    GcloudToken tokens{clock};
    Council council{CouncilServices{&clock, &network, &tokens}};
    Platform::StillScreenCapture screen;
    Platform::Desktop::RecordingDesktopOpener desktop;
    ComputerHands hands{clock, screen, desktop};
    ScreenMarker marker{clock};
    AvatarSession session{clock};

    PlanEngineHooks plans;
    CharacterHooks character;
    PhoneLinkHooks phones;
    ShellReactions reactions{session, marker, plans, character, phones};
    CouncilRun councilRun{council, session, plans};
    QList<std::tuple<QString, double, double>> circled;
    ShellToolHandlers handlers{
        [this](const QString& label, double x, double y) { circled << std::tuple(label, x, y); }, councilRun,
        character, plans};
    ToolDispatcher dispatcher{session, handlers, hands};

    // What the character hooks were asked.
    CharacterHooks::Shelf shelf;
    QList<HandTool> held;
    QList<bool> working;
    int bursts = 0;
    QList<std::tuple<float, float, int>> pointed;
    int handOvers = 0;
    int highlighters = 0; // times the character took the highlighter to point
    QStringList walks;
};
