#pragma once
// The call opener note: when a call goes live the agent speaks first, because the session sends it this
// note as the first user message. The note says who opened the call, what time it is, when the two last
// talked, whether this is their first call and whether the microphone is off, and asks for an opening in
// the agent's own words from an angle other than last time's, without repeating recent opening lines.
// The agent's first reply is then kept as one of those recent lines (rememberOpener).
//
// Settings (the standard store): reads "yourName" (through userName), "lastCallEnded" (seconds since
// 1970, written at each hang-up), "recentGreetings" (newest first, at most 6, each at most 140
// characters); writes "lastGreetingAngle" (the angle's index plus 1) and "recentGreetings"; clears
// "firstMeeting" with the first note after set-up.
//
// Threads: main thread (the settings store itself may be used from any thread).

#include "Platform/Clock/Clock.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>

// "a moment ago", "5 minutes ago", "about an hour ago", "about 3 hours ago", "yesterday", "4 days ago".
QString relativeTime(double seconds);

// The opening angles, in their fixed order; "~" stands for the user's name (or "them").
const QStringList& openingAngles();

// The note for a call that went live at `now`, with the time told in `zone`. Picks an angle at random
// with the system's random source, never the previous call's, and saves it at once.
QString openingNote(Platform::TimePoint now, const QTimeZone& zone, bool microphoneOff);

// Keeps the agent's opening line at the front of "recentGreetings": bracketed tags removed, white space
// collapsed to single blanks, cut to 140 characters (user-perceived); an earlier entry equal to the uncut
// text is dropped; at most 6 kept. A line that is empty after cleaning keeps nothing.
void rememberOpener(const QString& line);
