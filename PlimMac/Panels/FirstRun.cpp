/*
 * Turns the probe's answers and the saved settings into one status per permission step, and moves
 * the shown step along as those statuses change. The paths meet in refresh(): turnOn(), an
 * arriving folder listing and reopen() call it, and it compares new statuses with the previous
 * ones to spot a fresh grant. A yes-or-no probe can't tell a refusal from a question never put, so
 * the steps already asked are remembered in the settings. Views learn of changes through signals,
 * and delayed work checks the model's state again before acting.
 */
#include "PlimMac/Panels/FirstRun.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>

namespace {

// These keys name values kept between runs; respelling one makes earlier progress read as missing.
const QString kSetupDone = QStringLiteral("setupDone");
const QString kSetupStep = QStringLiteral("setupStep");
const QString kSetupAsked = QStringLiteral("setupAsked");
const QString kYourName = QStringLiteral("yourName");
const QString kFirstMeeting = QStringLiteral("firstMeeting");

constexpr qsizetype kNameLimit = 40;

using Status = FirstRun::Status;
using Step = FirstRun::Step;
using Pane = Platform::Permissions::Pane;

// afterReopen counts as granted, so allowing screen capture while the program runs moves the
// set-up on, and a change from afterReopen to on isn't taken for a second grant.
bool grantedLike(Status status) {
    return status == Status::on || status == Status::afterReopen;
}

} // namespace

FirstRun::FirstRun(Platform::Defaults& defaults, bool dryRun, Platform::Permissions::Probe& probe,
                   Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_dryRun(dryRun)
    , m_probe(probe)
    , m_clock(clock) {
    // A single thread runs the listings in the order they were started, which is what makes the
    // later result the one that stays.
    m_pool.setMaxThreadCount(1);
    // Must precede refresh(): computeStatuses() needs this value to choose between on and
    // afterReopen.
    m_screenAtLaunch = m_probe.screenCapture();
    m_done = m_defaults.boolValue(kSetupDone).value_or(false);
    m_name = m_defaults.string(kYourName).value_or(QString());
    m_step = stepNamed(m_defaults.string(kSetupStep).value_or(QString())).value_or(Step::hello);
    // m_statuses is still empty here, so permissions granted in an earlier run are no transition
    // and schedule no advance.
    refresh();
    if (asked(Step::folders))
        probeFolders();
}

FirstRun::~FirstRun() = default;

// The application object must exist before the first call, because the parent is fixed then.
FirstRun& FirstRun::shared() {
    // A child of the application object, so it goes before the clock and the settings it uses.
    static FirstRun* model =
        new FirstRun(Platform::Defaults::standard(), false, Platform::Permissions::Probe::system(),
                     Platform::Clock::shared(), QCoreApplication::instance());
    return *model;
}

std::optional<Step> FirstRun::stepNamed(const QString& rawValue) {
    for (Step step : kSteps) {
        if (FirstRun::rawValue(step) == rawValue)
            return step;
    }
    return std::nullopt;
}

// These words are stored in "setupStep" and "setupAsked". Respelling one sends a saved step back
// to hello and makes an asked permission read as notAsked.
QString FirstRun::rawValue(Step step) {
    switch (step) {
    case Step::hello:
        return QStringLiteral("hello");
    case Step::microphone:
        return QStringLiteral("microphone");
    case Step::screen:
        return QStringLiteral("screen");
    case Step::accessibility:
        return QStringLiteral("accessibility");
    case Step::folders:
        return QStringLiteral("folders");
    case Step::meet:
        return QStringLiteral("meet");
    }
    return {};
}

void FirstRun::setStep(Step step) {
    const bool changed = step != m_step;
    m_step = step;
    // Written even when the step is unchanged, and before the signal, so listeners find the
    // setting up to date.
    m_defaults.setString(kSetupStep, rawValue(step));
    if (changed)
        Q_EMIT stepChanged();
}

Status FirstRun::status(Step step) const {
    const auto found = m_statuses.find(step);
    return found == m_statuses.end() ? Status::notAsked : found->second;
}

// Equal text ends here, so setName() can pass back an already tidy name without causing a redraw.
void FirstRun::editName(const QString& text) {
    if (text == m_name)
        return;
    m_name = text;
    Q_EMIT nameChanged();
}

void FirstRun::setShowing(bool showing) {
    m_showing = showing;
    Q_EMIT showingSet(showing);
}

bool FirstRun::asked(Step step) const {
    const QJsonArray list = m_defaults.array(kSetupAsked).value_or(QJsonArray());
    return list.contains(QJsonValue(rawValue(step)));
}

// The microphone probe reports a refusal itself. The other probes don't, so a missing permission
// reads as off when the step is in the asked list and as notAsked otherwise.
FirstRun::Statuses FirstRun::computeStatuses() const {
    Statuses result;
    switch (m_probe.microphone()) {
    case Platform::Permissions::Status::granted:
        result[Step::microphone] = Status::on;
        break;
    case Platform::Permissions::Status::denied:
        result[Step::microphone] = Status::off;
        break;
    case Platform::Permissions::Status::undetermined:
        result[Step::microphone] = Status::notAsked;
        break;
    }
    if (m_probe.screenCapture())
        result[Step::screen] = m_screenAtLaunch ? Status::on : Status::afterReopen;
    else
        result[Step::screen] = asked(Step::screen) ? Status::off : Status::notAsked;
    if (m_probe.accessibility())
        result[Step::accessibility] = Status::on;
    else
        result[Step::accessibility] = asked(Step::accessibility) ? Status::off : Status::notAsked;
    // The empty case needs its own branch, since all_of is true for an empty list and would report
    // on. With a listing, one unreadable folder among three turns the whole step off.
    if (!m_folders.empty()) {
        const bool all =
            std::all_of(m_folders.begin(), m_folders.end(), [](const Folder& f) { return f.readable; });
        result[Step::folders] = all ? Status::on : Status::off;
    } else {
        // Between asking and the listing's arrival the step therefore reads off, then changes to
        // on if the folders are readable.
        result[Step::folders] = asked(Step::folders) ? Status::off : Status::notAsked;
    }
    return result;
}

void FirstRun::refresh() {
    // Copied before m_statuses is overwritten, because the grant check below needs both states.
    const Statuses before = m_statuses;
    const Statuses now = computeStatuses();
    if (now != m_statuses) {
        m_statuses = now;
        Q_EMIT statusesChanged();
    }

    switch (now.at(Step::microphone)) {
    case Status::on:
        setTypingForMicrophone(true);
        break;
    case Status::off:
        setTypingForMicrophone(false);
        break;
    // Without an answer yet, the typing settings stay as they are.
    case Status::notAsked:
    case Status::afterReopen:
        break;
    }

    // Only the shown step can trigger the advance. With screen shown, notAsked to afterReopen
    // schedules it; a microphone grant arriving meanwhile does not.
    const auto was = before.find(m_step);
    const auto is = now.find(m_step);
    if (was != before.end() && is != now.end() && !grantedLike(was->second) && grantedLike(is->second))
        advanceAfterGrant(m_step);
}

QCoro::Task<void> FirstRun::turnOn(Step step) {
    if (m_dryRun)
        co_return;
    const bool first = status(step) == Status::notAsked;
    switch (step) {
    case Step::microphone:
        if (first) {
            // The model may be destroyed while the answer is awaited, so only the weak pointer is
            // used after the wait.
            const QPointer<FirstRun> self(this);
            auto request = m_probe.requestMicrophone();
            co_await request;
            if (self)
                self->refresh();
            co_return;
        }
        openPrivacyPane(step);
        break;
    case Step::screen:
        if (first) {
            // Recorded first, so that the refresh below reads off rather than notAsked if access
            // is still missing, and the next turnOn() opens the settings instead.
            markAsked(step);
            m_probe.requestScreenCapture();
        } else {
            openPrivacyPane(step);
        }
        break;
    case Step::accessibility:
        if (first) {
            markAsked(step);
            m_probe.requestAccessibility();
        } else {
            openPrivacyPane(step);
        }
        break;
    case Step::folders:
        if (first) {
            markAsked(step);
            probeFolders();
        } else {
            openPrivacyPane(step);
        }
        break;
    case Step::hello:
    case Step::meet:
        break;
    }
    refresh();
}

void FirstRun::openPrivacyPane(Step step) {
    if (m_dryRun)
        return;
    switch (step) {
    case Step::microphone:
        m_probe.openSettings(Pane::microphone);
        break;
    case Step::screen:
        m_probe.openSettings(Pane::screen);
        break;
    case Step::accessibility:
        m_probe.openSettings(Pane::accessibility);
        break;
    case Step::hello:
    case Step::folders:
    case Step::meet:
        m_probe.openSettings(Pane::folders);
        break;
    }
}

void FirstRun::probeFolders() {
    if (m_dryRun)
        return;
    // The worker uses just the captured probe and carries the weak pointer along unread; m_folders
    // changes on the application object's thread.
    m_pool.start([probe = &m_probe, self = QPointer<FirstRun>(this)] {
        std::vector<Folder> folders = probe->readableFolders();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, folders = std::move(folders)] {
                if (!self)
                    return;
                // Stored before refresh(), which derives the folders status from it.
                self->m_folders = folders;
                Q_EMIT self->foldersChanged();
                self->refresh();
            },
            Qt::QueuedConnection);
    });
}

void FirstRun::markAsked(Step step) {
    QJsonArray list = m_defaults.array(kSetupAsked).value_or(QJsonArray());
    if (!list.contains(QJsonValue(rawValue(step))))
        list.append(rawValue(step));
    m_defaults.setArray(kSetupAsked, list);
}

void FirstRun::advance() {
    if (m_step == Step::meet)
        return;
    // Relies on the enumerators being consecutive and in set-up order: screen is 2, so
    // accessibility, 3, follows. The check above keeps meet from running past the end.
    setStep(static_cast<Step>(static_cast<int>(m_step) + 1));
}

void FirstRun::advanceAfterGrant(Step step) {
    m_clock.callAfter(kAdvanceDelay, this, [this, step] {
        // The user may have moved on during the delay; without this check a step would be skipped.
        if (m_step == step)
            advance();
    });
}

void FirstRun::setName() {
    const QString trimmed = m_name.trimmed();
    if (trimmed.isEmpty())
        return;
    // Trimming comes first so that leading spaces don't use up the limit. A cut can still end in a
    // space, which savedName() trims off.
    const QString kept = Platform::Characters::first(trimmed, kNameLimit);
    editName(kept);
    m_defaults.setString(kYourName, kept);
}

std::optional<QString> FirstRun::savedName() const {
    const QString name = m_defaults.string(kYourName).value_or(QString()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void FirstRun::finish() {
    // Has to run before m_done is set, or the first finish would look like a repeated one.
    if (!m_done && !m_dryRun)
        Platform::Defaults::standard().setBool(kFirstMeeting, true);
    if (!m_done) {
        m_done = true;
        Q_EMIT doneChanged();
    }
    m_defaults.setBool(kSetupDone, true);
    setShowing(false);
}

void FirstRun::reopen() {
    // Permissions may have changed since the last refresh, and the search below must see current
    // statuses.
    refresh();
    Step first = Step::hello;
    for (Step step : kSteps) {
        if (status(step) == Status::off) {
            first = step;
            break;
        }
    }
    setStep(first);
    setShowing(true);
}

std::optional<QString> FirstRun::offSummary() const {
    const struct {
        Step step;
        QString name;
    } names[] = {{Step::microphone, QStringLiteral("Microphone")},
                 {Step::screen, QStringLiteral("Screen Recording")},
                 {Step::accessibility, QStringLiteral("Accessibility")},
                 {Step::folders, QStringLiteral("Folders")}};
    QStringList off;
    for (const auto& entry : names) {
        if (status(entry.step) == Status::off)
            off.append(entry.name);
    }
    if (off.isEmpty())
        return std::nullopt;
    if (off.size() == 1)
        return off.first() + QStringLiteral(" is off");
    // Taken off the list before joining, so three entries give "Microphone, Accessibility and
    // Folders are off".
    const QString last = off.takeLast();
    return off.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last + QStringLiteral(" are off");
}

// The leading :: selects the free function; the unqualified name would find this member, which
// takes one argument.
void FirstRun::setTypingForMicrophone(bool allowed) {
    ::setTypingForMicrophone(m_defaults, allowed);
}
