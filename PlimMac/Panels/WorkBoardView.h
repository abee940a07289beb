#pragma once
// WorkBoardView: the work board's view logic, the C++ half of PlimMac/qml/Tavrin/Board/WorkBoard.qml.
// It reads the shell's WorkBoardModel and keeps the two things the board owns (the selected tab and
// the composer's draft); the QML file draws what it exposes and calls its invokables. Everything the
// user does becomes one WorkBoardAction handed to `onAction` at once; nothing else in the system is
// changed from here.
//
// What it decides:
// - the header's count ("1 needs you", "2 need you"; empty without approvals);
// - the cards' order in the two columns: left "comms" above "orders" when the Comms tab is selected,
//   else the other way round; right "live" (only while a job runs), then "reminders" above "helpers"
//   when the Reminders tab is selected, else the other way round, then "linked";
// - the rows: the first four orders, sent items and reminders; every approval and helper;
// - "Work orders"' trailing "<n> open" (orders not done, of the whole list) and whether "Stop the
//   running work" shows (some order, of the whole list, running or needing the user);
// - the Linked card's dot (lit only when the state says a phone is linked) and line;
// - the composer: its symbol ("arrow.up" when the draft without spaces and tabs at its ends is not
//   empty, else "mic.fill"), its help ("Send" when the draft is not empty, else "Talk"), its button
//   (submit or `talk`) and Return (submit: trimmed with line breaks, nothing when empty, else the draft
//   is cleared and `ask` sent); a request that could not be sent comes back (keepUnsent, from the
//   model's draftReturned) into the draft, before anything typed since.
// - the Tools tab sends `tools` and is never selected.
//
// The section and the draft survive state assignments; the shell makes a new view for each opening.
// Every text from outside is handed to QML as a plain string, which the board shows as plain text.
//
// Threads: main thread only. Ownership: the shell owns the view; the model must outlive it.

#include "PlimMac/Panels/WorkBoardModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

class WorkBoardView final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString section READ sectionTitle NOTIFY changed)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(QString needsYou READ needsYou NOTIFY changed)
    Q_PROPERTY(QStringList leftCards READ leftCards NOTIFY changed)
    Q_PROPERTY(QStringList rightCards READ rightCards NOTIFY changed)
    Q_PROPERTY(QVariantList orders READ orders NOTIFY changed)
    Q_PROPERTY(QString openCount READ openCount NOTIFY changed)
    Q_PROPERTY(bool showStop READ showStop NOTIFY changed)
    Q_PROPERTY(QVariantList approvals READ approvals NOTIFY changed)
    Q_PROPERTY(QVariantList sent READ sent NOTIFY changed)
    Q_PROPERTY(QString liveTitle READ liveTitle NOTIFY changed)
    Q_PROPERTY(QStringList liveLines READ liveLines NOTIFY changed)
    Q_PROPERTY(bool liveStarting READ liveStarting NOTIFY changed)
    Q_PROPERTY(QVariantList helpers READ helpers NOTIFY changed)
    Q_PROPERTY(QVariantList reminders READ reminders NOTIFY changed)
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(QString linkedLine READ linkedLine NOTIFY changed)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)
    Q_PROPERTY(QString composerSymbol READ composerSymbol NOTIFY changed)
    Q_PROPERTY(QString composerHelp READ composerHelp NOTIFY changed)
    Q_PROPERTY(bool still READ still NOTIFY changed)
public:
    enum class Section { orders, helpers, reminders, comms, tools };
    static constexpr Section kSections[] = {Section::orders, Section::helpers, Section::reminders,
                                            Section::comms, Section::tools};
    // "Work orders", "Sub-agents", "Reminders", "Comms", "Tools".
    static QString title(Section section);
    static QString symbol(Section section);
    // Exactly one of the five titles; nothing otherwise.
    static std::optional<Section> sectionNamed(const QString& title);

    WorkBoardView(WorkBoardModel& model, std::function<void(const WorkBoardAction&)> onAction,
                  QObject* parent = nullptr);

    [[nodiscard]] Section section() const { return m_section; }
    [[nodiscard]] QString sectionTitle() const { return title(m_section); }
    [[nodiscard]] const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    // A submitted request that could not be sent: the draft becomes `text`, followed by a space and
    // what was typed since when that is not blank.
    void keepUnsent(const QString& text);

    [[nodiscard]] QString needsYou() const;
    [[nodiscard]] QStringList leftCards() const;
    [[nodiscard]] QStringList rightCards() const;
    // Each: id, title, status, tone, badge (see badgeLook), progress, now (empty when absent), hasNow.
    [[nodiscard]] QVariantList orders() const;
    [[nodiscard]] QString openCount() const;
    [[nodiscard]] bool showStop() const;
    // Each: plan, step, title, work, hasFinding, finding, fingerprint.
    [[nodiscard]] QVariantList approvals() const;
    // Each: plan, title.
    [[nodiscard]] QVariantList sent() const;
    [[nodiscard]] QString liveTitle() const;
    // "› <step>" per step, or the single "› starting up".
    [[nodiscard]] QStringList liveLines() const;
    [[nodiscard]] bool liveStarting() const;
    // Each: title, busy, status ("Running"/"Idle"), tone, badge, detail.
    [[nodiscard]] QVariantList helpers() const;
    // Each: title, when.
    [[nodiscard]] QVariantList reminders() const;
    [[nodiscard]] bool linked() const;
    [[nodiscard]] QString linkedLine() const;
    // Each: title, symbol, selected.
    [[nodiscard]] QVariantList tabs() const;
    [[nodiscard]] QString composerSymbol() const;
    [[nodiscard]] QString composerHelp() const;
    [[nodiscard]] bool still() const;

    // The QML pieces' rules (WorkBoardPieces), for the badge and the progress bar.
    Q_INVOKABLE static QVariantMap badgeLook(const QString& tone);
    Q_INVOKABLE static double progressWidth(double offered, double value);

    // ---- The user's doings ---------------------------------------------------------------------------
    Q_INVOKABLE void selectTab(const QString& title);
    // Return in the composer.
    Q_INVOKABLE void submit();
    // The composer's round button.
    Q_INVOKABLE void pressComposer();
    Q_INVOKABLE void approve(const QString& plan, qint64 step, const QString& fingerprint);
    Q_INVOKABLE void decline(const QString& plan, qint64 step, const QString& fingerprint);
    Q_INVOKABLE void stopPlan();
    Q_INVOKABLE void openAudit();
    // The close button and Escape.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();

private:
    void send(WorkBoardAction action) const;
    [[nodiscard]] const WorkBoardState& state() const { return m_model.state(); }

    WorkBoardModel& m_model;
    std::function<void(const WorkBoardAction&)> m_onAction;
    Section m_section = Section::orders;
    QString m_draft;
};
