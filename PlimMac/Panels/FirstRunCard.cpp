/*
 * Translates the set-up model's step and statuses into the texts, rows, marks and button titles of
 * a page, and the button presses back into model operations. Model signals raise a revision number
 * and announce one shared change, after which the views read everything anew. Page texts take the
 * step as a string and look up its current status, while the actions work on the step the model
 * shows. The titles and the actions are chosen by separate branches over the same statuses, so a
 * change to one needs the matching change in the other.
 */
#include "PlimMac/Panels/FirstRunCard.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Shared/Cast.h"

#include <QVariantMap>

namespace {

using Step = FirstRun::Step;
using Status = FirstRun::Status;

// Follows the same rule as grantedLike() in the model. If the two differed, the set-up could
// advance by itself from a step whose mark and buttons still show it as missing.
bool on(Status status) {
    return status == Status::on || status == Status::afterReopen;
}

// The permission steps' symbol and name.
struct Vocabulary {
    QString symbol;
    QString name;
};

// The permission names match those in FirstRun::offSummary(), so the card and the summary speak of
// the same things. Hello and meet have no symbol because they never appear as a row; their names
// serve the step marks.
Vocabulary vocabulary(Step step) {
    switch (step) {
    case Step::microphone:
        return {QStringLiteral("mic"), QStringLiteral("Microphone")};
    case Step::screen:
        return {QStringLiteral("display"), QStringLiteral("Screen Recording")};
    case Step::accessibility:
        return {QStringLiteral("cursorarrow.rays"), QStringLiteral("Accessibility")};
    case Step::folders:
        return {QStringLiteral("folder"), QStringLiteral("Folders")};
    case Step::hello:
        return {QString(), QStringLiteral("Hello")};
    case Step::meet:
        return {QString(), QStringLiteral("Begin")};
    }
    return {};
}

QVariantMap row(const QString& symbol, const QString& title, Status status) {
    const QString text = FirstRunCard::statusText(status);
    return {{QStringLiteral("symbol"), symbol},
            {QStringLiteral("title"), title},
            {QStringLiteral("status"), text},
            {QStringLiteral("on"), on(status)},
            {QStringLiteral("accessibleName"), QString(title + QStringLiteral(": ") + text)}};
}

} // namespace

FirstRunCard::FirstRunCard(FirstRun& setup, std::function<void()> onFinish, QObject* parent)
    : QObject(parent)
    , m_setup(setup)
    , m_onFinish(std::move(onFinish)) {
    // The number goes up before the signal, so bindings that run on it already read the new
    // revision.
    const auto redraw = [this] {
        ++m_revision;
        Q_EMIT changed();
    };
    // The listed signals share one type without arguments, which lets them sit in a single list.
    // showingSet carries a bool and is left out: nothing the card draws depends on it. Passing
    // this as context ends the connections with the card.
    for (auto signal : {&FirstRun::stepChanged, &FirstRun::statusesChanged, &FirstRun::nameChanged,
                        &FirstRun::doneChanged, &FirstRun::foldersChanged})
        connect(&m_setup, signal, this, redraw);
}

QString FirstRunCard::statusText(Status status) {
    switch (status) {
    case Status::notAsked:
        return QStringLiteral("Not asked yet");
    case Status::on:
        return QStringLiteral("On");
    case Status::off:
        return QStringLiteral("Off");
    case Status::afterReopen:
        return QStringLiteral("On after I reopen");
    }
    return {};
}

bool FirstRunCard::still() const {
    return Platform::Accessibility::reduceMotion() || boolSetting(QStringLiteral("reduceMotion"), false);
}

QString FirstRunCard::portrait() const {
    const QString id = Platform::Defaults::standard().string(QStringLiteral("character")).value_or(QString());
    return Cast::member(id) ? id : QStringLiteral("robot");
}

// Hello counts as done once another step is shown, whether or not a name was saved, and becomes
// undone on returning to it. Permission steps follow their status instead, so one can be done
// before its page was ever visited, or lose its mark when access is withdrawn.
bool FirstRunCard::isDone(Step step) const {
    switch (step) {
    case Step::hello:
        return m_setup.step() != Step::hello;
    case Step::meet:
        return false;
    case Step::microphone:
    case Step::screen:
    case Step::accessibility:
    case Step::folders:
        return on(m_setup.status(step));
    }
    return false;
}

QVariantList FirstRunCard::marks() const {
    QVariantList list;
    int i = 0;
    for (Step step : FirstRun::kSteps) {
        // Raised before use, so marks count from 1 while selectStep() counts from 0.
        ++i;
        const bool done = isDone(step);
        const bool current = step == m_setup.step();
        // The total is written into the text and has to change along with kSteps. The third mark,
        // when shown and not yet granted, reads "Step 3 of 6, Screen Recording, current".
        QString label = QStringLiteral("Step %1 of 6, ").arg(i) + vocabulary(step).name;
        if (done)
            label += QStringLiteral(", done");
        if (current)
            label += QStringLiteral(", current");
        // Padded to two digits with a zero, so 3 becomes "03".
        list.append(
            QVariantMap{{QStringLiteral("label"), QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'))},
                        {QStringLiteral("done"), done},
                        {QStringLiteral("current"), current},
                        {QStringLiteral("accessibleName"), label}});
    }
    return list;
}

FirstRunCard::Step FirstRunCard::stepOf(const QString& rawValue) const {
    return FirstRun::stepNamed(rawValue).value_or(Step::hello);
}

QString FirstRunCard::heading(const QString& rawValue) const {
    switch (stepOf(rawValue)) {
    case Step::hello:
        return QStringLiteral("Hi. I'm glad you're here.");
    case Step::microphone:
        return QStringLiteral("Can I hear you?");
    case Step::screen:
        return QStringLiteral("Can I see your screen?");
    case Step::accessibility:
        return QStringLiteral("Can I click and type for you?");
    case Step::folders:
        return QStringLiteral("Can I use your folders?");
    case Step::meet:
        // Finished set-up takes precedence over the greeting by name, so reopening it later
        // doesn't announce a beginning again.
        if (m_setup.done())
            return QStringLiteral("That's everything.");
        // Uses the committed name rather than the field's text, so something typed and then
        // skipped doesn't show up here.
        if (const auto saved = m_setup.savedName())
            return QStringLiteral("Ready when you are, ") + *saved + QStringLiteral(".");
        return QStringLiteral("Ready when you are.");
    }
    return {};
}

QString FirstRunCard::message(const QString& rawValue) const {
    switch (stepOf(rawValue)) {
    case Step::hello:
        return QStringLiteral("I'm here to think things through with you and help you get things done. What "
                              "should I call you?");
    case Step::microphone:
        return QStringLiteral("I listen only while we're talking, so you can speak to me instead of typing.");
    case Step::screen:
        return QStringLiteral(
            "I look only when you ask about what's on it, so I can find things there and point to them.");
    case Step::accessibility:
        return QStringLiteral("When you ask me to do something on this computer, this lets me press buttons "
                              "and type in other apps.");
    case Step::folders:
        return QStringLiteral(
            "So I can save what we make in Documents and find the files you mention, I check "
            "once that I can open each folder.");
    case Step::meet:
        // Only a refusal switches to the typing text; a microphone not asked about yet still gets
        // the invitation to talk. The parentheses matter, because + binds tighter than ?: and the
        // closing sentence would otherwise follow only the second text.
        return (m_setup.status(Step::microphone) == Status::off
                    ? QStringLiteral("From here on, type to me in my book: click me any time.")
                    : QStringLiteral("From here on, just talk to me: click me any time.")) +
               QStringLiteral(" Anything you left off can be turned on from my menu.");
    }
    return {};
}

QString FirstRunCard::note(const QString& rawValue) const {
    const Step step = stepOf(rawValue);
    // Hello and meet have no entry and yield notAsked here, which their branches below ignore.
    const Status status = m_setup.status(step);
    switch (step) {
    case Step::microphone:
        if (status == Status::off)
            return QStringLiteral("That's fine: you can type to me instead. Turn it on any time in ") +
                   QStringLiteral("your sound settings") + QStringLiteral(".");
        return {};
    // This step has a note for three of its statuses, because permission given while the program
    // runs takes effect only after a restart and the user has to be told before and after granting
    // it.
    case Step::screen:
        switch (status) {
        case Status::notAsked:
            return QStringLiteral(
                "Your desktop may ask you to allow me, then to reopen me. Quit me from my menu "
                "and open me again, and we'll pick up right here.");
        case Status::off:
            return QStringLiteral("Without it I can't see your screen. Everything else still works.");
        case Status::afterReopen:
            return QStringLiteral(
                "Allowed. I'll see your screen once I reopen: quit me from my menu and open me again.");
        case Status::on:
            return {};
        }
        return {};
    case Step::accessibility:
        if (status == Status::notAsked)
            return QStringLiteral("Your desktop's settings show you where to switch me on.");
        if (status == Status::off)
            return QStringLiteral(
                "Without it I can still open apps and websites and work with your files, but I "
                "can't click for you.");
        return {};
    // Shown whatever the status is, since it speaks of other apps asking and not of this
    // permission.
    case Step::folders:
        return QStringLiteral(
            "Apps I work in for you will ask the first time, too. Say OK and I'll carry on.");
    case Step::hello:
    case Step::meet:
        return {};
    }
    return {};
}

// The returned words are an agreement with the page, which picks its control by them. They go
// together with rows(): "name" has no rows, "status" one, "summary" four, and "folders" one for
// each folder.
QString FirstRunCard::control(const QString& rawValue) const {
    switch (stepOf(rawValue)) {
    case Step::hello:
        return QStringLiteral("name");
    case Step::folders:
        return QStringLiteral("folders");
    case Step::meet:
        return QStringLiteral("summary");
    case Step::microphone:
    case Step::screen:
    case Step::accessibility:
        return QStringLiteral("status");
    }
    return {};
}

QVariantList FirstRunCard::rows(const QString& rawValue) const {
    const Step step = stepOf(rawValue);
    QVariantList list;
    switch (step) {
    case Step::hello:
        break;
    case Step::microphone:
    case Step::screen:
    case Step::accessibility:
        list.append(row(vocabulary(step).symbol, vocabulary(step).name, m_setup.status(step)));
        break;
    case Step::folders:
        // Until a listing has arrived the usual folder names stand in, each with the status of the
        // whole step: "Not asked yet" at first, then "Off" while the listing is under way.
        if (m_setup.folders().empty()) {
            for (const char* name : {"Desktop", "Documents", "Downloads"})
                list.append(row(QStringLiteral("folder"), QLatin1String(name), m_setup.status(step)));
        } else {
            // Now each folder speaks for itself. If just Documents can't be opened, its row says
            // "Off" and the others "On", although the step as a whole is off.
            for (const FirstRun::Folder& folder : m_setup.folders())
                list.append(
                    row(QStringLiteral("folder"), folder.name, folder.readable ? Status::on : Status::off));
        }
        break;
    case Step::meet:
        for (Step s : {Step::microphone, Step::screen, Step::accessibility, Step::folders})
            list.append(row(vocabulary(s).symbol, vocabulary(s).name, m_setup.status(s)));
        break;
    }
    return list;
}

// Names what primary() will do in the same state. A refused microphone gets "Next" because typing
// can replace it; the other permissions, when off, lead to the place where they can be changed.
QString FirstRunCard::primaryTitle(const QString& rawValue) const {
    const Step step = stepOf(rawValue);
    const Status status = m_setup.status(step);
    switch (step) {
    case Step::hello:
        return QStringLiteral("Continue");
    case Step::microphone:
        return status == Status::notAsked ? QStringLiteral("Continue") : QStringLiteral("Next");
    case Step::screen:
    case Step::accessibility:
    case Step::folders:
        if (on(status))
            return QStringLiteral("Next");
        if (status == Status::off)
            return step == Step::folders ? QStringLiteral("Open Home Folder")
                                         : QStringLiteral("Open Settings");
        return step == Step::folders ? QStringLiteral("Continue") : QStringLiteral("Turn On");
    case Step::meet:
        return m_setup.done() ? QStringLiteral("Done") : QStringLiteral("Let's Begin");
    }
    return {};
}

// An empty title means no second button, so secondary() relies on the page not offering it in
// those states. The microphone gets one only after a refusal, as "Next" already lets the user
// pass.
QString FirstRunCard::secondaryTitle(const QString& rawValue) const {
    const Step step = stepOf(rawValue);
    const Status status = m_setup.status(step);
    switch (step) {
    case Step::hello:
        return QStringLiteral("Skip");
    case Step::microphone:
        return status == Status::off ? QStringLiteral("Open Sound Settings") : QString();
    case Step::screen:
    case Step::accessibility:
    case Step::folders:
        return on(status) ? QString() : QStringLiteral("Later");
    case Step::meet:
        return {};
    }
    return {};
}

// Meet and hello are dealt with first: both report notAsked and would otherwise fall through to
// turnOn(), which does nothing for them but refresh.
void FirstRunCard::primary() {
    const Step step = m_setup.step();
    const Status status = m_setup.status(step);
    if (step == Step::meet) {
        // The card doesn't finish the set-up itself; that is left to the callback, which may be
        // empty.
        if (m_onFinish)
            m_onFinish();
        return;
    }
    if (step == Step::hello) {
        // Commits before the page changes. A blank field leaves the saved name alone, and the step
        // still advances.
        m_setup.setName();
        m_setup.advance();
        return;
    }
    // What passes this test is a permission not asked about yet, or one other than the microphone
    // that is off. turnOn() then chooses between asking and opening the settings by the same
    // status. No advance follows here, since the model moves on by itself once access is granted.
    if ((step == Step::microphone && status != Status::notAsked) || on(status)) {
        m_setup.advance();
        return;
    }
    // Runs on by itself; the card follows the model's next publication.
    m_turningOn.start(m_setup.turnOn(step));
}

void FirstRunCard::secondary() {
    const Step step = m_setup.step();
    switch (step) {
    case Step::microphone:
        // Stays on the page, so the user returns from the settings to the same step and sees the
        // new status.
        m_setup.openPrivacyPane(step);
        return;
    case Step::hello:
        // Typed text is neither saved nor cleared: it remains in the field but doesn't become the
        // stored name.
        m_setup.advance();
        return;
    case Step::screen:
    case Step::accessibility:
    case Step::folders:
    case Step::meet:
        // The order matters: refresh() can turn notAsked into off only after the step is recorded.
        // Should it find a fresh grant instead, it schedules an automatic advance, which then does
        // nothing because the step has already changed.
        m_setup.markAsked(step);
        m_setup.refresh();
        m_setup.advance();
        return;
    }
}

// An index outside the steps is ignored. The size is cast to int to match the signed index, so
// that a negative one is compared correctly. The jump goes through setStep(), which also makes the
// chosen page the one to resume at.
void FirstRunCard::selectStep(int index) {
    if (index >= 0 && index < static_cast<int>(std::size(FirstRun::kSteps)))
        m_setup.setStep(FirstRun::kSteps[index]);
}
