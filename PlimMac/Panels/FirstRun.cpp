#include "PlimMac/Panels/FirstRun.h"

#include "Platform/Defaults/Defaults.h"

namespace {

const QString kTypeInstead = QStringLiteral("typeInstead");
const QString kTypingForMicrophone = QStringLiteral("typingForMicrophone");

} // namespace

FirstRun& FirstRun::shared() {
    static FirstRun model;
    return model;
}

void FirstRun::setTypingForMicrophone(bool available) {
    auto& settings = Platform::Defaults::standard();
    if (!available) {
        if (settings.boolValue(kTypeInstead) != true) {
            settings.setBool(kTypeInstead, true);
            settings.setBool(kTypingForMicrophone, true);
        }
        return;
    }
    if (settings.boolValue(kTypingForMicrophone) == true) {
        settings.setBool(kTypeInstead, false);
        settings.remove(kTypingForMicrophone);
    }
}
