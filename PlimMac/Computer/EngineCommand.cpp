#include "PlimMac/Computer/EngineCommand.h"

#include <QFileInfo>

namespace EngineCommand {

const QStringList& codexReadOnlyFeatures() {
    static const QStringList features{
        QStringLiteral("apps"),
        QStringLiteral("plugins"),
        QStringLiteral("remote_plugin"),
        QStringLiteral("browser_use"),
        QStringLiteral("browser_use_external"),
        QStringLiteral("browser_use_full_cdp_access"),
        QStringLiteral("computer_use"),
        QStringLiteral("in_app_browser"),
        QStringLiteral("in_app_local_automation"),
        QStringLiteral("multi_agent"),
        QStringLiteral("memories"),
        QStringLiteral("hooks"),
        QStringLiteral("goals"),
        QStringLiteral("skill_mcp_dependency_install"),
        QStringLiteral("tool_suggest"),
        QStringLiteral("workspace_dependencies"),
        QStringLiteral("image_generation"),
    };
    return features;
}

QString prompt(const QString& task, const std::optional<QString>& imagePath) {
    if (!imagePath)
        return task;
    return task + QStringLiteral("\n\n(Screenshot: ") + *imagePath + QLatin1Char(')');
}

QStringList claudeArguments(const QString& prompt, bool readOnly, const std::optional<QString>& imagePath,
                            const std::optional<QString>& resumeSession) {
    QStringList args{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                     QStringLiteral("--verbose")};
    if (!readOnly) {
        args << QStringLiteral("--dangerously-skip-permissions");
    } else {
        args << QStringLiteral("--permission-mode") << QStringLiteral("plan")
             << QStringLiteral("--strict-mcp-config") << QStringLiteral("--disallowedTools")
             << QStringLiteral("WebFetch") << QStringLiteral("WebSearch");
        if (imagePath)
            args << QStringLiteral("--add-dir") << QFileInfo(*imagePath).absolutePath();
    }
    if (resumeSession)
        args << QStringLiteral("--resume") << *resumeSession;
    args << QStringLiteral("--") << prompt;
    return args;
}

QStringList codexArguments(bool readOnly, bool web, const QStringList& webCheck,
                           const std::optional<QString>& imagePath,
                           const std::optional<QString>& resumeThread) {
    QStringList args{QStringLiteral("exec")};
    if (resumeThread)
        args << QStringLiteral("resume");
    args << QStringLiteral("--json") << QStringLiteral("--skip-git-repo-check");
    if (!readOnly) {
        args << QStringLiteral("--dangerously-bypass-approvals-and-sandbox");
    } else {
        args << QStringLiteral("--ignore-user-config");
        for (const QString& feature : codexReadOnlyFeatures())
            args << QStringLiteral("-c") << QStringLiteral("features.") + feature + QStringLiteral("=false");
        if (web)
            args << webCheck;
        else if (resumeThread) // `exec resume` has no -s option; the same sandbox as a setting
            args << QStringLiteral("-c") << QStringLiteral("sandbox_mode=\"workspace-write\"")
                 << QStringLiteral("-c") << QStringLiteral("web_search=\"disabled\"");
        else
            args << QStringLiteral("-s") << QStringLiteral("workspace-write") << QStringLiteral("-c")
                 << QStringLiteral("web_search=\"disabled\"");
    }
    args << QStringLiteral("-c") << QStringLiteral("model_reasoning_effort=\"medium\"");
    if (imagePath)
        args << QStringLiteral("--image") << *imagePath;
    args << QStringLiteral("--");
    if (resumeThread)
        args << *resumeThread;
    args << QStringLiteral("-");
    return args;
}

} // namespace EngineCommand
