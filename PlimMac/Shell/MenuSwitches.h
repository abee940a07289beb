#pragma once
// MenuSwitches: the preference switches that the classic menu's Accessibility items and the menu card's
// switches flip. Each writes the opposite of the setting's current value (a missing or non-Boolean value
// counts as the default: true for "voiceReplies", false for the others) and takes effect at once:
//
// - "typeInstead": during a live call the session switches between typing and talking; turned on, the
//   book opens when it is closed;
// - "showText": turned on, the book opens when it is closed;
// - "voiceReplies": the session's agent voice follows (volume 1 or 0 now and in later calls);
// - "largerText": the book's text size follows (its lines are laid out again when it changed);
// - any other key flips "reduceMotion", which readers consult when they run.
//
// Threads: main thread only.

#include <QString>

class AvatarSession;
class ChatBook;
class ChatWindow;

namespace MenuSwitches {

// The default of a switch's setting.
bool defaultValue(const QString& key);
// The switch's value now.
bool value(const QString& key);
void flip(const QString& key, AvatarSession& session, ChatBook& book, ChatWindow& chat);

} // namespace MenuSwitches
