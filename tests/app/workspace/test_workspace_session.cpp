// The workspace session against the real dev academy over HTTPS, with FakeHost answering the
// security channel: sign-in, loads, locks, the periodic check, lifecycle, devices and exit.
#include "app/corvalix_app.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/kit/watermarked_lesson.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/draft_flush_guard.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/workspace/activation_card.h"
#include "app/workspace/assessment_catalogue.h"
#include "app/workspace/locked_access.h"
#include "app/workspace/workspace.h"
#include "app/workspace/workspace_view.h"
#include "app_harness.h"
#include "await_task.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

#include <sys/stat.h>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

// Membership id passed to membership() by chooseHarbor and other tests; the same id is the academy
// segment of kCourses and kLesson, so faults on those paths hit the academy these tests choose.
constexpr auto kHarbor = "harbor-academy";
// Courses endpoint of the chosen academy; faults on this path delay, replace or fail the list that
// choosing Harbor loads.
const QString kCourses = QStringLiteral("/api/native/academies/harbor-academy/courses");
const QString kLessonId = QStringLiteral("stats-what-data-tells");
// Endpoint of kLessonId; openLesson() with no argument loads it, and the periodic check re-reads
// it, so faults here reach both the load and the check.
const QString kLesson = QStringLiteral("/api/native/academies/harbor-academy/lessons/stats-what-data-tells");

// Only labels visible relative to root are kept, so text in hidden panels never counts as shown;
// the list follows findChildren order, which matters where two lists are compared for equality.
QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts << label->text();
    return texts;
}

// First match in findChildren order by accessible name or by text, with no visibility test, so a
// hidden button can match; nullptr when nothing matches.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name || b->text() == name) return b;
    return nullptr;
}

// Established client connections of this machine to `port` (the academy's), from the kernel's table.
int openConnectionsTo(int port) {
    // The kernel's IPv4 table; connections listed only in the IPv6 table are not counted here.
    QFile table(QStringLiteral("/proc/net/tcp"));
    // -1 when the table cannot be read, which never equals the 0 that callers wait for.
    if (!table.open(QIODevice::ReadOnly)) return -1;
    int open = 0;
    // The table writes ports as four uppercase hex digits, so the wanted suffix is built the same
    // way: port 443 becomes "1BB", padded to "01BB".
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified() trims the leading spaces and collapses runs of blanks, so after the split
        // fields[1] is the local address, fields[2] the remote one and fields[3] the state; the
        // header row and the trailing empty line fail the test below.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4) continue;
        // A remote address ending in the academy's port marks this machine's client end; the
        // server's own sockets carry that port on the local side and are skipped, and state "01"
        // keeps only established connections.
        if (fields[2].endsWith(":" + wanted) && fields[3] == "01") ++open;
    }
    return open;
}

// Needs a signed-in profile with an "academies" array (at() throws otherwise); returns a null Json
// when no membership has the id.
Json membership(const Workspace& ws, const char* id) {
    for (const Json& m : ws.state().profile->at("academies"))
        if (m.at("id") == id) return m;
    return {};
}

// A controllable answer to "may the app exit now?".
class ExitGate : public QObject {
    Q_OBJECT
public:
    // The answer ask() gives once pending is false.
    bool ready = true;
    // While true, every ask() stays suspended until settle() clears it.
    bool pending = false;
    // Waits on changed() for as long as the gate exists and is pending, so one settle() releases
    // every waiting caller at once.
    QCoro::Task<bool> ask() {
        QPointer<ExitGate> self(this);
        while (self && pending) co_await qCoro(this, &ExitGate::changed);
        // A gate destroyed while waiting answers false rather than touching freed state.
        co_return self&& ready;
    }
    // pending is cleared before the signal so the waiting loops see the outcome and leave instead
    // of waiting again.
    void settle(bool ok) {
        pending = false;
        ready = ok;
        emit changed();
    }
signals:
    void changed();
};

}  // namespace

// The academy and harness live for the whole run while a fresh app is built for each test in
// init() and destroyed in cleanup(); faults, host answers, lifecycle state and the exit gate are
// reset in init() because they outlive a test.
class WorkspaceSessionTest : public QObject {
    Q_OBJECT
private:
    // Development academy served over HTTPS; faults set on it persist until clearFaults().
    std::unique_ptr<DevAcademy> m_academy;
    // Built on the academy; holds the FakeHost answering the security channel and makes each
    // NativeApi the app uses.
    std::unique_ptr<AppHarness> m_harness;
    std::unique_ptr<CorvalixApp> m_app;
    // Default answer to the exit question for apps made by makeApp; tests make it slow or
    // negative.
    ExitGate m_exit;
    Workspace* ws() { return m_app->workspace(); }
    QWidget* content() { return ws()->view()->content(); }

    // Builds the app with fixed timing adjustments; tests that need a short check interval
    // construct CorvalixApp directly because this helper always overwrites the interval.
    void makeApp(Workspace::Options options = {}) {
        // The old app is destroyed before the new one is made, so two workspaces never exist
        // together.
        m_app.reset();
        options.checkInterval = std::chrono::hours(1);  // the tests run every check themselves
        // A probe limit only a hang reaches, unless the test chose its own: a loaded machine answers slowly.
        if (options.probeLimit == Workspace::Options{}.probeLimit) options.probeLimit = std::chrono::seconds(60);
        // Callers may pass their own exit answer, as exitWithSealedWriteInFlight does with the
        // flush guard; otherwise the shared ExitGate decides.
        if (!options.readyToExit) options.readyToExit = [this] { return m_exit.ask(); };
        m_app = std::make_unique<CorvalixApp>([this] { return m_harness->makeApi(); }, std::move(options));
        // 1280 wide keeps the wide frame: titleSizeFollowsWidth expects a 34 px title there and
        // compactFrameAndDrawer a 210 px sidebar.
        m_app->resize(1280, 800);
        m_app->show();
    }
    void signIn(const QString& account = QStringLiteral("Lena Ortiz")) {
        // Chooses which development account the harness signs in as; roles and staff entries
        // depend on it.
        m_harness->setAccount(account);
        // Blocks the test until the reconnect finishes; it runs through run(), as a sidebar action
        // would.
        QCoro::waitFor(ws()->run([w = ws()] { return w->reconnect(); }));
        // A failure fails the test and returns only from this helper; the workspace's message
        // tells why sign-in did not give a profile.
        QVERIFY2(ws()->state().profile, qPrintable(ws()->state().message));
    }
    void chooseHarbor() {
        // chooseAcademy starts an asynchronous load; busy clears once it has finished, whether
        // with items or with a lock.
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(!ws()->state().busy);
    }
    void openLesson(const QString& id = kLessonId) {
        // A minimal item with only id and kind is enough for openItem to fetch the lesson.
        ws()->openItem(Json{{"id", id.toStdString()}, {"kind", "reading"}});
        QTRY_VERIFY(!ws()->state().busy);
        // Without a resource the lesson was refused, so the workspace's message is printed.
        QVERIFY2(ws()->state().resource, qPrintable(ws()->state().message));
    }
    ActivationCard* cardNamed(const QString& title) {
        // Only visible cards count, so a card hidden within the content does not match a title.
        for (auto* card : content()->findChildren<ActivationCard*>())
            if (card->isVisibleTo(content()) && card->title() == title) return card;
        return nullptr;
    }
    void fault(const QString& kind, const QString& path, QJsonObject options = {}) {
        // kind and path are written last, replacing any such keys the caller passed in options.
        options.insert(QStringLiteral("kind"), kind);
        options.insert(QStringLiteral("path"), path);
        m_academy->setFault(options);
    }

private slots:
    void initTestCase() {
        // Fixed text scale for the whole run, so title pixel sizes compared later are measured at
        // scale 1.0.
        setTextScale(1.0);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy);
    }
    void init() {
        // The lifecycle is a shared instance that tests leave hidden, inactive or paused, so it is
        // reset before the next app starts.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_harness->host().setProtect(FakeHost::Protect::Confirmed);
        // Browser launch succeeds again; failedSignInLeavesSignedOut sets it false to make
        // reconnect fail.
        m_harness->host().launchResult = true;
        // Drops a handler a test installed with overrideMethod, such as the counting one in
        // protectionLostDuringLoad, which captures a local that is gone.
        m_harness->host().clearOverride("protect");
        // The confirmed answer is set once more after the override is cleared.
        m_harness->host().setProtect(FakeHost::Protect::Confirmed);
        m_harness->setApproving(true);
        // Removes faults left by the previous test, including the stalled head request of
        // expiredCheckClosesItsRequest.
        m_academy->clearFaults();
        m_exit.ready = true;
        m_exit.pending = false;
        // Every test starts on a new app with default options; tests that need other options call
        // makeApp or build the app again.
        makeApp();
    }
    void cleanup() { m_app.reset(); }
    // The harness is destroyed before the academy it was built on.
    void cleanupTestCase() {
        m_harness.reset();
        m_academy.reset();
    }

    void startsSignedOut() {
        // A new app starts with no profile and shows the signed-out panel with its sign-in and
        // recovery buttons.
        QVERIFY(!ws()->state().profile);
        const QStringList texts = labelTexts(content());
        QVERIFY(texts.contains(QStringLiteral("A little focus.\nA world of possibility.")));
        QVERIFY(buttonNamed(content(), QStringLiteral("Sign in securely")));
        QVERIFY(buttonNamed(content(), QStringLiteral("Open account & recovery")));
    }

    // The Linux notice speaks only of a refusal the host actually gave; where protection is confirmed
    // (the development build, the preview) it stays away, and it follows later answers both ways.
    void platformNoticeOnlyWhenProtectionRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("notice");
        QTest::newRow("confirmed") << int(FakeHost::Protect::Confirmed) << false;
        QTest::newRow("refused") << int(FakeHost::Protect::Refused) << true;
        QTest::newRow("channel error") << int(FakeHost::Protect::Error) << true;
        QTest::newRow("not implemented") << int(FakeHost::Protect::Missing) << true;
    }
    void platformNoticeOnlyWhenProtectionRefused() {
        // Stored as int in the table and cast back to FakeHost::Protect below.
        QFETCH(int, mode);
        QFETCH(bool, notice);
        const auto shown = [this] { return labelTexts(content()).contains(QString::fromLatin1(Workspace::kLinuxNotice)); };
        // Set before the app is made so the probe taken at start-up gets this answer.
        m_harness->host().setProtect(FakeHost::Protect(mode));
        makeApp();
        // Waits for that start-up answer; protection stays empty until the host has replied.
        QTRY_VERIFY(ws()->state().protection.has_value());
        // protection is true exactly in the confirmed row, the one row without a notice.
        QCOMPARE(*ws()->state().protection, !notice);
        QCOMPARE(shown(), notice);
        signIn();
        QCOMPARE(shown(), notice);  // every view, signed in too

        // The next answer decides: a refusal brings it (with the lock), a confirmation takes it away.
        m_harness->host().setProtect(notice ? FakeHost::Protect::Confirmed : FakeHost::Protect::Refused);
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(!ws()->state().busy);
        // Choosing the academy asks the host again, and a refusal brings a lock together with the
        // notice.
        QCOMPARE(bool(ws()->state().lock), !notice);
        QCOMPARE(shown(), !notice);
        // Put back for the rest of the test; init() sets it again anyway.
        m_harness->host().setProtect(FakeHost::Protect::Confirmed);
    }

    void signInShowsAcademies() {
        signIn();
        // Sign-in lands on Home with no load pending.
        QCOMPARE(ws()->state().view, QStringLiteral("Home"));
        QVERIFY(!ws()->state().busy);
        const QStringList texts = labelTexts(content());
        QVERIFY(texts.contains(QStringLiteral("Welcome back, Lena Ortiz.")));
        QVERIFY(texts.contains(QStringLiteral("Harbor Academy of Data Science")));
        QVERIFY(texts.contains(QStringLiteral("Northwind Institute of Languages")));
        QVERIFY(!texts.contains(QStringLiteral("Cedar School of Design")));  // suspended membership
        // The browser step of sign-in reported success.
        QVERIFY(m_harness->lastBrowserResult().ok());
    }

    void failedSignInLeavesSignedOut() {
        // Signed in first, so the checks below show that the failed reconnect cleared an existing
        // session rather than never making one.
        signIn();
        m_harness->host().launchResult = false;
        // The reconnect fails at its first step because the host cannot open a browser.
        QCoro::waitFor(ws()->run([w = ws()] { return w->reconnect(); }));
        QVERIFY(!ws()->state().profile);
        QVERIFY(!ws()->state().academy);
        QVERIFY(!ws()->state().lock);
        QCOMPARE(ws()->state().message, QStringLiteral("Could not open your browser."));
        QVERIFY(labelTexts(content()).contains(QStringLiteral("Could not open your browser.")));
        QVERIFY(buttonNamed(content(), QStringLiteral("Sign in securely")));
    }

    void learningBeforeChoosingAnAcademy_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("Learning") << "Learning";
        QTest::newRow("Assessments") << "Assessments";
    }
    void learningBeforeChoosingAnAcademy() {
        QFETCH(QString, entry);
        signIn();
        // Each academy request goes through a "sign" call on the host, so an unchanged count below
        // means no request was made.
        const int signedCalls = m_harness->host().count(QStringLiteral("sign"));
        ws()->selectEntry(entry);
        QCOMPARE(ws()->state().view, entry);
        // With no academy chosen the view switches but only shows the choose-an-academy message,
        // with no items and no load.
        QCOMPARE(ws()->state().message, QString::fromLatin1(Workspace::kChooseAcademy));
        QVERIFY(ws()->state().items.empty());
        QVERIFY(!ws()->state().busy);
        QCOMPARE(m_harness->host().count(QStringLiteral("sign")), signedCalls);
        // No catalogue is built without an academy, even on the Assessments entry.
        QVERIFY(!content()->findChild<AssessmentCatalogue*>());
    }

    void coursesAndCurriculum() {
        signIn();
        chooseHarbor();
        QCOMPARE(ws()->state().view, QStringLiteral("Learning"));
        // loaded marks that a list arrived and was accepted.
        QVERIFY(ws()->state().loaded);
        QCOMPARE(ws()->state().items.size(), 7u);  // learning.json's three, the assignments course, the editor's three published
        QVERIFY(labelTexts(content()).contains(QStringLiteral("Statistics Foundations")));
        // Certificates appear once an academy is chosen; a learner gets no staff entries.
        QCOMPARE(ws()->sidebarEntries(),
                 (QStringList{"Home", "Learning", "Assessments", "Certificates", "Devices", "Account"}));

        // A click on the card itself (its margin, not its text) opens the course; the card is rebuilt
        // away by that very click.
        QWidget* courseCard = content()->findChild<QWidget*>(QStringLiteral("item:statistics-foundations"));
        QVERIFY(courseCard);
        // x = 8 lands in the card's margin, clear of its labels, halfway down.
        QTest::mouseClick(courseCard, Qt::LeftButton, {}, QPoint(8, courseCard->height() / 2));
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(ws()->state().view, QStringLiteral("Curriculum"));
        // The course's own name heads its curriculum.
        auto* title = ws()->findChild<QLabel*>(QStringLiteral("title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Statistics Foundations"));
        const Json lessons = ws()->state().items;
        QCOMPARE(lessons.size(), 5u);  // with the checkpoint review lesson linked to a test
        // Completed: a check mark that still opens. Locked: a lock symbol and nothing to press.
        QVERIFY(cardNamed(QStringLiteral("What data can tell us"))->activatable());
        QVERIFY(cardNamed(QStringLiteral("What data can tell us"))->description().contains(QStringLiteral("Completed")));
        QVERIFY(cardNamed(QStringLiteral("Sampling and bias"))->activatable());
        // The locked project is not pressable and says Locked.
        QVERIFY(!cardNamed(QStringLiteral("Project: a survey analysis"))->activatable());
        QVERIFY(cardNamed(QStringLiteral("Project: a survey analysis"))->description().contains(QStringLiteral("Locked")));
        QWidget* lockedCard = content()->findChild<QWidget*>(QStringLiteral("item:stats-survey-project"));
        QVERIFY(lockedCard);
        // The lock shows as a label named Locked for assistive technology.
        bool lockSymbol = false;
        for (auto* label : lockedCard->findChildren<QLabel*>())
            lockSymbol |= label->accessibleName() == QLatin1String("Locked");
        QVERIFY(lockSymbol);
        // Counts signed requests so the open below can be shown to fetch nothing.
        const int signedCalls = m_harness->host().count(QStringLiteral("sign"));
        // Opening the fourth lesson, by what follows, neither sends a request nor leaves the
        // curriculum, as with a locked lesson.
        ws()->openItem(lessons[3]);
        QCOMPARE(m_harness->host().count(QStringLiteral("sign")), signedCalls);
        QCOMPARE(ws()->state().view, QStringLiteral("Curriculum"));

        // A mouse click on the completed card opens it as a lesson.
        QTest::mouseClick(cardNamed(QStringLiteral("What data can tell us")), Qt::LeftButton);
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(ws()->state().view, QStringLiteral("Lesson"));
        QVERIFY(ws()->state().resource);
        QCOMPARE(QString::fromStdString(ws()->state().resource->at("title").get<std::string>()),
                 QStringLiteral("What data can tell us"));
    }

    // Academy and course cards open from the keyboard: Tab reaches each card, which is one accessible
    // button named by its title, and Enter, Return or Space opens it.
    void wholeCardOpensByKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void wholeCardOpensByKeyboard() {
        QFETCH(int, key);
        signIn();
        // Keyboard events and Tab focus changes need an active window.
        QApplication::setActiveWindow(m_app.get());
        QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
        // Presses Tab from the focused widget (or the window when none has focus) until the card
        // has focus; 60 presses bound the search, so an unreachable card gives nullptr instead of
        // looping forever.
        const auto tabTo = [this](const QString& title) -> ActivationCard* {
            ActivationCard* target = cardNamed(title);
            if (!target) return nullptr;
            for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_app.get(), Qt::Key_Tab);
            return QApplication::focusWidget() == target ? target : nullptr;
        };
        // One accessible button: Button role, the title as its name, no accessible children so its
        // labels are not read separately, and press as its only action.
        const auto isOneButton = [](ActivationCard* card, const QString& title) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(card);
            return a && a->role() == QAccessible::Button && a->text(QAccessible::Name) == title &&
                   a->childCount() == 0 && a->actionInterface() &&
                   a->actionInterface()->actionNames() == QStringList{QAccessibleActionInterface::pressAction()};
        };

        ActivationCard* academy = tabTo(QStringLiteral("Harbor Academy of Data Science"));
        QVERIFY(academy);
        QVERIFY(isOneButton(academy, QStringLiteral("Harbor Academy of Data Science")));
        // The row's key, cast back from the int in the table.
        QTest::keyClick(academy, Qt::Key(key));
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(ws()->state().view, QStringLiteral("Learning"));
        // value() with a default gives "" instead of throwing when the academy has no id.
        QCOMPARE(QString::fromStdString(ws()->state().academy->value("id", "")), QString::fromLatin1(kHarbor));

        ActivationCard* course = tabTo(QStringLiteral("Statistics Foundations"));
        QVERIFY(course);
        QVERIFY(isOneButton(course, QStringLiteral("Statistics Foundations")));
        QTest::keyClick(course, Qt::Key(key));
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(ws()->state().view, QStringLiteral("Curriculum"));

        // A locked lesson is not a stop on the way and no key opens it.
        ActivationCard* locked = cardNamed(QStringLiteral("Project: a survey analysis"));
        QVERIFY(locked);
        // NoFocus keeps Tab from stopping on it.
        QCOMPARE(locked->focusPolicy(), Qt::NoFocus);
        QVERIFY(QAccessible::queryAccessibleInterface(locked)->state().disabled);
        // Neither a key nor a click on the locked card may send a signed request or change the
        // view.
        const int signs = m_harness->host().count(QStringLiteral("sign"));
        QTest::keyClick(locked, Qt::Key(key));
        QTest::mouseClick(locked, Qt::LeftButton);
        QCOMPARE(m_harness->host().count(QStringLiteral("sign")), signs);
        QCOMPARE(ws()->state().view, QStringLiteral("Curriculum"));
    }

    // A press on the card's own title text opens it too, not only its margin.
    void wholeCardOpensByClickOnItsText() {
        signIn();
        ActivationCard* academy = cardNamed(QStringLiteral("Harbor Academy of Data Science"));
        QVERIFY(academy);
        QLabel* name = nullptr;
        // Finds the label showing the card's title; if several match, the last one is used.
        for (auto* label : academy->findChildren<QLabel*>())
            if (label->text() == academy->title()) name = label;
        QVERIFY(name);
        // Centre of the title label in the card's coordinates.
        const QPoint onText = name->mapTo(academy, name->rect().center());
        // The click goes to the window at that point, so Qt delivers it to whatever widget is
        // there, which is the label and not the card itself.
        QTest::mouseClick(academy->window()->windowHandle(), Qt::LeftButton, {},
                          academy->mapTo(academy->window(), onText));
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(ws()->state().view, QStringLiteral("Learning"));
    }

    // What the preview does at start: local recovery on a private folder of its own. A folder that
    // is already there is made private; a link in its place is refused.
    void privateRecoveryFolder_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("new") << "";
        QTest::newRow("existing, open to others") << "0755";
        QTest::newRow("link to elsewhere") << "link";
    }
    void privateRecoveryFolder() {
        QFETCH(QString, before);
        // Both folders are removed when the test ends.
        QTemporaryDir parent;
        QTemporaryDir elsewhere;
        // The folder the harness is expected to create or use under the parent, as the comparison
        // below requires.
        const QString path = parent.filePath(QStringLiteral("answer-recovery"));
        if (before == QLatin1String("0755")) {
            QVERIFY(QDir().mkdir(path));
            // Owner rwx, group and others r-x: mode 0755, open for others to read.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther));
        } else if (before == QLatin1String("link")) {
            // A symbolic link at the recovery path pointing into another temporary folder.
            QVERIFY(QFile::link(elsewhere.path(), path));
        }
        // awaitTask blocks until the coroutine gives the folder it settled on.
        const QString given = awaitTask(m_harness->usePrivateRecovery(parent.path()));
        if (before == QLatin1String("link")) {
            // An empty path means the link was refused; nothing else is checked for that row.
            QVERIFY(given.isEmpty());
            return;
        }
        QCOMPARE(given, path);
        QVERIFY(AttemptDraftStore::recoveryAvailable());
        QCOMPARE(AttemptDraftStore::recoveryDirectory(), path);
        // lstat does not follow links, so a link at this path would fail S_ISDIR below.
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // 07777 keeps the permission and special bits; exactly 0700 means an existing 0755 folder
        // was tightened to owner-only.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }

    void protectionNotConfirmedBeforeLoad_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("refused") << int(FakeHost::Protect::Refused);
        QTest::newRow("host error") << int(FakeHost::Protect::Error);
        QTest::newRow("not implemented") << int(FakeHost::Protect::Missing);
    }
    void protectionNotConfirmedBeforeLoad() {
        QFETCH(int, mode);
        signIn();
        // Set after sign-in, so only the academy load meets the unconfirmed answer.
        m_harness->host().setProtect(FakeHost::Protect(mode));
        const int signedCalls = m_harness->host().count(QStringLiteral("sign"));
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(ws()->state().lock);
        QCOMPARE(ws()->state().lock->heading, QStringLiteral("Protected learning is paused"));
        QVERIFY(ws()->state().lock->detail.startsWith(QLatin1String("This device could not confirm")));
        // The view still moves to Learning, but behind the lock with no items loaded.
        QCOMPARE(ws()->state().view, QStringLiteral("Learning"));
        QVERIFY(ws()->state().items.empty());
        QVERIFY(!ws()->state().loaded);
        QCOMPARE(m_harness->host().count(QStringLiteral("sign")), signedCalls);  // nothing was fetched
        QVERIFY(content()->findChild<LockedAccessCard*>());
        QVERIFY(!labelTexts(content()).contains(QStringLiteral("Statistics Foundations")));
        // The message line is hidden while the lock shows.
        QVERIFY(!labelTexts(content()).contains(ws()->state().message));
    }

    void protectionLostDuringLoad() {
        signIn();
        int asked = 0;
        // The first protect call succeeds and every later one fails; asked counts them through the
        // captured reference.
        m_harness->host().overrideMethod(
            "protect", [&asked](const MethodCall&, const Reply& reply) { reply.success(++asked == 1); });
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(!ws()->state().busy);
        // Choosing the academy asks twice: the first answer passes, the second fails, and the load
        // ends in a lock with no items kept.
        QCOMPARE(asked, 2);
        QVERIFY(ws()->state().lock);
        QCOMPARE(ws()->state().message, QStringLiteral("Device capture protection could not be confirmed."));
        QVERIFY(ws()->state().items.empty());
    }

    void invalidWatermarkRefused() {
        signIn();
        chooseHarbor();
        // The lesson answer is replaced with one carrying this watermark id; the assertions expect
        // the whole answer to be refused.
        fault(QStringLiteral("answer"), kLesson,
              {{"json", QJsonObject{{"id", kLessonId},
                                    {"revision", "rev-1"},
                                    {"title", "x"},
                                    {"body", "secret"},
                                    {"watermarkId", "3f2b8c1e-4a5d-6e6f-8a7b-9c0d1e2f3a4b"}}}});
        ws()->openItem(Json{{"id", kLessonId.toStdString()}, {"kind", "reading"}});
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(!ws()->state().resource);
        QVERIFY(ws()->state().lock);
        QVERIFY(ws()->state().lock->detail.startsWith(QLatin1String("This lesson needs an updated access reference.")));
        // The refused body never reaches a label.
        QVERIFY(!labelTexts(content()).contains(QStringLiteral("secret")));
    }

    void serviceFailuresInRun_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("heading");  // empty: message only
        // Each row gives an HTTP status, an optional error code, and the lock heading expected, or
        // none for the 500 row.
        QTest::newRow("403") << 403 << "not_enrolled"
                             << "This learning is not available to your account";
        QTest::newRow("404") << 404 << ""
                             << "This learning is not available to your account";
        QTest::newRow("410") << 410 << "gone"
                             << "This learning is not available to your account";
        QTest::newRow("401") << 401 << "session_invalid"
                             << "Reconnect your account";
        QTest::newRow("500") << 500 << ""
                             << "";
    }
    void serviceFailuresInRun() {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, heading);
        signIn();
        // The service's error text; every row expects it to become the workspace message.
        QJsonObject options{{"status", status}, {"error", "The academy says no."}};
        // The code is sent only when the row has one, so the 404 and 500 rows answer with status
        // and text alone.
        if (!code.isEmpty()) options.insert(QStringLiteral("code"), code);
        fault(QStringLiteral("error"), kCourses, options);
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(!ws()->state().busy);
        // A lock appears exactly for rows with a heading; the 500 row gives only a message.
        QCOMPARE(ws()->state().lock.has_value(), !heading.isEmpty());
        QCOMPARE(ws()->state().message, QStringLiteral("The academy says no."));
        if (heading.isEmpty()) {
            QVERIFY(labelTexts(content()).contains(QStringLiteral("The academy says no.")));
            return;
        }
        QCOMPARE(ws()->state().lock->heading, heading);
        QVERIFY(ws()->state().profile);  // the session survives a lock
        auto* card = content()->findChild<LockedAccessCard*>();
        QVERIFY(card);
        // A 401 offers signing in again; the other locked rows offer checking access again.
        QCOMPARE(card->primaryButton()->text(),
                 status == 401 ? QStringLiteral("Sign in again") : QStringLiteral("Check access again"));
        // The primary action tries the same content again (or signs in again after a 401).
        card->primaryButton()->click();
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(!ws()->state().lock);
        // After a 401 the retry signs in again and lands on Home with a profile.
        if (status == 401) {
            QCOMPARE(ws()->state().view, QStringLiteral("Home"));
            QVERIFY(ws()->state().profile);
        } else {
            QCOMPARE(ws()->state().view, QStringLiteral("Learning"));
            QCOMPARE(ws()->state().items.size(), 7u);  // learning.json's three, the assignments course, the editor's three published
        }
    }

    void backToDashboardFromLock() {
        signIn();
        m_harness->host().setProtect(FakeHost::Protect::Refused);
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        // Waits for the lock that the refused protection brings.
        QTRY_VERIFY(ws()->state().lock);
        // The back button clears the lock at once; no waiting is needed for the checks below.
        content()->findChild<LockedAccessCard*>()->backButton()->click();
        QVERIFY(!ws()->state().lock);
        QCOMPARE(ws()->state().view, QStringLiteral("Home"));
        // Going back to Home keeps the chosen academy.
        QVERIFY(ws()->state().academy);
    }

    void leavingForegroundDuringLoadDiscardsIt() {
        signIn();
        // Holds the courses answer 700 ms so the lifecycle changes happen while the load runs.
        fault(QStringLiteral("slowHead"), kCourses, {{"delayMs", 700}});
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        // busy is set as soon as chooseAcademy returns.
        QVERIFY(ws()->state().busy);
        // A brief move to inactive and back, before the answer arrives, is enough for the load to
        // be thrown away.
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);  // back before the answer
        // The delayed answer still arrives, so busy ends; it must not bring items, a lock or a
        // loaded state.
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, corvalix::testing::kTryLimit);
        QVERIFY(!ws()->state().loaded);
        QVERIFY(ws()->state().items.empty());
        QVERIFY(!ws()->state().lock);
        QCOMPARE(ws()->state().message, QString::fromLatin1(Workspace::kPausedMessage));
        QVERIFY(!labelTexts(content()).contains(QStringLiteral("Statistics Foundations")));
    }

    void leavingForegroundHidesShownLesson() {
        signIn();
        chooseHarbor();
        openLesson();
        QVERIFY(labelTexts(content()).contains(QStringLiteral("What data can tell us")));
        // Hiding clears the lesson at once, not after an event loop turn.
        AppLifecycle::instance()->setState(AppLifecycleState::Hidden);
        QVERIFY(!ws()->state().resource);
        QVERIFY(!labelTexts(content()).contains(QStringLiteral("What data can tell us")));
        // Resuming does not restore it: the lesson view remains with the paused message and no
        // resource.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        QVERIFY(!ws()->state().resource);
        QCOMPARE(ws()->state().message, QString::fromLatin1(Workspace::kPausedMessage));
        QCOMPARE(ws()->state().view, QStringLiteral("Lesson"));
        QVERIFY(ws()->gate().active());
    }

    void leavingForegroundWithoutContent_data() {
        QTest::addColumn<QString>("view");
        QTest::newRow("Home") << "Home";
        QTest::newRow("Account") << "Account";
        QTest::newRow("Devices") << "Devices";
    }
    void leavingForegroundWithoutContent() {
        QFETCH(QString, view);
        signIn();
        ws()->selectEntry(view);
        QTRY_VERIFY(!ws()->state().busy);
        const Json items = ws()->state().items;
        const QStringList before = labelTexts(content());
        // Views without protected content are left as they were across a pause and resume: same
        // items, no message, same label list in the same order.
        AppLifecycle::instance()->setState(AppLifecycleState::Paused);
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        QVERIFY(ws()->state().items == items);
        QVERIFY(ws()->state().message.isEmpty());
        QCOMPARE(labelTexts(content()), before);
    }

    void tickWithNothingLoadedSendsNothing() {
        signIn();
        // Counts every host call, so any traffic from the check would show.
        const int calls = m_harness->host().calls.size();
        // With nothing loaded the check returns without calling the host or setting checking.
        QCoro::waitFor(ws()->checkProtection());
        QCOMPARE(m_harness->host().calls.size(), calls);
        QVERIFY(!ws()->state().checking);
    }

    void tickWhileCheckRunsSendsNothing() {
        signIn();
        chooseHarbor();
        openLesson();
        // Held long enough for a loaded machine to see the first check running.
        fault(QStringLiteral("slowHead"), kLesson, {{"delayMs", 3000}});
        const int signs = m_harness->host().count(QStringLiteral("sign"));
        // The first check is kept as a task so it can be awaited after the second.
        auto first = ws()->checkProtection();
        QTRY_VERIFY(ws()->state().checking);
        const int protects = m_harness->host().count(QStringLiteral("protect"));
        // The second check makes no protect call while the first runs.
        QCoro::waitFor(ws()->checkProtection());  // returns at once: one check at a time
        QCOMPARE(m_harness->host().count(QStringLiteral("protect")), protects);
        QCoro::waitFor(first);
        // The first check made exactly one signed request.
        QCOMPARE(m_harness->host().count(QStringLiteral("sign")), signs + 1);
        QVERIFY(!ws()->state().checking);
        // A check that succeeds keeps the lesson and adds no lock.
        QVERIFY(!ws()->state().lock);
        QVERIFY(ws()->state().resource);
    }

    void checkSeesRevisionChange() {
        signIn();
        chooseHarbor();
        openLesson(QStringLiteral("ml-first-model"));
        // Development endpoint that gives the lesson a new revision; the reopened lesson below
        // reports "rev-2".
        const auto revised = m_academy->send("POST", "/_academy/lessons/ml-first-model/revise");
        QCOMPARE(revised.status, 200);
        // The check sees the revision differ from the shown lesson and locks it, clearing the
        // resource and loaded state.
        QCoro::waitFor(ws()->checkProtection());
        QVERIFY(ws()->state().lock);
        QCOMPARE(ws()->state().lock->heading, QStringLiteral("Your trainer updated this lesson"));
        QVERIFY(!ws()->state().resource);
        QVERIFY(!ws()->state().loaded);
        QCOMPARE(ws()->state().message, QString::fromLatin1(Workspace::kCheckFailedMessage));
        QVERIFY(!labelTexts(content()).contains(QStringLiteral("Your first model")));
        // Reopening loads the current version.
        content()->findChild<LockedAccessCard*>()->primaryButton()->click();
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(ws()->state().resource);
        QVERIFY(ws()->state().resource->at("revision") == "rev-2");
    }

    void checkKeepsLessonAndRefreshesProgress() {
        signIn();
        chooseHarbor();
        openLesson(QStringLiteral("stats-sampling-bias"));
        const Json before = *ws()->state().resource;
        // The lesson starts incomplete, so the completed value after the check shows where it came
        // from.
        QVERIFY(before.at("completed") == false);
        // Same id and revision; every other field differs, and only three may be taken.
        fault(QStringLiteral("answer"),
              QStringLiteral("/api/native/academies/harbor-academy/lessons/stats-sampling-bias"),
              {{"json", QJsonObject{{"id", "stats-sampling-bias"},
                                    {"revision", "rev-1"},
                                    {"title", "Replaced title"},
                                    {"body", "Replaced body"},
                                    {"watermarkId", "9b2e4c1a-7d3f-4a8b-9c6d-1e2f3a4b5c6d"},
                                    {"completed", true},
                                    {"canComplete", false},
                                    {"sessions", QJsonArray{QJsonObject{{"title", "New session"}}}}}}});
        QCoro::waitFor(ws()->checkProtection());
        QVERIFY(!ws()->state().lock);
        const Json after = *ws()->state().resource;
        // Title, body and watermark id stay as first loaded; completed, canComplete and sessions
        // come from the check's answer.
        QVERIFY(after.at("title") == before.at("title"));
        QVERIFY(after.at("body") == before.at("body"));
        QVERIFY(after.at("watermarkId") == before.at("watermarkId"));
        QVERIFY(after.at("completed") == true);
        QVERIFY(after.at("canComplete") == false);
        QCOMPARE(after.at("sessions").size(), 1u);
        QVERIFY(ws()->state().loaded);
    }

    void checkRefreshesList() {
        signIn();
        chooseHarbor();
        // The course list becomes a single course for the check's request.
        fault(QStringLiteral("answer"), kCourses,
              {{"json", QJsonArray{QJsonObject{{"id", "only"}, {"title", "Only course"}}}}});
        // A check on a list view replaces the items with the new answer and redraws them.
        QCoro::waitFor(ws()->checkProtection());
        QVERIFY(!ws()->state().lock);
        QCOMPARE(ws()->state().items.size(), 1u);
        QVERIFY(labelTexts(content()).contains(QStringLiteral("Only course")));
    }

    void checkFailures_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("heading");
        QTest::newRow("protection refused") << "protect"
                                            << "Protected learning is paused";
        QTest::newRow("no answer in time") << "slow"
                                           << "Learning access could not be confirmed";
        QTest::newRow("server error maps to access check") << "500"
                                                           << "Learning access could not be confirmed";
        QTest::newRow("not available") << "404"
                                       << "This learning is not available to your account";
        QTest::newRow("signed out by the service") << "401"
                                                   << "Reconnect your account";
    }
    void checkFailures() {
        QFETCH(QString, what);
        QFETCH(QString, heading);
        Workspace::Options options;
        // 300 ms limit for a protection probe; the slow row below stays past it.
        options.probeLimit = 300ms;
        // Replaces the app that init() made, so this limit applies.
        makeApp(options);
        signIn();
        chooseHarbor();
        openLesson();
        if (what == QLatin1String("protect")) m_harness->host().setProtect(FakeHost::Protect::Refused);
        // Held well past the probe's limit, so a loaded machine still reaches that limit first.
        if (what == QLatin1String("slow")) fault(QStringLiteral("slowHead"), kLesson, {{"delayMs", 4000}});
        // Rows named by a number answer the lesson request with that HTTP status; 500 is treated
        // as an access-check failure, not a message only.
        if (what.front().isDigit()) fault(QStringLiteral("error"), kLesson, {{"status", what.toInt()}});
        QCoro::waitFor(ws()->checkProtection());
        QVERIFY(ws()->state().lock);
        QCOMPARE(ws()->state().lock->heading, heading);
        // Every failed check clears the lesson, sets the check-failed message and ends with
        // checking false.
        QVERIFY(!ws()->state().resource);
        QCOMPARE(ws()->state().message, QString::fromLatin1(Workspace::kCheckFailedMessage));
        QVERIFY(!ws()->state().checking);
    }

    // A check given up on closes its request, so a stalled network does not collect open ones.
    void expiredCheckClosesItsRequest() {
        Workspace::Options options;
        // A 300 ms probe limit, so the check gives up long before the stalled answer.
        options.probeLimit = 300ms;
        makeApp(options);
        signIn();
        chooseHarbor();
        openLesson();
        // The academy's port, matched as the remote end of this machine's connections.
        const int port = m_academy->origin().port();
        // Waits until connections left by the earlier loads are gone, so the count below starts
        // from zero.
        QTRY_COMPARE_WITH_TIMEOUT(openConnectionsTo(port), 0, corvalix::testing::kTryLimit);
        // A 20 s delay on the lesson head request, longer than the 15 s wait below, so only a
        // closed request can bring the count back to zero.
        fault(QStringLiteral("slowHead"), kLesson, {{"delayMs", 20000}, {"times", 0}});
        QCoro::waitFor(ws()->checkProtection());
        QVERIFY(ws()->state().lock);
        QCOMPARE(ws()->state().lock->heading, QStringLiteral("Learning access could not be confirmed"));
        // Well inside the 30-second answer limit that would otherwise keep it open.
        QTRY_COMPARE_WITH_TIMEOUT(openConnectionsTo(port), 0, 15000);
        // Removes the stalled fault before the test ends.
        m_academy->clearFaults();
    }

    void checkOvertakenByNavigationShowsNoLock() {
        signIn();
        chooseHarbor();
        openLesson();
        // Two faults on the lesson path, a 403 answer and a 500 ms delay, so the check is slow and
        // would end in a lock.
        fault(QStringLiteral("error"), kLesson, {{"status", 403}, {"code", "not_enrolled"}});
        fault(QStringLiteral("slowHead"), kLesson, {{"delayMs", 500}});
        auto check = ws()->checkProtection();
        // Waits for the check to be running before navigating away.
        QTRY_VERIFY(ws()->state().checking);
        // Navigation while the check is pending makes its result void: no lock, no message, and
        // the Home view stays.
        ws()->selectEntry(QStringLiteral("Home"));
        QCoro::waitFor(check);
        QVERIFY(!ws()->state().checking);
        QVERIFY(!ws()->state().lock);
        QCOMPARE(ws()->state().view, QStringLiteral("Home"));
        QVERIFY(ws()->state().message.isEmpty());
    }

    void assessmentsCatalogue() {
        signIn();
        chooseHarbor();
        ws()->selectEntry(QStringLiteral("Assessments"));
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(ws()->state().view, QStringLiteral("Assessments"));
        auto* catalogue = content()->findChild<AssessmentCatalogue*>();
        QVERIFY(catalogue);
        // Catalogue buttons are found by their accessible names, which join the action with the
        // assessment's title.
        auto* resume = buttonNamed(catalogue, QStringLiteral("Resume attempt: Statistics checkpoint 1"));
        auto* closed = buttonNamed(catalogue, QStringLiteral("Open test: Probability fundamentals"));
        auto* unsupported = buttonNamed(catalogue, QStringLiteral("Open test: Proctored final exam"));
        QVERIFY(resume && closed && unsupported);
        // Only the attempt in progress can be opened; the closed and the unsupported tests show
        // disabled buttons.
        QVERIFY(resume->isEnabled());
        QVERIFY(!closed->isEnabled());
        QVERIFY(!unsupported->isEnabled());
        const QStringList texts = labelTexts(catalogue);
        QVERIFY(texts.contains(QStringLiteral("Attempt 2 · In progress")));
        QVERIFY(texts.contains(QStringLiteral("14 / 20 marks · 70% · Passed")));
        QVERIFY(texts.contains(QStringLiteral("Attempt 2 · Time ended")));
        QVERIFY(texts.contains(QStringLiteral("Attempt 2 · Not started")));
        QVERIFY(texts.contains(QStringLiteral("Your submission is saved. Results are not available yet.")));
        QVERIFY(texts.contains(QStringLiteral("1 remaining · 2 used · 3 allowed")));
        // No empty-state line on the assessment view.
        QVERIFY(!texts.contains(QStringLiteral("Nothing to display here yet.")));
    }

    void openingAnAssessmentPushesItsScreen() {
        signIn();
        chooseHarbor();
        QStringList opened;
        // The attempt screen factory records the account, academy and attempt id it receives and
        // gives a plain label as the screen.
        ws()->setScreens({.assessmentAttempt = [&](NativeApi&, const QString& account, const QString& academy,
                                                   const QString& id) -> QWidget* {
            opened << account << academy << id;
            return new QLabel(QStringLiteral("attempt screen"));
        }});
        ws()->selectEntry(QStringLiteral("Assessments"));
        QTRY_VERIFY(!ws()->state().busy);
        buttonNamed(content(), QStringLiteral("Resume attempt: Statistics checkpoint 1"))->click();
        // Account slug, academy id and the attempt's id from the catalogue, in that order.
        QCOMPARE(opened, (QStringList{"lena-ortiz", "harbor-academy", "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90"}));
        // The screen is pushed on the navigator while the workspace stays on Assessments.
        QCOMPARE(m_app->navigator()->depth(), 1);
        QCOMPARE(ws()->state().view, QStringLiteral("Assessments"));
        // Closing it reloads the assessments of the same academy.
        const int signs = m_harness->host().count(QStringLiteral("sign"));
        // Popping the screen reloads the same academy's assessments with one signed request.
        QVERIFY(m_app->navigator()->pop());
        QTRY_VERIFY(!ws()->state().busy);
        QCOMPARE(m_harness->host().count(QStringLiteral("sign")), signs + 1);
        QVERIFY(ws()->state().loaded);
        QCOMPARE(ws()->state().items.size(), 9u);  // the four shared tests and five timed-test demos
    }

    void rolesAndStaffEntries_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("staff");
        QTest::newRow("learner") << "Lena Ortiz" << false;
        QTest::newRow("instructor") << "Ravi Menon" << true;
        QTest::newRow("owner") << "Grace Whitfield" << true;
    }
    void rolesAndStaffEntries() {
        QFETCH(QString, account);
        QFETCH(bool, staff);
        // The account decides the role in Harbor: a learner, an instructor and an owner.
        signIn(account);
        // Before an academy is chosen no account has staff entries.
        QCOMPARE(ws()->sidebarEntries().contains(QStringLiteral("Academy workspace")), false);
        chooseHarbor();
        const QStringList entries = ws()->sidebarEntries();
        QCOMPARE(entries.contains(QStringLiteral("Academy workspace")), staff);
        QCOMPARE(entries.contains(QStringLiteral("Recordings")), staff);
        QStringList shown;
        // The sidebar's widgets show the same entries in the same order as sidebarEntries().
        for (auto* e : ws()->view()->entries()) shown << e->text();
        QCOMPARE(shown, entries);
    }

    void selectedEntryIsMarkedSelected() {
        signIn();
        ws()->selectEntry(QStringLiteral("Account"));
        // Each sidebar entry is an accessible button named by its text, and only Account is marked
        // selected.
        for (auto* entry : ws()->view()->entries()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entry);
            QVERIFY(a);
            QCOMPARE(a->role(), QAccessible::Button);
            QCOMPARE(a->state().selected, entry->text() == QLatin1String("Account"));
            QCOMPARE(a->text(QAccessible::Name), entry->text());
        }
        // The Account view shows the signed-in learner's email.
        QVERIFY(labelTexts(content()).contains(QStringLiteral("lena.ortiz@learners.example")));
    }

    void entriesDisabledWhileBusy() {
        signIn();
        // A 400 ms delay on the courses keeps the load running for the checks below.
        fault(QStringLiteral("slowHead"), kCourses, {{"delayMs", 400}});
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QVERIFY(ws()->state().busy);
        // Every sidebar entry is disabled while the load runs and a busyProgress widget is shown.
        for (auto* entry : ws()->view()->entries()) QVERIFY(!entry->isEnabled());
        QVERIFY(content()->findChild<QWidget*>(QStringLiteral("busyProgress")));
        QTRY_VERIFY_WITH_TIMEOUT(!ws()->state().busy, corvalix::testing::kTryLimit);
        // All entries are enabled again once the load ends.
        for (auto* entry : ws()->view()->entries()) QVERIFY(entry->isEnabled());
    }

    void revokeOtherAndCurrentDevice() {
        // A second device of the same account: its own host, so its own device key.
        {
            // A second harness has its own host and so registers a separate device for the
            // account; it is destroyed when the block ends, and its device stays on the academy.
            AppHarness otherDevice(*m_academy);
            auto other = otherDevice.makeApi();
            QCoro::waitFor(other->signIn());
            QVERIFY(other->signedIn());
        }
        signIn();
        ws()->selectEntry(QStringLiteral("Devices"));
        QTRY_VERIFY(!ws()->state().busy);
        const Json devices = ws()->state().items;
        // At least this device and the other one; earlier runs may have left more.
        QVERIFY(devices.size() >= 2);
        Json current, other;
        // Revoked devices are skipped; the one flagged current is this app's, and any other active
        // device serves as the one to revoke.
        for (const Json& d : devices) {
            if (d.contains("revokedAt")) continue;
            if (d.value("current", false) == true)
                current = d;
            else
                other = d;
        }
        QVERIFY(current.is_object() && other.is_object());
        const QString otherName = QStringLiteral("Revoke: ") + QString::fromStdString(other.value("name", ""));
        // Each device row is named "item:" plus its id and holds a button named "revoke".
        auto* revokeOther =
            content()
                ->findChild<QWidget*>(QStringLiteral("item:") + QString::fromStdString(other["id"].get<std::string>()))
                ->findChild<QPushButton*>(QStringLiteral("revoke"));
        QVERIFY(revokeOther);
        QCOMPARE(revokeOther->text(), QStringLiteral("Revoke"));
        revokeOther->click();
        QTRY_VERIFY(!ws()->state().busy);
        // Revoking another device keeps this session signed in.
        QVERIFY(ws()->state().profile);
        // The row is looked up again because the list is rebuilt after the revoke.
        auto* row = content()->findChild<QWidget*>(QStringLiteral("item:") +
                                                   QString::fromStdString(other["id"].get<std::string>()));
        QVERIFY(row);
        auto* revoked = row->findChild<QPushButton*>(QStringLiteral("revoke"));
        // A revoked device keeps its row with a disabled "Revoked" button.
        QCOMPARE(revoked->text(), QStringLiteral("Revoked"));
        QVERIFY(!revoked->isEnabled());

        auto* revokeCurrent = content()
                                  ->findChild<QWidget*>(QStringLiteral("item:") +
                                                        QString::fromStdString(current["id"].get<std::string>()))
                                  ->findChild<QPushButton*>(QStringLiteral("revoke"));
        // Revoking this device ends the session and returns to the signed-out Home.
        revokeCurrent->click();
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(!ws()->state().profile);
        QCOMPARE(ws()->state().view, QStringLiteral("Home"));
        QVERIFY(buttonNamed(content(), QStringLiteral("Sign in securely")));
    }

    void signOutReturnsToSignedOutPanel() {
        signIn();
        ws()->selectEntry(QStringLiteral("Account"));
        buttonNamed(content(), QStringLiteral("Sign out"))->click();
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(!ws()->state().profile);
        // Signing out also signs out the API, not only the view.
        QVERIFY(!ws()->api().signedIn());
        QVERIFY(buttonNamed(content(), QStringLiteral("Sign in securely")));
    }

    void exitWaitsForPendingWrites_data() {
        QTest::addColumn<bool>("settlesOk");
        QTest::newRow("drained") << true;
        QTest::newRow("failed write") << false;
    }
    void exitWaitsForPendingWrites() {
        QFETCH(bool, settlesOk);
        // The exit question is made to wait, so the answer below cannot be ready yet.
        m_exit.pending = true;
        auto answer = ws()->didRequestAppExit();
        QVERIFY(!answer.isReady());
        // Settling wakes the waiting ask with the row's result.
        m_exit.settle(settlesOk);
        const AppExitResponse response = QCoro::waitFor(answer);
        QCOMPARE(response, settlesOk ? AppExitResponse::Exit : AppExitResponse::Cancel);
        // The exit notice shows only when exit is cancelled.
        QCOMPARE(ws()->exitNoticeVisible(), !settlesOk);
    }

    // The real flush guard, with a tracked write that the test finishes when it chooses.
    void exitWithSealedWriteInFlight_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("exits");
        QTest::newRow("write lands while exit waits") << "lands" << true;
        QTest::newRow("write fails") << "fails" << false;
        QTest::newRow("write still pending at the limit") << "pending" << false;
    }
    void exitWithSealedWriteInFlight() {
        QFETCH(QString, outcome);
        QFETCH(bool, exits);
        Workspace::Options options;
        // The real flush guard answers the exit question, waiting at most 400 ms for tracked
        // writes.
        options.readyToExit = [] { return DraftFlushGuard::instance().readyToExit(400ms); };
        makeApp(options);
        // The guard is shared across tests, so it is reset after the app is made and before the
        // write is tracked.
        DraftFlushGuard::instance().resetForTesting();
        // The gate acts as a switch the tracked write waits on until settled.
        ExitGate writeDone;  // reused as a switch the tracked write waits on
        writeDone.pending = true;
        const QString key = QStringLiteral("/recovery/scope-a");
        // The sealed write waits on the gate and throws when the gate answers false, so the guard
        // sees it fail.
        auto sealedWrite = [](ExitGate* gate) -> QCoro::Task<> {
            if (!co_await gate->ask()) throw std::runtime_error("seal failed");
        };
        // The write is tracked under a key; the guard counts it as pending until it settles.
        auto write = DraftFlushGuard::instance().track(key, [&] { return sealedWrite(&writeDone); });
        QCOMPARE(DraftFlushGuard::instance().pendingCount(), 1);
        // Exit is asked while the write is still pending; the "pending" row never settles it, so
        // the 400 ms limit runs out and exit is cancelled.
        auto exit = ws()->didRequestAppExit();
        if (outcome == QLatin1String("lands")) writeDone.settle(true);
        if (outcome == QLatin1String("fails")) writeDone.settle(false);
        const AppExitResponse response = QCoro::waitFor(exit);
        QCOMPARE(response, exits ? AppExitResponse::Exit : AppExitResponse::Cancel);
        QCOMPARE(ws()->exitNoticeVisible(), !exits);
        if (exits) return;

        // Once the write has drained (and, after a failure, a later write of the same key landed),
        // exit proceeds.
        if (outcome == QLatin1String("pending")) writeDone.settle(true);
        QTRY_VERIFY(write.isReady());  // (waiting on a failed task would never return)
        if (outcome == QLatin1String("fails")) {
            // After a failure exit is still refused although nothing is pending: the failed key
            // holds exit until a later write of that key lands.
            QCOMPARE(QCoro::waitFor(ws()->didRequestAppExit()), AppExitResponse::Cancel);
            // A fresh gate is not pending and ready, so this write finishes at once.
            ExitGate retry;
            QCoro::waitFor(DraftFlushGuard::instance().track(key, [&] { return sealedWrite(&retry); }));
        }
        // With every tracked write drained, exit proceeds.
        QCOMPARE(QCoro::waitFor(ws()->didRequestAppExit()), AppExitResponse::Exit);
    }

    void exitNoticeShowsForItsDuration() {
        Workspace::Options options;
        options.exitNotice = 3000ms;  // outlasts the checks below on a loaded machine, then goes
        makeApp(options);
        // A negative answer from the gate cancels exit and shows the notice.
        m_exit.ready = false;
        QCOMPARE(QCoro::waitFor(ws()->didRequestAppExit()), AppExitResponse::Cancel);
        QVERIFY(ws()->exitNoticeVisible());
        QCOMPARE(ws()->view()->notice()->text(), QString::fromLatin1(Workspace::kExitNotice));
        // The notice goes away on its own after its 3 s.
        QTRY_VERIFY(!ws()->exitNoticeVisible());
        m_exit.ready = true;
        // Exit proceeds once the gate is ready, with no notice left.
        QCOMPARE(QCoro::waitFor(ws()->didRequestAppExit()), AppExitResponse::Exit);
        QVERIFY(!ws()->exitNoticeVisible());
    }

    void periodicTimerRunsTheCheck() {
        Workspace::Options options;
        // The app makeApp built is discarded; a second one is built directly so the 100 ms
        // interval is not overwritten.
        makeApp(options);  // (makeApp sets a long interval; a short one replaces it below)
        m_app.reset();
        options.checkInterval = 100ms;
        // Direct construction skips makeApp's defaults, so the exit answer is set here; the probe
        // limit stays at the Options default.
        options.readyToExit = [this] { return m_exit.ask(); };
        m_app = std::make_unique<CorvalixApp>([this] { return m_harness->makeApi(); }, std::move(options));
        m_app->resize(1280, 800);
        m_app->show();
        signIn();
        chooseHarbor();
        // This lesson is locked until the first one is complete, so opening it gives a lock
        // instead of a resource.
        ws()->openItem(Json{{"id", "ml-features"}, {"kind", "reading"}});
        QTRY_VERIFY(!ws()->state().busy);
        QVERIFY(!ws()->state().resource);  // locked until the first lesson is complete
        QCOMPARE(ws()->state().lock->heading, QStringLiteral("This learning is not available to your account"));
        openLesson(QStringLiteral("ml-first-model"));
        // The shown lesson gets a new revision; the test calls no check itself.
        QCOMPARE(m_academy->send("POST", "/_academy/lessons/ml-first-model/revise").status, 200);
        // Only the periodic timer running the check can bring this lock.
        QTRY_VERIFY_WITH_TIMEOUT(ws()->state().lock.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(ws()->state().lock->heading, QStringLiteral("Your trainer updated this lesson"));
    }

    // Redraws (here a refresh every 100 ms) must not restart the watermark's cycle.
    void watermarkKeepsMovingAcrossRedraws() {
        m_app.reset();
        Workspace::Options options;
        options.checkInterval = 100ms;
        // The watermark moves to its next place every 300 ms, about three redraws at the 100 ms
        // check interval.
        options.watermarkCycle = 300ms;
        options.readyToExit = [this] { return m_exit.ask(); };
        m_app = std::make_unique<CorvalixApp>([this] { return m_harness->makeApi(); }, std::move(options));
        m_app->resize(1280, 800);
        m_app->show();
        signIn();
        chooseHarbor();
        openLesson();
        // Counts each redraw of the workspace.
        QSignalSpy rendered(ws(), &Workspace::rendered);
        // -1 when there is no overlay, which never equals the index waited for.
        auto overlayIndex = [this] {
            auto* overlay = content()->findChild<WatermarkOverlay*>();
            return overlay ? overlay->positionIndex() : -1;
        };
        // Three redraws first, then the mark reaches its fourth place while the redraws go on: were the
        // cycle restarted by each redraw it would never get past the first. Neither wait has a speed
        // limit that a loaded machine could miss.
        QTRY_VERIFY_WITH_TIMEOUT(rendered.count() >= 3, 60000);
        // Index 3 is the fourth place; reaching it while redraws continue shows the cycle was not
        // restarted.
        QTRY_VERIFY_WITH_TIMEOUT(overlayIndex() == 3, 60000);
        QVERIFY(rendered.count() >= 3);  // it moved on although the panel was drawn again meanwhile
        auto* overlay = content()->findChild<WatermarkOverlay*>();
        // The watermark label shows a fixed first line and the lesson's watermark id.
        QCOMPARE(overlay->labelText(),
                 QStringLiteral("PRIVATE LEARNING\n") +
                     QString::fromStdString(ws()->state().resource->at("watermarkId").get<std::string>()));
        // Mouse events pass through the overlay to the lesson below.
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void emptyListShowsEmptyState() {
        signIn();
        // Set before choosing the academy so its load receives an empty list.
        fault(QStringLiteral("answer"), kCourses, {{"json", QJsonArray{}}});
        chooseHarbor();
        // An empty list still counts as loaded and shows the empty-state line.
        QVERIFY(ws()->state().loaded);
        QVERIFY(labelTexts(content()).contains(QStringLiteral("Nothing to display here yet.")));
        ws()->selectEntry(QStringLiteral("Home"));
        // Home shows no empty-state line.
        QVERIFY(!labelTexts(content()).contains(QStringLiteral("Nothing to display here yet.")));
    }

    void titleSizeFollowsWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("size");
        // Widths of 480 and above give a 34 px title; 479 and below give 30 px.
        QTest::newRow("1280") << 1280 << 34;
        QTest::newRow("480") << 480 << 34;
        QTest::newRow("479") << 479 << 30;
    }
    void titleSizeFollowsWidth() {
        QFETCH(int, width);
        QFETCH(int, size);
        m_app->resize(width, 800);
        // QTRY because the new size applies only after the resize is handled by the event loop.
        QTRY_COMPARE(content()->findChild<QLabel*>(QStringLiteral("title"))->font().pixelSize(), size);
    }

    // Every control in every main state has a name for assistive technology and takes keyboard focus.
    void controlsAreNamedAndFocusable() {
        // A failed QVERIFY inside the lambda returns from the lambda only, so later states are
        // still checked.
        auto check = [this](const char* state) {
            for (auto* b : m_app->findChildren<QAbstractButton*>()) {
                if (!b->isVisibleTo(m_app.get())) continue;
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
                QVERIFY2(a && !a->text(QAccessible::Name).trimmed().isEmpty(),
                         qPrintable(QStringLiteral("%1: unnamed %2").arg(QLatin1String(state), b->objectName())));
                // TabFocus is part of TabFocus, StrongFocus and WheelFocus, so any of those
                // passes.
                QVERIFY2(b->focusPolicy() & Qt::TabFocus, qPrintable(a->text(QAccessible::Name)));
            }
        };
        check("signed out");
        signIn();
        check("home");
        chooseHarbor();
        check("learning");
        // The first item of the Learning list opens its curriculum.
        ws()->openItem(ws()->state().items[0]);
        QTRY_VERIFY(!ws()->state().busy);
        check("curriculum");
        ws()->selectEntry(QStringLiteral("Assessments"));
        QTRY_VERIFY(!ws()->state().busy);
        check("assessments");
        ws()->selectEntry(QStringLiteral("Devices"));
        QTRY_VERIFY(!ws()->state().busy);
        check("devices");
        ws()->selectEntry(QStringLiteral("Account"));
        check("account");
        // A refused answer on the next academy choice brings the lock state.
        m_harness->host().setProtect(FakeHost::Protect::Refused);
        ws()->chooseAcademy(membership(*ws(), kHarbor));
        QTRY_VERIFY(ws()->state().lock);
        check("lock");
        // 600 wide turns the frame compact with a drawer.
        m_app->resize(600, 800);
        QTRY_VERIFY(ws()->view()->compact());
        check("compact");
    }

    void keyboardDrivesTheSidebar() {
        signIn();
        QApplication::setActiveWindow(m_app.get());
        auto entries = ws()->view()->entries();
        SidebarEntry* account = nullptr;
        for (auto* e : entries)
            if (e->text() == QLatin1String("Account")) account = e;
        QVERIFY(account);
        // Focus is placed on the entry so Space is pressed as a keyboard user would.
        account->setFocus();
        QTest::keyClick(account, Qt::Key_Space);
        QCOMPARE(ws()->state().view, QStringLiteral("Account"));
        // The rebuilt sidebar keeps the keyboard on the same entry, and Tab moves on from it.
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(focused->accessibleName(), QStringLiteral("Account"));
        QTest::keyClick(focused, Qt::Key_Tab);
        // Tab leaves the restored entry, so focus order still works after the rebuild.
        QVERIFY(QApplication::focusWidget() != focused);
    }

    void compactFrameAndDrawer() {
        // 600 wide makes both the workspace and its view compact.
        m_app->resize(600, 800);
        QTRY_VERIFY(ws()->compact());
        QTRY_VERIFY(ws()->view()->compact());
        QVERIFY(ws()->view()->drawer());
        QVERIFY(!ws()->drawerOpen());
        ws()->setDrawerOpen(true);
        QVERIFY(ws()->view()->drawer()->isVisible());
        // At 600 wide the drawer is 304 px.
        QCOMPARE(ws()->view()->drawer()->width(), 304);
        signIn();
        // By keyboard: the title bar's button opens the drawer on the current entry; Escape closes it.
        QApplication::setActiveWindow(m_app.get());
        auto* opener = ws()->view()->findChild<QToolButton*>(QStringLiteral("drawerButton"));
        QVERIFY(opener);
        QCOMPARE(opener->accessibleName(), QStringLiteral("Open navigation"));
        opener->setFocus();
        // Space on the title bar button opens the drawer and puts focus on the current entry,
        // Home.
        QTest::keyClick(opener, Qt::Key_Space);
        QTRY_VERIFY(ws()->drawerOpen());
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->accessibleName() == QLatin1String("Home"));
        // Escape closes the drawer and focus goes back to the button that opened it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!ws()->drawerOpen());
        QCOMPARE(QApplication::focusWidget(), opener);
        ws()->setDrawerOpen(true);
        // Selecting an entry closes an open drawer.
        ws()->selectEntry(QStringLiteral("Account"));  // a tap closes the drawer first
        QVERIFY(!ws()->drawerOpen());
        m_app->resize(300, 800);
        QTRY_VERIFY(ws()->view()->drawer());
        ws()->setDrawerOpen(true);
        // At 300 wide the drawer is narrowed to the window width minus 32, here 268 px.
        QCOMPARE(ws()->view()->drawer()->width(), 300 - 32);
        m_app->resize(1280, 800);
        QTRY_VERIFY(!ws()->view()->compact());
        // Back at 1280 wide the frame is no longer compact and the sidebar's container is 210 px.
        QCOMPARE(ws()->view()->sidebar()->parentWidget()->width(), 210);
    }
};

// Creates the application, runs every test slot in turn with init() before and cleanup() after
// each, and repeats data-driven tests once per row.
QTEST_MAIN(WorkspaceSessionTest)
#include "test_workspace_session.moc"
