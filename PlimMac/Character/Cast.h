#pragma once
// Cast: the characters the user can choose, identified by `id` (the character kind). The character
// issue completes this with cast.json loading and the placements; the shell needs only the lookup.
// Threads: any (the lists are made once and never change).

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Cast {

struct Member {
    QString id;    // the character kind; base name of its scene, face map and rig files
    QString title; // display name
    QString rig;   // "robot" for a robot character, else a human rig family
};

// The built-in list: "robot" ("Robot"), "chief-of-staff" ("Chief of Staff"), "genie" ("Genie").
const std::vector<Member>& defaultMembers();
// The loaded list (the built-in list until cast.json loading exists).
const std::vector<Member>& members();
// The first member whose id equals `id`, or nothing.
std::optional<Member> member(const QString& id);
QStringList ids();

} // namespace Cast
