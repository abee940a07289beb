// A process group whose leader has gone: signalled while a member from before the leader's end is
// left, and never once only members of a newer group could carry the id.

#include "Platform/Process/ProcessGroup.h"

#include "testing/Waits.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

using Platform::ProcessGroup;

namespace {

// A group of its own whose leader ends at once and leaves a sleeping member behind.
struct Orphaned {
    pid_t group = 0;
    pid_t member = 0;
};

Orphaned startOrphanedGroup() {
    QProcess leader;
    leader.setChildProcessModifier([] { ::setpgid(0, 0); });
    leader.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!")});
    if (!leader.waitForStarted(waitLimit(5000)))
        return {};
    const auto group = static_cast<pid_t>(leader.processId()); // read before the end: then it is 0
    if (!leader.waitForFinished(waitLimit(5000)))              // reaped: the leader is gone
        return {};
    return {group, static_cast<pid_t>(leader.readAllStandardOutput().trimmed().toInt())};
}

bool alive(pid_t pid) {
    const auto process = ProcessGroup::readProcess(pid);
    if (!process)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z "); // zombies count as gone
}

} // namespace

TEST(ProcessGroup, ASurvivorFromBeforeTheLeadersEndKeepsTheGroupOurs) {
    QProcess leader;
    leader.setChildProcessModifier([] { ::setpgid(0, 0); });
    leader.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30")});
    ASSERT_TRUE(leader.waitForStarted(waitLimit(5000)));
    const ProcessGroup running(static_cast<pid_t>(leader.processId()));
    EXPECT_TRUE(running.isOurs()) << "an unreaped leader holds the id";
    EXPECT_TRUE(running.signal(SIGKILL));
    ASSERT_TRUE(leader.waitForFinished(waitLimit(5000)));

    const Orphaned orphaned = startOrphanedGroup();
    ASSERT_GT(orphaned.group, 1);
    ASSERT_GT(orphaned.member, 0);
    const auto member = ProcessGroup::readProcess(orphaned.member);
    ASSERT_TRUE(member);
    EXPECT_EQ(member->group, orphaned.group);

    ProcessGroup group(orphaned.group);
    group.leaderEnded(member->started + 1);
    EXPECT_TRUE(group.isOurs());
    EXPECT_TRUE(group.signal(SIGKILL));
    EXPECT_TRUE(waitUntil([&] { return !alive(orphaned.member); }, 5000));
}

TEST(ProcessGroup, AGroupWhoseMembersAllCameAfterTheLeadersEndIsLeftAlone) {
    const Orphaned orphaned = startOrphanedGroup();
    ASSERT_GT(orphaned.group, 1);
    ASSERT_GT(orphaned.member, 0);
    const auto member = ProcessGroup::readProcess(orphaned.member);
    ASSERT_TRUE(member);
    // As if the id had been freed and taken by a new group: its one member started after our end.
    ProcessGroup group(orphaned.group);
    group.leaderEnded(member->started);
    EXPECT_FALSE(group.isOurs());
    EXPECT_FALSE(group.signal(SIGKILL));
    EXPECT_TRUE(alive(orphaned.member));
    ::kill(orphaned.member, SIGKILL);
}

TEST(ProcessGroup, ProcessesAreReadFromProc) {
    const auto self = ProcessGroup::readProcess(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->group, ::getpgrp());
    EXPECT_LE(self->started, ProcessGroup::now());
    EXPECT_FALSE(ProcessGroup::readProcess(0));
}
