#include "PlimMac/Character/Cast.h"

namespace Cast {

const std::vector<Member>& defaultMembers() {
    static const std::vector<Member> list{
        {QStringLiteral("robot"), QStringLiteral("Robot"), QStringLiteral("robot")},
        {QStringLiteral("chief-of-staff"), QStringLiteral("Chief of Staff"), QStringLiteral("human")},
        {QStringLiteral("genie"), QStringLiteral("Genie"), QStringLiteral("human")},
    };
    return list;
}

const std::vector<Member>& members() { return defaultMembers(); }

std::optional<Member> member(const QString& id) {
    for (const auto& m : members())
        if (m.id == id)
            return m;
    return std::nullopt;
}

QStringList ids() {
    QStringList out;
    for (const auto& m : members())
        out << m.id;
    return out;
}

} // namespace Cast
