#pragma once
// What the computer helper's tests share: a fixture with fake engines on the search path, a manual
// clock, a still screen capture and a recording desktop, and a wait for real subprocess events.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Process/Executables.h"
#include "Platform/ScreenCapture/ScreenCapture.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "testing/FakeEngines.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

inline void PrintTo(const AvatarSession::ToolOutcome& o, std::ostream* os) {
    *os << "{\"" << o.text.toStdString() << "\", isError " << o.isError << ", untrusted " << o.untrusted
        << "}";
}

// Real subprocesses need real time: the tests wait for what they do with testing/Waits.h.
using tavrin::testing::happensWithin;
using tavrin::testing::waitUntil;

// The engine lines the fakes print.
inline QString claudeResult(const QString& answer, bool isError = false,
                            const QString& session = QStringLiteral("s-1")) {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("result")},
                  {QStringLiteral("session_id"), session},
                  {QStringLiteral("result"), answer},
                  {QStringLiteral("is_error"), isError}};
    // Compact form keeps the whole object on one line, as the stream reader needs. QJsonObject
    // sorts its keys: claudeResult("Done.") gives
    // {"is_error":false,"result":"Done.","session_id":"s-1","type":"result"}. No line feed is
    // added.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
inline QString codexMessage(const QString& text) {
    QJsonObject item{{QStringLiteral("type"), QStringLiteral("agent_message")},
                     {QStringLiteral("text"), text}};
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("item.completed")}, {QStringLiteral("item"), item}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class ComputerHandsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto& defaults = Platform::Defaults::standard();
        for (const char* key : {"engine", "claudeRefusedAt", "claudeProblem", "yourName", "reduceMotion"})
            defaults.remove(QLatin1String(key));
        // Members are constructed before SetUp runs, so anything put in this folder by then is
        // gone; a test has to place its engines after this point.
        QDir(QDir::homePath() + QStringLiteral("/.local/bin")).removeRecursively();
        QDir(QDir::homePath() + QStringLiteral("/.claude")).removeRecursively();
        QDir(Platform::Paths::applicationSupport()).removeRecursively();
        hands = std::make_unique<ComputerHands>(clock, screen, desktop);
        hands->onFinished = [this](const QString& r) { reports << r; };
        hands->onBusyChange = [this](bool b) { busy << b; };
        hands->onSucceeded = [this] { ++successes; };
        hands->onPoint = [this](const QString& l, double x, double y) { points << std::tuple(x, y, l); };
        hands->onHandoff = [this](const QString& t) { handoffs << t; };
    }
    // The lists the callbacks write to are declared after hands, so they would be destroyed before
    // it. Ending the helper here keeps a late callback from reaching a dead list.
    void TearDown() override { hands.reset(); }

    // Whether an engine of this name is installed outside the test's home (then "missing" cases
    // cannot be set up on this machine).
    static bool installedOnSystem(const QString& name) {
        QStringList folders = Platform::Executables::searchFolders();
        // Works on the copied list only, so the real search path stays as it is.
        folders.removeIf([](const QString& folder) { return folder.startsWith(QDir::homePath()); });
        return Platform::Executables::findIn(folders, name).has_value();
    }

    AvatarSession::ToolOutcome tool(const QString& name, const QJsonObject& parameters = {}) {
        Vossamar::ClientToolCallEvent call{name, QStringLiteral("call-1"),
                                           QJsonDocument(parameters).toJson(QJsonDocument::Compact), 1, true};
        // Turns the coroutine into a plain call by running a nested event loop until it finishes;
        // callbacks can therefore fire before this returns.
        return QCoro::waitFor(hands->handleTool(call));
    }

    bool waitIdle(int ms = 5000) {
        return waitUntil([this] { return hands->job() == nullptr; }, ms);
    }

    Platform::ManualClock clock;
    Platform::StillScreenCapture screen{[] {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    }()};
    Platform::Desktop::RecordingDesktopOpener desktop;
    tavrin::testing::FakeEngines engines;
    std::unique_ptr<ComputerHands> hands;

    QStringList reports;
    QList<bool> busy;
    int successes = 0;
    // Stored as (x, y, label), although onPoint passes the label first.
    QList<std::tuple<double, double, QString>> points;
    QStringList handoffs;
};
