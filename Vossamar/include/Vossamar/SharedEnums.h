#pragma once
// The package's two small shared enumerations: what the agent is doing, and how much the package logs.
// Plain values; any thread. Both hash with std::hash.

#include <iosfwd>

namespace Vossamar {

// What the agent is doing, as the conversation publishes it.
enum class AgentState { listening, speaking, thinking };

// How much the package logs, in order of increasing detail: a logger set to one level writes the
// messages of that level and of every level before it. Compare with < and >=.
enum class LogLevel { error, warning, info, debug, trace };

void PrintTo(AgentState state, std::ostream* os);
void PrintTo(LogLevel level, std::ostream* os);

} // namespace Vossamar
