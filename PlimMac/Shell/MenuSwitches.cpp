/*
 * Keeps Boolean preferences in the standard defaults and passes a changed value on to the session
 * or the book. `flip` reads through `value`, which falls back on `defaultValue`, so flipping an
 * unset "voiceReplies" stores false, and an unset "showText" stores true.
 */
#include "PlimMac/Shell/MenuSwitches.h"

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Shell/ChatBook.h"

namespace MenuSwitches {

namespace {
const QString kTypeInstead = QStringLiteral("typeInstead");
const QString kShowText = QStringLiteral("showText");
const QString kVoiceReplies = QStringLiteral("voiceReplies");
const QString kLargerText = QStringLiteral("largerText");
const QString kReduceMotion = QStringLiteral("reduceMotion");
} // namespace

bool defaultValue(const QString& key) {
    return key == kVoiceReplies;
}

bool value(const QString& key) {
    return boolSetting(key, defaultValue(key));
}

void flip(const QString& key, AvatarSession& session, ChatBook& book, ChatWindow& chat) {
    // The key is settled before the read, so the value read and the value written belong to the
    // same setting.
    const bool known = key == kTypeInstead || key == kShowText || key == kVoiceReplies || key == kLargerText;
    const QString name = known ? key : kReduceMotion;
    const bool now = !value(name);
    Platform::Defaults::standard().setBool(name, now);
    if (name == kTypeInstead) {
        // Outside a live call just the stored setting changes; the session is not told here.
        if (session.phase()->kind == AvatarSession::Phase::Kind::live)
            session.runOnItsOwn(session.setTyping(now));
        if (now && !chat.isOpen())
            book.showInChat();
    } else if (name == kShowText) {
        if (now && !chat.isOpen())
            book.showInChat();
    } else if (name == kVoiceReplies) {
        session.setVoiceReplies(now);
    } else if (name == kLargerText) {
        chat.setLargerText(now);
    }
}

} // namespace MenuSwitches
