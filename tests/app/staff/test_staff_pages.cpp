// The management pages of the academy workspace against the dev academy, with FakeHost confirming
// protection: each page from the demo world, the editor targets and access changes behind its
// controls, paging, the report's search and filter, and pages of unexpected shape.
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/screen_work.h"
#include "app/service/native_api.h"
#include "app/staff/staff_json.h"
#include "app/staff/staff_pages.h"
#include "app/staff/staff_workspace.h"
#include "app_harness.h"
#include "await_task.h"

#include <time.h>
#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::app::staff;
using namespace corvalix::testing;

namespace {

// Milliseconds, the unit QTest::qWaitFor and QTRY_VERIFY_WITH_TIMEOUT take, so each wait may run
// up to 60 s.
constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds
// showAnswer inserts this text as the watermarkId of every page it answers.
// wrongShapesShowTheFooter then looks for the same text after the footer prefix, so both sides
// must read this one constant.
constexpr auto kWatermark = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// Every staff route on the academy starts with this prefix, and workspace paths are relative to
// it. setFault paths and the request targets counted in posts() join it to a relative route such
// as "batches/b/courses".
const QString kStaffRoot = QStringLiteral("/api/native/academies/harbor-academy/staff/");

// Collects accessible names, not visible text, because pages are matched on those names
// throughout. isVisibleTo(root) asks whether the button would show if root were shown, so a hidden
// row or a control hidden by the page is left out, whatever the window's own state.
QStringList buttonNames(QWidget* root) {
    QStringList names;
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->isVisibleTo(root)) names << b->accessibleName();
    return names;
}

// Label texts of the visible labels, in findChildren order. Callers use only contains() on the
// result, so the order does not matter.
QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root)) texts << l->text();
    return texts;
}

// Rows of a list repeat the same control names, such as "Learning access". Callers that need one
// row pick among these buttons by accessibleDescription.
QList<QPushButton*> buttonsNamed(QWidget* root, const QString& name) {
    QList<QPushButton*> found;
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->isVisibleTo(root) && b->accessibleName() == name) found << b;
    return found;
}

// Returns null when no visible button has the name. clickAndSettle turns a null into a false
// result, so an absent control fails the check instead of being clicked.
QPushButton* buttonNamed(QWidget* root, const QString& name) {
    const auto found = buttonsNamed(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

// Text that is not a JSON object yields an empty QJsonObject, because QJsonDocument::fromJson
// returns a null document whose object() is empty.
QJsonObject jsonObject(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

}  // namespace

// Each case gets a fresh dev academy, harness, signed-in API and temporary directory from init().
// Its workspaces come from make(), and cleanup() tears things down in the reverse order so the
// screens go before the API they were built on.
class StaffPagesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Built over m_academy and supplies both the messenger for ScreenWork and the API, so it must
    // outlive both and go before the academy.
    std::unique_ptr<AppHarness> m_harness;
    // Signed in once per case in init(); every workspace the case makes shares it.
    std::unique_ptr<NativeApi> m_api;
    // Scratch directory handed to ScreenWork, one per case.
    std::unique_ptr<QTemporaryDir> m_dir;
    // QPointer entries turn null once a workspace is destroyed, so keeping them never holds a
    // deleted screen.
    std::vector<QPointer<StaffWorkspace>> m_screens;
    // Replaced on each make(), so only the workspace made last sits in a live navigator.
    std::unique_ptr<Navigator> m_navigator;
    QStringList m_editorTargets;

    // Builds a workspace for the academy that kStaffRoot names, pushes it onto a new navigator and
    // shows it. The workspace starts loading at once; callers wait on settled() before using it.
    StaffWorkspace* make() {
        StaffWorkspace::Options options;
        // Each workspace gets its own ScreenWork over the harness messenger, with files in this
        // case's temporary directory.
        options.work = ScreenWork::create(m_harness->messenger(), m_dir->path());
        options.session.refreshInterval = std::chrono::hours(1);  // the tests refresh themselves
        // Limits only a hang reaches: a loaded machine answers slowly.
        options.session.fetchLimit = std::chrono::seconds(60);
        // Same generous bound for writes, so a confirmed change on a slow machine ends in its own
        // result message rather than a timeout.
        options.session.writeLimit = std::chrono::seconds(60);
        // The item editor stands in as an empty screen that records its target.
        options.batchEditor = [this](NativeApi&, const QString&, const QString&, const QString& target) -> QWidget* {
            // Recording the target is the whole observable effect of opening an editor. The widget
            // returned is empty, so closing it leaves nothing behind.
            m_editorTargets << target;
            return new QWidget;
        };
        // The academy id here must equal the one in kStaffRoot, or posts() and every fault path
        // would miss the requests this workspace makes.
        auto* ws = new StaffWorkspace(*m_api, QStringLiteral("harbor-academy"), QStringLiteral("grace-whitfield"),
                                      std::move(options));
        // Assigning a new navigator releases the one an earlier make() in the same case created.
        m_navigator = std::make_unique<Navigator>();
        // A blank root beneath the workspace, so the workspace itself can be the screen that
        // editors are pushed above and popped back to.
        m_navigator->setRoot(new QWidget);
        m_navigator->push(ws);
        // A fixed size keeps the layout the same on each run. The scroll test waits for a maximum
        // above 100, and that maximum depends on the viewport height.
        m_navigator->resize(1100, 900);
        m_navigator->show();
        m_screens.emplace_back(ws);
        return ws;
    }

    // Both flags must be clear. A check on busy() alone could pass while a refresh is still about
    // to replace the page being inspected.
    static bool settled(StaffWorkspace* ws) { return !ws->session().busy() && !ws->session().refreshing(); }

    // Waits for the first load to end, on a page or on a message, and then opens path and waits
    // for that as well. Returns null when the first load never settles, so the caller's
    // QVERIFY(ws) fails instead of crashing.
    StaffWorkspace* showPage(const QString& path) {
        auto* ws = make();
        // qWaitFor returns false once kSettle passes without the condition holding.
        if (!QTest::qWaitFor([ws] { return settled(ws) && (ws->page() || !ws->message().isEmpty()); }, kSettle))
            return nullptr;
        awaitTask(ws->open(path));
        return ws;
    }

    // The page the academy answers once for path, as given (a watermark is added).
    StaffWorkspace* showAnswer(const QString& path, QJsonObject page) {
        // Unlike showPage, this requires the first load to end on a page. A message here would
        // mean the academy itself failed before the answer was set.
        auto* ws = make();
        if (!QTest::qWaitFor([ws] { return settled(ws) && ws->page(); }, kSettle)) return nullptr;
        // Added after the caller built the page, so every answered page carries the same watermark
        // whatever the row provided.
        page.insert(QStringLiteral("watermarkId"), QLatin1String(kWatermark));
        // The fault matches the route without its query. For "batches/b/courses?offset=50" the '?'
        // sits at index 17, so the route is "batches/b/courses". When indexOf returns -1, the
        // whole path is kept.
        const QString route = kStaffRoot + path.left(path.indexOf(QLatin1Char('?')) < 0 ? path.size()
                                                                                         : path.indexOf(QLatin1Char('?')));
        // The academy answers this route with status 200 and the given page in place of its demo
        // data. open() below is the request that receives it.
        m_academy->setFault({{"kind", "answer"}, {"path", route}, {"status", 200}, {"json", page}});
        awaitTask(ws->open(path));
        return ws;
    }

    // Clicks and waits until the workspace settles on a page again.
    bool clickAndSettle(StaffWorkspace* ws, QPushButton* button) {
        // A missing or disabled control returns false before any click, so the caller's QVERIFY
        // fails at the control, not at a later comparison.
        if (!button || !button->isEnabled()) return false;
        button->click();
        // Settling on a message counts too, so a click that leads to an error still ends the wait
        // and the caller can report the message.
        return QTest::qWaitFor([ws] { return settled(ws) && (ws->page() || !ws->message().isEmpty()); }, kSettle);
    }

    // Counts POST requests whose target equals kStaffRoot + route exactly. A target with a query
    // string or a deeper route is not counted.
    int posts(const QString& route) const {
        int n = 0;
        // Request targets are stored as bytes and compared after Latin-1 conversion, which is
        // enough for the ASCII routes these tests pass.
        for (const auto& [method, target] : m_academy->requests())
            if (method == "POST" && QString::fromLatin1(target) == kStaffRoot + route) ++n;
        return n;
    }

    // Confirms the change a click started and reopens the page the service now reports.
    void confirmAndReopen(StaffWorkspace* ws, const QString& result) {
        // The dialog can appear only after the workspace re-reads the page, so the check waits
        // instead of testing once.
        QTRY_VERIFY_WITH_TIMEOUT(ws->session().dialog(), kSettle);
        ws->session().dialog()->confirmButton()->click();
        // After confirming, the workspace drops the page and reports a result message. Waiting for
        // both settled and no page makes sure the write has finished before the message is
        // compared.
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && !ws->page(), kSettle);
        QCOMPARE(ws->message(), result);
        // Searched from the workspace rather than its content, since the page content is gone at
        // this point.
        QVERIFY(clickAndSettle(ws, buttonNamed(ws, QStringLiteral("Reopen workspace"))));
        // The reopened page is what the academy now reports, so later checks see the confirmed
        // state and not a local guess.
        QVERIFY2(ws->page(), qPrintable(ws->message()));
    }

private slots:
    void initTestCase() {
        // The spare academy is started while the current case runs, so the next init() need not
        // wait for a cold start.
        DevAcademy::keepSpare(true);  // every case takes a fresh academy: the next one starts meanwhile
        // Times in the report are local: a fixed zone with a half-hour offset shows the conversion.
        qputenv("TZ", "IST-5:30");
        // tzset() makes the C library re-read TZ. In POSIX notation the sign is inverted, so
        // "IST-5:30" is UTC+5:30: 08:15 UTC shows as 13:45.
        tzset();
        // A fixed default locale keeps month names and time formats stable. Expected times are
        // still built with QLocale().toString, so they follow this locale's short format exactly.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init() {
        // Every case starts with the app in the resumed state, whatever lifecycle state an earlier
        // case left behind.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy, QStringLiteral("Grace Whitfield"));
        m_dir = std::make_unique<QTemporaryDir>();
        m_api = m_harness->makeApi();
        // Sign-in finishes before any workspace exists, so a first load never races an
        // unauthenticated API.
        awaitTask(m_api->signIn());
        // Targets from an earlier case would otherwise make the exact list comparisons fail.
        m_editorTargets.clear();
    }
    // Teardown runs in reverse dependency order: screens first, then the API, harness, academy and
    // directory.
    void cleanup() {
        // Restored here as well, so a case that ends after changing the lifecycle state does not
        // carry it into the next one.
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_navigator.reset();
        m_screens.clear();
        // qWait(0) processes pending events, deferred deletions included, so widgets released with
        // the navigator are gone before the API they used is destroyed.
        QTest::qWait(0);
        m_api.reset();
        m_harness.reset();
        m_academy.reset();
        m_dir.reset();
    }

    // ---- ids from the service that would lead somewhere else

    // A card opens the page of the id it was given. An id holding "/" or "?" would open a page other
    // than the one the card names; it must open nothing and ask the academy for nothing.
    void unsafeIdsOpenNothing_data() {
        // The list page to show and the id its single card carries. The card is found by its
        // accessible name.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("card");
        QTest::newRow("batch id with a slash") << "batches" << "autumn/courses" << "Hostile batch";
        QTest::newRow("batch id with a query") << "batches" << "autumn?offset=50" << "Hostile batch";
        QTest::newRow("batch id with dot-dot") << "batches" << ".." << "Hostile batch";
        // The control row: a plain id must lead to exactly one request, to its own route.
        QTest::newRow("plain batch id opens") << "batches" << "autumn-cohort" << "Hostile batch";
    }
    void unsafeIdsOpenNothing() {
        QFETCH(QString, list);
        QFETCH(QString, id);
        QFETCH(QString, card);
        // A one-card page, so the only button named card is the one under test.
        QJsonObject page{{"items", QJsonArray{QJsonObject{{"id", id}, {"name", card}}}}, {"offset", 0}, {"hasMore", false}};
        auto* ws = showAnswer(list, page);
        QVERIFY(ws && ws->page());
        // Requests made while loading are cleared, so only what the click causes is examined.
        m_academy->clearRequests();
        QPushButton* open = buttonNamed(ws, card);
        QVERIFY(open);
        // Only the plain id gets an answer ready. The other ids must not reach the academy at all.
        const bool plain = id == QLatin1String("autumn-cohort");
        if (plain) {
            // Answered by the fault control, so that the request itself is what the test sees.
            m_academy->setFault({{"kind", "answer"}, {"path", kStaffRoot + list + "/" + id}, {"status", 200},
                                 {"json", QJsonObject{{"batch", QJsonObject{{"id", id}, {"name", card}}},
                                                      {"items", QJsonArray{}}, {"watermarkId", kWatermark}}}});
        }
        // The click settles either on the opened page or on the refusal message.
        QVERIFY(clickAndSettle(ws, open));
        QStringList asked;
        // Any request under the list's route counts. For example "autumn/courses" would have
        // produced a target ending in "batches/autumn/courses".
        for (const auto& [method, target] : m_academy->requests())
            if (QString::fromLatin1(target).startsWith(kStaffRoot + list + "/")) asked << QString::fromLatin1(target);
        if (plain) {
            // Exactly one request, to the card's own route, with no extra path segment or query.
            QCOMPARE(asked, QStringList{kStaffRoot + list + "/" + id});
        } else {
            // The unsafe ids leave no request, drop the page and explain why in a message.
            QVERIFY2(asked.isEmpty(), qPrintable(asked.join(", ")));
            QVERIFY(!ws->page());
            QVERIFY(!ws->message().isEmpty());
        }
    }

    // ---- every page from the demo world

    void pagesFromTheDemoWorld_data() {
        // The path to open, then label texts that must all appear, button names that must all
        // appear and button names that must not.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("invitations")
            << "invitations"
            << QStringList{"Invitations and import", "priya.nair@learners.example · Pending",
                           "jonas.berg@learners.example · Claimed", "mei.chen@learners.example · Revoked",
                           "omar.haddad@learners.example · Revoked",
                           "Confirming invitations may queue email. Review recipients carefully. Existing learner "
                           "access is managed separately."}
            << QStringList{"Invite or import learners", "Invite instructor", "Revoke invitation", "Next page"}
            << QStringList{"Previous page"};
        // The archived course appears as plain text. The absent list checks that it is not offered
        // as a button.
        QTest::newRow("course policies")
            << "enrolment-policy?type=course"
            << QStringList{"Self-enrolment policies", "Spreadsheet Basics (2024)", "archived"}
            << QStringList{"Courses", "Assessments", "Statistics Foundations, published",
                           "Data Ethics in Practice, draft"}
            << QStringList{"Spreadsheet Basics (2024), archived", "Next page"};
        QTest::newRow("assessment policies")
            << "enrolment-policy?type=assessment" << QStringList{"Self-enrolment policies"}
            << QStringList{"Statistics final exam, published", "Regression quiz, draft"}
            << QStringList{"Survey methods test (retired), archived"};
        QTest::newRow("product with expiry")
            << "enrolment-policy/course/statistics-foundations"
            << QStringList{"Statistics Foundations", "Self-enrolment: On", "Access days: 365",
                           "Existing enrolments keep their original access period."}
            << QStringList{"Edit self-enrolment", "Edit access duration"} << QStringList{};
        QTest::newRow("product without expiry")
            << "enrolment-policy/course/applied-machine-learning"
            << QStringList{"Applied Machine Learning", "Self-enrolment: Off", "Access days: No expiry"}
            << QStringList{"Edit self-enrolment", "Edit access duration"} << QStringList{};
        QTest::newRow("academy access")
            << "academy-access" << QStringList{"Academy access", "Joining: request", "Workflow: manual-approval"}
            << QStringList{"Edit joining rule", "Edit academy workflow"} << QStringList{};
        // Both paging buttons are absent, so the academy reports these requests as a single page.
        QTest::newRow("joining requests")
            << "join-requests"
            << QStringList{"Joining requests", "omar.haddad@learners.example · pending",
                           "sofia.rossi@learners.example · approved"}
            << QStringList{"Review request"} << QStringList{"Next page", "Previous page"};
        // The progress report lists people but offers no actions. The absent entry guards against
        // controls from another list leaking in.
        QTest::newRow("progress")
            << "progress-report"
            << QStringList{"Course progress reports", "Lena Ortiz · Statistics Foundations",
                           "Sampling and bias · in progress · 60%"}
            << QStringList{} << QStringList{"Review request"};
        QTest::newRow("branding")
            << "branding"
            << QStringList{"Academy branding", "Academy name: Harbor Academy of Data Science",
                           "Primary colour: #1F5F8B",
                           "These settings appear in academy branding. Existing courses, learner progress and account "
                           "permissions are preserved."}
            << QStringList{"Edit academy name", "Edit primary colour"} << QStringList{};
        QTest::newRow("assessments")
            << "assessments" << QStringList{"Assessment administration"}
            << QStringList{"Create draft assessment", "Statistics final exam, published", "Regression quiz, draft",
                           "Survey methods test (retired), archived"}
            << QStringList{"Next page"};
        // A published assessment offers a move back to draft but no publish.
        QTest::newRow("published assessment")
            << "assessments/stats-final"
            << QStringList{"Statistics final exam", "Status: published", "12 questions", "60 minutes", "2 attempts",
                           "Pass: 70%",
                           "Existing learner attempts, answers and scores stay intact. Question editing and "
                           "exam-rule changes are separate workflows."}
            << QStringList{"Edit delivery and results", "Edit questions", "View reports", "Edit title",
                           "Edit focus-loss threshold", "Move to draft", "All assessments"}
            << QStringList{"Publish assessment"};
        QTest::newRow("draft assessment")
            << "assessments/regression-quiz" << QStringList{"Regression quiz", "Status: draft"}
            << QStringList{"Publish assessment", "Edit delivery and results", "View reports"}
            << QStringList{"Move to draft"};
        // Archived leaves only reading: the reports and the way back to the list.
        QTest::newRow("archived assessment")
            << "assessments/legacy-survey-test" << QStringList{"Status: archived"}
            << QStringList{"View reports", "All assessments"}
            << QStringList{"Edit delivery and results", "Edit questions", "Edit title", "Edit calculator access",
                           "Publish assessment", "Move to draft"};
        QTest::newRow("questions")
            << "assessments/stats-final/questions"
            << QStringList{"Statistics final exam · Questions",
                           "Edit questions and answer choices. Existing started attempts keep their saved paper."}
            << QStringList{"Create question", "Next questions", "Assessment details"}
            << QStringList{"Previous questions"};
        QTest::newRow("question")
            << "assessments/stats-final/questions/q-mean-median"
            << QStringList{"Choose one field to edit. Unsupported formatting stays preserved."}
            << QStringList{"Interactive figure · Web studio required", "Move question", "Duplicate question",
                           "Delete question", "Back to questions"}
            << QStringList{};
        // The first report page of 50 attempts has no previous page, and at least one attempt
        // shows its start time as Unavailable.
        QTest::newRow("report")
            << "assessments/stats-final/reports"
            << QStringList{"Statistics final exam · Reports", "All attempts summary", "50 matching attempts · Page 1",
                           "Started (local): Unavailable"}
            << QStringList{"Search learners", "Apply search", "All attempts", "Submitted", "Expired", "In progress",
                           "Next page", "Assessment details"}
            << QStringList{"Previous page"};
        // Batches fit on one page, so no next page is offered.
        QTest::newRow("batches")
            << "batches" << QStringList{"Batch rosters"}
            << QStringList{"Create batch", "Autumn cohort 2026", "Evening learners"} << QStringList{"Next page"};
        QTest::newRow("roster")
            << "batches/batch-autumn"
            << QStringList{"Autumn cohort 2026", "lena.ortiz@learners.example · active · In batch",
                           "jose.nunez@learners.example · active · Not in batch",
                           "Manage existing academy learners. Batch access changes preserve purchases, other grants "
                           "and learning history."}
            << QStringList{"Rename batch", "Batch courses", "Batch assessments", "Remove from batch", "Add to batch",
                           "Next page", "All batches"}
            << QStringList{};
        QTest::newRow("batch courses")
            << "batches/batch-autumn/courses"
            << QStringList{"Autumn cohort 2026 · Courses", "published · Assigned to batch", "Access ends: 2027-06-30",
                           "published · Not currently assigned"}
            << QStringList{"Edit access end date", "Remove batch assignment", "Assign to batch", "Batch roster"}
            << QStringList{};
        // The first learner page offers a next page but no previous one.
        QTest::newRow("learners")
            << "learners" << QStringList{"Learners and enrolments", "lena.ortiz@learners.example · active"}
            << QStringList{"Lena Ortiz, lena.ortiz@learners.example · active", "Learning access", "Suspend learner",
                           "Restore learner", "Next page"}
            << QStringList{"Previous page"};
        QTest::newRow("learner courses")
            << "learners/lena-ortiz"
            << QStringList{"Lena Ortiz", "lena.ortiz@learners.example · Academy membership: active", "Course enrolments",
                           "active · Source: manual\nCourse: published · Enrolment: valid\nNo expiry",
                           "expired · Source: institution\nCourse: draft · Enrolment: inactive or expired\nEnds: "
                           "2026-06-30"}
            << QStringList{"Courses", "Assessments", "Remove manual access", "All learners"} << QStringList{};
        QTest::newRow("learner assessments")
            << "learners/lena-ortiz/assessments"
            << QStringList{"Assessment assignments",
                           "Manual assignment: active\nAssessment: published · Base attempt limit: 2",
                           "Manual assignment is only one access source. Purchases and batch grants, schedules, "
                           "attempt limits, academy membership and device/session rules still apply."}
            << QStringList{"Grant assessment access", "Remove manual access"} << QStringList{};
        // Invitations appear among the team, and the whole team fits on one page.
        QTest::newRow("team")
            << "team"
            << QStringList{"Academy team", "Team plan · 10 instructor seats",
                           "ravi.menon@harbor.example · instructor · active",
                           "noah.fischer@harbor.example · Invitation pending"}
            << QStringList{"Suspend instructor", "Restore instructor", "Grant instructor access", "Cancel invitation"}
            << QStringList{"Next page"};
    }
    // Checks a page from the demo world, its labels and its buttons, and that every non-empty
    // label is plain text.
    void pagesFromTheDemoWorld() {
        QFETCH(QString, path);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, absent);
        auto* ws = showPage(path);
        QVERIFY(ws);
        QVERIFY2(ws->page(), qPrintable(ws->message()));
        // All checks look inside the page content, so workspace chrome such as the footer is not
        // counted.
        QWidget* content = ws->content();
        const QStringList shownTexts = labelTexts(content);
        QStringList shownButtons = buttonNames(content);
        // The report's search field is not a button. Adding its accessible name lets a row list
        // "Search learners" like a control.
        if (ws->searchField()->isVisibleTo(content)) shownButtons << ws->searchField()->accessibleName();
        for (const QString& text : texts) QVERIFY2(shownTexts.contains(text), qPrintable(text));
        for (const QString& name : buttons) QVERIFY2(shownButtons.contains(name), qPrintable(name));
        for (const QString& name : absent) QVERIFY2(!shownButtons.contains(name), qPrintable(name));
        // Service values are never read as markup.
        for (auto* label : content->findChildren<QLabel*>())
            if (!label->text().isEmpty()) QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // ---- shapes the demo world does not have

    void pagesOfGivenShape_data() {
        // The default locale is the one initTestCase fixed, so these strings match what the page
        // formats.
        const QLocale locale;
        // 08:15 UTC plus the 5:30 offset gives 13:45 local time.
        const QString started = QStringLiteral("Started (local): Jan 12, 2027 · ") +
                                locale.toString(QTime(13, 45), QLocale::ShortFormat);
        // 09:05 at +01:00 is 08:05 UTC, and plus 5:30 gives 13:35.
        const QString finished = QStringLiteral("Finished (local): Jan 12, 2027 · ") +
                                 locale.toString(QTime(13, 35), QLocale::ShortFormat);
        // The path to open and raw JSON for the academy to answer, then the same three checks as
        // for the demo pages.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("absent");
        // Revoked wins over claimed when both stamps are present. With no permission flag in the
        // answer, neither revoking nor inviting an instructor is offered.
        QTest::newRow("claimed then revoked")
            << "invitations"
            << QByteArray(R"({"invitations":true,"items":[{"id":"a","name":"A","email":"a@x","claimedAt":"t","revokedAt":"t"},
                {"id":"b","name":"B","email":"b@x","claimedAt":"t"},{"id":"c","name":"C","email":"c@x","revokedAt":"t"}]})")
            << QStringList{"a@x · Revoked", "b@x · Claimed", "c@x · Revoked"} << QStringList{}
            << QStringList{"Revoke invitation", "Invite instructor"};
        // With an empty list the learner invite is still offered, while canInviteInstructor false
        // hides the instructor invite.
        QTest::newRow("empty invitations")
            << "invitations" << QByteArray(R"({"invitations":true,"items":[],"canInviteInstructor":false})")
            << QStringList{"No invitations on this page."} << QStringList{"Invite or import learners"}
            << QStringList{"Invite instructor"};
        // An offset of 100 with hasMore gives both directions even when the page itself is empty.
        QTest::newRow("list paging from 100")
            << "join-requests?offset=100" << QByteArray(R"({"joinRequests":true,"items":[],"offset":100,"hasMore":true})")
            << QStringList{"No records on this page."} << QStringList{"Previous page", "Next page"} << QStringList{};
        // Page 2 × 25 = 50 is not below the total of 50, so there is no next page. A missing
        // average shows as a dash.
        QTest::newRow("report page 2 of 50 by 25")
            << "assessments/x/reports"
            << QByteArray(R"({"report":true,"title":"T","assessmentId":"x","page":2,"pageSize":25,"total":50,
                "attempts":[],"summary":{"learners":3,"completed":2,"inProgress":1}})")
            << QStringList{"No matching attempts.", "50 matching attempts · Page 2", "Average: —", "3 learners"}
            << QStringList{"Previous page"} << QStringList{"Next page"};
        // Without a page size there is no next page to compute, and page 1 has no previous one.
        QTest::newRow("report without page size")
            << "assessments/x/reports" << QByteArray(R"({"report":true,"page":1,"total":50,"attempts":[]})")
            << QStringList{} << QStringList{} << QStringList{"Next page", "Previous page"};
        // A page size of 0 offers no next page, even though the total is 50.
        QTest::newRow("report with page size 0")
            << "assessments/x/reports" << QByteArray(R"({"report":true,"page":1,"pageSize":0,"total":50,"attempts":[]})")
            << QStringList{} << QStringList{} << QStringList{"Next page"};
        // Page 1 × 25 = 25 is below 26, so a next page is offered.
        QTest::newRow("report page 1 of 26")
            << "assessments/x/reports" << QByteArray(R"({"report":true,"page":1,"pageSize":25,"total":26,"attempts":[]})")
            << QStringList{} << QStringList{"Next page"} << QStringList{"Previous page"};
        // A 70 % score with a 70 % threshold counts as passed, 22.5 keeps its decimal, in_progress
        // reads "In progress" with no score, and an unreadable start time shows as Unavailable.
        QTest::newRow("attempt outcomes")
            << "assessments/x/reports"
            << QByteArray(R"({"report":true,"page":1,"pageSize":25,"total":3,"summary":{"average":71},"attempts":[
                {"learner":"P","attemptNumber":1,"status":"submitted","score":28,"maxScore":40,"percentage":70,"passPercent":70,
                 "startedAt":"2027-01-12T08:15:00Z","submittedAt":"2027-01-12T09:05:00+01:00"},
                {"learner":"Q","attemptNumber":2,"status":"expired","score":9,"maxScore":40,"percentage":22.5,"passPercent":70,
                 "startedAt":"2027-01-12T08:15:00Z"},
                {"learner":"R","attemptNumber":1,"status":"in_progress","passPercent":70,"startedAt":"nonsense"}]})")
            << QStringList{"Attempt 1 · submitted", "Score: 28 / 40 · 70% · Passed", "Attempt pass threshold: 70%",
                           started, finished,
                           "Attempt 2 · expired", "Score: 9 / 40 · 22.5% · Below pass threshold",
                           "Attempt 1 · In progress", "Score pending", "Started (local): Unavailable", "Average: 71%"}
            << QStringList{} << QStringList{};
        // Question pages count from 0, so page 0 with hasMore offers only the next page.
        QTest::newRow("question pages from 0")
            << "assessments/x/questions" << QByteArray(R"({"questionList":true,"assessmentId":"x","items":[],"page":0,"hasMore":true})")
            << QStringList{"No questions on this page."} << QStringList{"Next questions"}
            << QStringList{"Previous questions"};
        // Page 2 with no more gives only the previous page.
        QTest::newRow("last question page")
            << "assessments/x/questions?page=2"
            << QByteArray(R"({"questionList":true,"assessmentId":"x","items":[],"page":2,"hasMore":false})")
            << QStringList{} << QStringList{"Previous questions"} << QStringList{"Next questions"};
        // An archived assessment with no flags offers only its reports, whatever title it has.
        QTest::newRow("archived without publication flags")
            << "assessments/x" << QByteArray(R"({"id":"x","status":"archived","title":"Old"})")
            << QStringList{"Old", "Status: archived"} << QStringList{"View reports"}
            << QStringList{"Edit questions", "Edit title", "Publish assessment", "Move to draft"};
        // canPublish shows the publish control even on an archived assessment, while delivery
        // editing stays hidden.
        QTest::newRow("archived the service may publish")
            << "assessments/x" << QByteArray(R"({"id":"x","status":"archived","canPublish":true})")
            << QStringList{"Assessment administration"} << QStringList{"Publish assessment"}
            << QStringList{"Edit delivery and results"};
        // Without canManageMembership, an active learner offers no membership change, but the
        // access menu is still offered.
        QTest::newRow("membership by status without rights")
            << "learners" << QByteArray(R"({"items":[{"id":"a","name":"A","email":"a@x","status":"active"}]})")
            << QStringList{"Learners and enrolments"} << QStringList{"Learning access"}
            << QStringList{"Suspend learner", "Restore learner"};
        // With the flag, an active learner is offered a suspend and a suspended one a restore.
        QTest::newRow("membership by status")
            << "learners"
            << QByteArray(R"({"canManageMembership":true,"items":[{"id":"a","name":"A","email":"a@x","status":"active"},
                {"id":"b","name":"B","email":"b@x","status":"suspended"}]})")
            << QStringList{} << QStringList{"Suspend learner", "Restore learner"} << QStringList{};
        // canGrant and canRevoke decide each row's control. An item with neither flag shows its
        // title alone, and a course page never offers assessment access.
        QTest::newRow("grant and remove by flags")
            << "learners/a"
            << QByteArray(R"({"person":{"id":"a","name":"A"},"productType":"course","items":[
                {"id":"c1","title":"One","canGrant":true},{"id":"c2","title":"Two","canRevoke":true},{"id":"c3","title":"Three"}]})")
            << QStringList{"Course enrolments", "One", "Two", "Three"} << QStringList{"Grant course access", "Remove manual access"}
            << QStringList{"Grant assessment access"};
        // Without rights flags, an unassigned item shows its state, but no assigning or date
        // control.
        QTest::newRow("learning without rights")
            << "batches/b/assessments"
            << QByteArray(R"({"productType":"assessment","batch":{"id":"b","name":"B"},"items":[
                {"id":"p","title":"P","status":"draft","assigned":false}]})")
            << QStringList{"B · Assessments", "draft · Not currently assigned"} << QStringList{"Batch roster"}
            << QStringList{"Edit access end date", "Assign to batch", "Remove batch assignment"};
        // Without any people on the page, renaming and going back are offered, but adding to the
        // batch is not.
        QTest::newRow("empty roster")
            << "batches/b" << QByteArray(R"({"batch":{"id":"b","name":"B"},"items":[]})")
            << QStringList{"No records on this page."} << QStringList{"Rename batch", "All batches"}
            << QStringList{"Add to batch"};
        // Without canManage, the people and invitations are listed with no actions.
        QTest::newRow("team without rights")
            << "team"
            << QByteArray(R"({"plan":"P","people":[{"userId":"i","name":"I","role":"instructor","status":"active"}],
                "invitations":[{"id":"v","name":"V","email":"v@x"}]})")
            << QStringList{"v@x · Invitation pending"} << QStringList{}
            << QStringList{"Suspend instructor", "Cancel invitation"};
        // A number and a boolean where text is expected are shown as their text, "70" and "true".
        QTest::newRow("values as text")
            << "branding" << QByteArray(R"({"branding":true,"name":70,"primaryColor":true})")
            << QStringList{"Academy name: 70", "Primary colour: true"} << QStringList{} << QStringList{};
    }
    // Each row answers once with its own page and checks labels and buttons inside the content.
    void pagesOfGivenShape() {
        QFETCH(QString, path);
        QFETCH(QByteArray, page);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, absent);
        auto* ws = showAnswer(path, QJsonDocument::fromJson(page).object());
        QVERIFY(ws);
        QVERIFY2(ws->page(), qPrintable(ws->message()));
        const QStringList shownTexts = labelTexts(ws->content());
        const QStringList shownButtons = buttonNames(ws->content());
        // The message on failure joins every shown text, so a near miss in wording is visible in
        // the output.
        for (const QString& text : texts) QVERIFY2(shownTexts.contains(text), qPrintable(text + " in " + shownTexts.join('|')));
        for (const QString& name : buttons) QVERIFY2(shownButtons.contains(name), qPrintable(name));
        for (const QString& name : absent) QVERIFY2(!shownButtons.contains(name), qPrintable(name));
    }

    // One person on a team page with canManage true. The expected column holds the single action
    // that person gets, or empty for none.
    void team_actionsByRoleStatusAndVerification_data() {
        QTest::addColumn<QByteArray>("person");
        QTest::addColumn<QString>("button");
        QTest::newRow("active instructor") << QByteArray(R"({"role":"instructor","status":"active"})") << "Suspend instructor";
        QTest::newRow("suspended instructor") << QByteArray(R"({"role":"instructor","status":"suspended"})")
                                              << "Restore instructor";
        QTest::newRow("invited instructor") << QByteArray(R"({"role":"instructor","status":"invited"})") << "";
        QTest::newRow("verified learner") << QByteArray(R"({"role":"learner","status":"active","emailVerified":true})")
                                          << "Grant instructor access";
        QTest::newRow("unverified learner") << QByteArray(R"({"role":"learner","status":"active","emailVerified":false})")
                                            << "";
        QTest::newRow("suspended learner") << QByteArray(R"({"role":"learner","status":"suspended","emailVerified":true})")
                                           << "";
        QTest::newRow("owner") << QByteArray(R"({"role":"owner","status":"active","emailVerified":true})") << "";
    }
    void team_actionsByRoleStatusAndVerification() {
        QFETCH(QByteArray, person);
        QFETCH(QString, button);
        QJsonObject entry = QJsonDocument::fromJson(person).object();
        // Every row shares the same id and name, so only role, status and verification differ.
        entry.insert(QStringLiteral("userId"), QStringLiteral("u"));
        entry.insert(QStringLiteral("name"), QStringLiteral("Person"));
        QJsonObject page{{"plan", "P"}, {"canManage", true}, {"people", QJsonArray{entry}}};
        auto* ws = showAnswer(QStringLiteral("team"), page);
        QVERIFY(ws && ws->page());
        const QStringList shown = buttonNames(ws->content());
        // An exact comparison: besides the expected control, no other button may appear on the
        // page.
        QCOMPARE(shown, button.isEmpty() ? QStringList{} : QStringList{button});
    }

    // Pages whose fields have the wrong types, nulls or extreme numbers. Each must still render a
    // page and its footer.
    void wrongShapesShowTheFooter_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("items not a list") << "invitations" << QByteArray(R"({"invitations":true,"items":"x","offset":"y"})");
        QTest::newRow("report of strings")
            << "assessments/x/reports"
            << QByteArray(R"({"report":true,"summary":[],"attempts":{"a":1},"page":"2","pageSize":"25","total":null})");
        QTest::newRow("report with huge numbers")
            << "assessments/x/reports"
            << QByteArray(R"({"report":true,"page":9223372036854775807,"pageSize":9223372036854775807,"total":1,"attempts":[1,"x",null]})");
        QTest::newRow("questions with odd fields")
            << "assessments/x/questions/q" << QByteArray(R"({"questionDetail":true,"fields":[5,{"label":[]},null]})");
        QTest::newRow("team of nulls") << "team" << QByteArray(R"({"people":null,"invitations":[null,3],"canManage":"yes"})");
        QTest::newRow("learner without person object") << "learners/a" << QByteArray(R"({"person":"a","items":[{}]})");
        QTest::newRow("learning with batch list") << "batches/b/courses" << QByteArray(R"({"productType":1,"batch":[],"items":[[]]})");
        // A path with no known page still shows a page with the footer.
        QTest::newRow("unknown page") << "elsewhere" << QByteArray(R"({"items":[{"id":"x"}]})");
    }
    // The page must render, and the footer must read "Private academy workspace · " followed by
    // the watermark the answer carried.
    void wrongShapesShowTheFooter() {
        QFETCH(QString, path);
        QFETCH(QByteArray, page);
        auto* ws = showAnswer(path, QJsonDocument::fromJson(page).object());
        QVERIFY(ws);
        QVERIFY2(ws->page(), qPrintable(ws->message()));
        bool footer = false;
        // The search runs over the whole workspace rather than its content, so the footer is found
        // wherever the workspace places it.
        for (auto* label : ws->findChildren<QLabel*>())
            footer = footer || (label->isVisibleTo(ws) &&
                                label->text() == QStringLiteral("Private academy workspace · ") + QLatin1String(kWatermark));
        QVERIFY(footer);
    }

    // ---- where controls lead

    void controlsOpenTheirEditorTargets_data() {
        // The page to show, the control to press and the editor target that press must request.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("target");
        QTest::newRow("invite learners") << "invitations" << "Invite or import learners" << "invitations/new";
        QTest::newRow("invite instructor") << "invitations" << "Invite instructor" << "invitations/instructor";
        QTest::newRow("revoke") << "invitations" << "Revoke invitation" << "invitations/inv-priya";
        QTest::newRow("self-enrolment") << "enrolment-policy/assessment/stats-final" << "Edit self-enrolment"
                                        << "enrolment-policy/assessment/stats-final/selfEnrollment";
        QTest::newRow("access days") << "enrolment-policy/course/statistics-foundations" << "Edit access duration"
                                     << "enrolment-policy/course/statistics-foundations/accessDays";
        QTest::newRow("joining rule") << "academy-access" << "Edit joining rule" << "academy-access/joining";
        QTest::newRow("workflow") << "academy-access" << "Edit academy workflow" << "academy-access/workflow";
        QTest::newRow("review request") << "join-requests" << "Review request" << "join-requests/join-omar";
        QTest::newRow("academy name") << "branding" << "Edit academy name" << "branding/name";
        QTest::newRow("colour") << "branding" << "Edit primary colour" << "branding/primaryColor";
        QTest::newRow("create assessment") << "assessments" << "Create draft assessment" << "assessments/new";
        QTest::newRow("delivery") << "assessments/stats-final" << "Edit delivery and results"
                                  << "assessments/stats-final/delivery";
        // One row per entry of StaffPages::assessmentSettings: the row is named by its key, the
        // button by its label, and the target ends in settings/ and the key.
        for (const auto& t : StaffPages::assessmentSettings())
            QTest::newRow(t.key) << "assessments/stats-final" << t.label
                                 << QStringLiteral("assessments/stats-final/settings/") + QLatin1String(t.key);
        // The exam rules follow the same pattern under rules/.
        for (const auto& t : StaffPages::examRules())
            QTest::newRow(t.key) << "assessments/stats-final" << t.label
                                 << QStringLiteral("assessments/stats-final/rules/") + QLatin1String(t.key);
        QTest::newRow("create question") << "assessments/regression-quiz/questions" << "Create question"
                                         << "assessments/regression-quiz/questions/new";
        QTest::newRow("question field") << "assessments/stats-final/questions/q-mean-median" << "Question text"
                                        << "assessments/stats-final/questions/q-mean-median/prompt";
        QTest::newRow("move") << "assessments/stats-final/questions/q-mean-median" << "Move question"
                              << "assessments/stats-final/questions/q-mean-median/operations/move";
        QTest::newRow("delete") << "assessments/stats-final/questions/q-mean-median" << "Delete question"
                                << "assessments/stats-final/questions/q-mean-median/operations/delete";
        QTest::newRow("create batch") << "batches" << "Create batch" << "batches/new";
        QTest::newRow("rename batch") << "batches/batch-autumn" << "Rename batch" << "batches/batch-autumn/name";
        // The target names the product of the row pressed, and then the field.
        QTest::newRow("access end date") << "batches/batch-autumn/courses" << "Edit access end date"
                                         << "batches/batch-autumn/courses/statistics-foundations/expiry";
    }
    void controlsOpenTheirEditorTargets() {
        QFETCH(QString, path);
        QFETCH(QString, button);
        QFETCH(QString, target);
        auto* ws = showPage(path);
        QVERIFY(ws && ws->page());
        // The control can be disabled while a refresh is running, so the test waits until it is
        // present and enabled.
        QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(ws->content(), button) && buttonNamed(ws->content(), button)->isEnabled(),
                                 kSettle);
        buttonNamed(ws->content(), button)->click();
        // Opening the editor happens within the click, so exactly one target is recorded by the
        // time click() returns.
        QCOMPARE(m_editorTargets, QStringList{target});
        // While the editor is open, the workspace shows the fixed editor text in place of an
        // error.
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kEditorText));
        QCOMPARE(m_navigator->depth(), 2);
        // Popping the editor returns to the workspace, which reloads.
        QVERIFY(m_navigator->pop());
        // Closing the editor shows the page again, or the question list after an operation.
        const QString back = target.contains(QStringLiteral("/operations/"))
                                 ? target.left(target.indexOf(QStringLiteral("/questions/"))) + QStringLiteral("/questions")
                                 : path;
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && ws->page(), kSettle);
        QCOMPARE(ws->path(), back);
    }

    // The page is opened at offset 50, yet the editor target carries only the item route, without
    // "?offset=50".
    void editorTargetDropsTheListQuery() {
        auto* ws = showAnswer(QStringLiteral("batches/b/courses?offset=50"),
                              jsonObject(R"({"productType":"course","batch":{"id":"b","name":"B"},"offset":50,
                                  "items":[{"id":"c","title":"C","status":"published","assigned":true}]})"));
        QVERIFY(ws && ws->page());
        buttonNamed(ws->content(), QStringLiteral("Edit access end date"))->click();
        QCOMPARE(m_editorTargets, QStringList{QStringLiteral("batches/b/courses/c/expiry")});
    }

    // The figure field is shown but disabled, while the text field next to it stays enabled.
    void nonEditableFieldIsNeverEnabled() {
        auto* ws = showPage(QStringLiteral("assessments/stats-final/questions/q-mean-median"));
        QVERIFY(ws && ws->page());
        QPushButton* figure = buttonNamed(ws->content(), QStringLiteral("Interactive figure · Web studio required"));
        QVERIFY(figure);
        QVERIFY(!figure->isEnabled());
        QVERIFY(buttonNamed(ws->content(), QStringLiteral("Question text"))->isEnabled());
        // A refresh renders it again, still disabled.
        awaitTask(ws->refresh());
        // The button is looked up again, because a refresh may build new widgets.
        figure = buttonNamed(ws->content(), QStringLiteral("Interactive figure · Web studio required"));
        QVERIFY(figure && !figure->isEnabled());
    }

    // The archived course appears only as text. Clicking it or its row must not request anything
    // or change the path.
    void archivedPolicyDoesNothing() {
        auto* ws = showPage(QStringLiteral("enrolment-policy?type=course"));
        QVERIFY(ws && ws->page());
        QLabel* archived = nullptr;
        for (auto* label : ws->content()->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Spreadsheet Basics (2024)")) archived = label;
        QVERIFY(archived);
        // Requests from loading are cleared, so any request caused by the clicks would show.
        m_academy->clearRequests();
        QTest::mouseClick(archived, Qt::LeftButton);
        QTest::mouseClick(archived->parentWidget(), Qt::LeftButton);
        // Gives a click handler time to start a request before the empty list is checked.
        QTest::qWait(50);
        QVERIFY(m_academy->requests().isEmpty());
        QCOMPARE(ws->path(), QStringLiteral("enrolment-policy?type=course"));
        // An open one opens its product.
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Data Ethics in Practice, draft"))));
        QCOMPARE(ws->path(), QStringLiteral("enrolment-policy/course/data-ethics"));
    }

    // List pages step by 50: back from 100 gives 50, forward gives 150.
    void listPagingLeadsToOffsets() {
        auto* ws = showAnswer(QStringLiteral("progress-report?offset=100"),
                              jsonObject(R"({"progressReport":true,"items":[],"offset":100,"hasMore":true})"));
        QVERIFY(ws && ws->page());
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Previous page"))));
        QCOMPARE(ws->path(), QStringLiteral("progress-report?offset=50"));
        // The first answer has been used, so offset 100 is answered again before reopening it.
        m_academy->setFault({{"kind", "answer"}, {"path", kStaffRoot + "progress-report"}, {"status", 200},
                             {"json", QJsonObject{{"progressReport", true}, {"offset", 100}, {"hasMore", true},
                                                  {"watermarkId", kWatermark}}}});
        awaitTask(ws->open(QStringLiteral("progress-report?offset=100")));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Next page"))));
        QCOMPARE(ws->path(), QStringLiteral("progress-report?offset=150"));
        // Real paging through the 58 learners.
        awaitTask(ws->open(QStringLiteral("learners")));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Next page"))));
        QCOMPARE(ws->path(), QStringLiteral("learners?offset=50"));
        QVERIFY(buttonNamed(ws->content(), QStringLiteral("Previous page")));
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("Next page")));
        // listOf reads the items of the page the academy actually sent, so the second page is not
        // empty.
        QVERIFY(!listOf(*ws->page(), "items").empty());
    }

    // The questions fill two pages, 10 and then 2, with 0 as the first page number. Going back
    // writes page=0 explicitly.
    void questionPagesCountFromZero() {
        auto* ws = showPage(QStringLiteral("assessments/stats-final/questions"));
        QVERIFY(ws && ws->page());
        QCOMPARE(listOf(*ws->page(), "items").size(), std::size_t(10));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Next questions"))));
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/questions?page=1"));
        QCOMPARE(listOf(*ws->page(), "items").size(), std::size_t(2));
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("Next questions")));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Previous questions"))));
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/questions?page=0"));
        // The link back leads to the assessment, without a query.
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Assessment details"))));
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final"));
    }

    // ---- the report

    void reportPagesCountFromOne() {
        // Report pages count from 1, with 25 attempts each out of 50. Paging writes the status and
        // an empty search key into the path.
        auto* ws = showPage(QStringLiteral("assessments/stats-final/reports"));
        QVERIFY(ws && ws->page());
        QCOMPARE(listOf(*ws->page(), "attempts").size(), std::size_t(25));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Next page"))));
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/reports?page=2&status=all&search"));
        QCOMPARE(listOf(*ws->page(), "attempts").size(), std::size_t(25));
        // 2 × 25 is not below 50.
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("Next page")));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Previous page"))));
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/reports?page=1&status=all&search"));
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("Previous page")));
    }

    // reportTarget replaces any page and status in the path, and writes the search percent-encoded
    // as UTF-8.
    void reportTarget_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("target");
        // The page=3 and status=expired already in the path are dropped. ú becomes %C3%BA, and the
        // space becomes %20.
        QTest::newRow("accented") << "assessments/a/reports?page=3&status=expired" << 1 << "submitted"
                                  << QString::fromUtf8("Ana Lúcia")
                                  << "assessments/a/reports?page=1&status=submitted&search=Ana%20L%C3%BAcia";
        // An empty value keeps its key with no "=".
        QTest::newRow("empty search") << "assessments/a/reports" << 2 << "all" << ""
                                      << "assessments/a/reports?page=2&status=all&search";
        QTest::newRow("empty status") << "assessments/a/reports" << 1 << "" << "x"
                                      << "assessments/a/reports?page=1&status&search=x";
        // &, #, +, / and ' are encoded so they cannot split or end the query, while ~ is kept as
        // it is.
        QTest::newRow("reserved characters") << "assessments/a/reports" << 1 << "all" << QString::fromUtf8("a&b#c+d/é~'")
                                             << "assessments/a/reports?page=1&status=all&search=a%26b%23c%2Bd%2F%C3%A9~%27";
    }
    void reportTarget() {
        QFETCH(QString, path);
        QFETCH(int, page);
        QFETCH(QString, status);
        QFETCH(QString, search);
        QFETCH(QString, target);
        QCOMPARE(StaffPages::reportTarget(path, page, status, search), target);
    }

    // Each row holds typed text, the query it must produce, and whether any demo attempt's learner
    // name contains it.
    void searchRoundTripsUnchanged_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::newRow("apostrophe") << "O'Brien" << "search=O%27Brien" << true;
        QTest::newRow("accents") << QString::fromUtf8("José Núñez") << "search=Jos%C3%A9%20N%C3%BA%C3%B1ez" << true;
        QTest::newRow("space") << "a b" << "search=a%20b" << false;
        // Encoded, this text stays a single search value and does not add a second status.
        QTest::newRow("reserved") << "x&status=expired" << "search=x%26status%3Dexpired" << false;
    }
    void searchRoundTripsUnchanged() {
        QFETCH(QString, search);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        auto* ws = showPage(QStringLiteral("assessments/stats-final/reports"));
        QVERIFY(ws && ws->page());
        ws->searchField()->setText(search);
        // Return applies the search like the apply button.
        QTest::keyClick(ws->searchField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && (ws->page() || !ws->message().isEmpty()), kSettle);
        QVERIFY2(ws->page(), qPrintable(ws->message()));
        // The unusual query must not end the session.
        QVERIFY(m_api->signedIn());
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/reports?page=1&status=all&") + query);
        // The academy searched for exactly what was typed.
        QCOMPARE(textOf(*ws->page(), "search"), search);
        const Json& attempts = listOf(*ws->page(), "attempts");
        QCOMPARE(!attempts.empty(), matches);
        // Every attempt returned names a learner containing the search, ignoring case.
        for (const Json& a : attempts) QVERIFY(textOf(a, "learner").contains(search, Qt::CaseInsensitive));
        // The filter keeps the search; the input keeps the text.
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Submitted"))));
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/reports?page=1&status=submitted&") + query);
        QCOMPARE(textOf(*ws->page(), "filterStatus"), QStringLiteral("submitted"));
        // The pressed filter shows as checked and the previous one as unchecked.
        QVERIFY(buttonNamed(ws->content(), QStringLiteral("Submitted"))->isChecked());
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("All attempts"))->isChecked());
        for (const Json& a : listOf(*ws->page(), "attempts")) QCOMPARE(textOf(a, "status"), QStringLiteral("submitted"));
        // The rebuilt page shows the same search text as before.
        QCOMPARE(ws->searchField()->text(), search);
    }

    // Refreshes must keep the typing, both when the academy answers with the same page and when
    // the page has changed meanwhile.
    void refreshKeepsWhatIsBeingTyped_data() {
        QTest::addColumn<bool>("changed");
        QTest::newRow("same page") << false;
        QTest::newRow("page changed meanwhile") << true;
    }
    void refreshKeepsWhatIsBeingTyped() {
        QFETCH(bool, changed);
        const QString path = QStringLiteral("assessments/stats-final/reports");
        auto* ws = showPage(path);
        QVERIFY(ws && ws->page());
        // The scroll area whose widget holds the page content, not any other scroll area in the
        // workspace.
        QScrollArea* scroll = nullptr;
        for (auto* s : ws->findChildren<QScrollArea*>())
            if (s->widget() && s->widget()->isAncestorOf(ws->content())) scroll = s;
        QVERIFY(scroll);
        // Scrolling to 100 only sticks once the content is taller than the viewport.
        QTRY_VERIFY_WITH_TIMEOUT(scroll->verticalScrollBar()->maximum() > 100, kSettle);
        scroll->verticalScrollBar()->setValue(100);

        // Half a search typed, part of it selected.
        QLineEdit* search = ws->searchField();
        // Focus checks below need the window to be active.
        m_navigator->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
        search->setFocus();
        QVERIFY(search->hasFocus());
        QTest::keyClicks(search, QStringLiteral("An a L"));
        // In "An a L", characters 3 and 4 are "a ", so the selection starts at 3 and holds "a ".
        search->setSelection(3, 2);
        QWidget* content = ws->content();
        const QString watermark = textOf(*ws->page(), "watermarkId");
        // A copy of the page as shown: the Json is dumped to text and read back as a QJsonObject,
        // with only the title changed.
        QJsonObject renamed = QJsonDocument::fromJson(QByteArray::fromStdString(ws->page()->dump())).object();
        renamed.insert(QStringLiteral("title"), QStringLiteral("Statistics final exam, renamed"));
        // The lambda captures renamed by reference, so the watermark inserted on the next line is
        // part of what it sends.
        const auto answerRenamed = [&] {
            m_academy->setFault({{"kind", "answer"}, {"path", kStaffRoot + path}, {"status", 200}, {"json", renamed}});
        };
        renamed.insert(QStringLiteral("watermarkId"), QLatin1String(kWatermark));
        // When set, the first of the refreshes below receives the renamed page.
        if (changed) answerRenamed();

        // Three refreshes in a row. While the search field has focus, the content widget stays the
        // same one and nothing typed or scrolled is lost.
        for (int i = 0; i < 3; ++i) {
            awaitTask(ws->refresh());
            QVERIFY(ws->page());
            // The same content widget means the page was not rebuilt while focus was in its
            // controls.
            QCOMPARE(ws->content(), content);
            QVERIFY(search->hasFocus());
            QCOMPARE(search->text(), QStringLiteral("An a L"));
            QCOMPARE(search->selectionStart(), 3);
            QCOMPARE(search->selectedText(), QStringLiteral("a "));
            QCOMPARE(scroll->verticalScrollBar()->value(), 100);
            // Neither refreshing nor typing may open an editor.
            QCOMPARE(m_editorTargets, QStringList());
        }
        // The footer follows the newest watermark when nothing else moved.
        if (!changed) QVERIFY(textOf(*ws->page(), "watermarkId") != watermark);

        // Once the person has left the page's controls, a changed page is drawn, where it was.
        search->clearFocus();
        answerRenamed();
        awaitTask(ws->refresh());
        QVERIFY(ws->page());
        QCOMPARE(textOf(*ws->page(), "title"), QStringLiteral("Statistics final exam, renamed"));
        // A new content widget shows that the page was rebuilt, and the checks below show the
        // search text and scroll position survived it.
        QVERIFY(ws->content() != content);
        QVERIFY(labelTexts(ws->content()).contains(QStringLiteral("Statistics final exam, renamed · Reports")));
        QCOMPARE(search->text(), QStringLiteral("An a L"));
        QCOMPARE(scroll->verticalScrollBar()->value(), 100);
    }

    // Filters by status, then checks that an unapplied search is dropped and that "View reports"
    // starts empty.
    void filterAndPageThroughAReport() {
        auto* ws = showPage(QStringLiteral("assessments/stats-final/reports"));
        QVERIFY(ws && ws->page());
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("In progress"))));
        // The button "In progress" is sent to the academy as "in_progress".
        QCOMPARE(textOf(*ws->page(), "filterStatus"), QStringLiteral("in_progress"));
        QVERIFY(!listOf(*ws->page(), "attempts").empty());
        QVERIFY(labelTexts(ws->content()).contains(QStringLiteral("Score pending")));
        // A typed search that was not applied does not travel with a status change.
        ws->searchField()->setText(QStringLiteral("zzz"));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("All attempts"))));
        QCOMPARE(textOf(*ws->page(), "search"), QString());
        // Back on all attempts, the full total of 50 returns.
        QVERIFY(integerOf(*ws->page(), "total") == std::optional<qint64>(50));
        // "View reports" starts without the last search.
        awaitTask(ws->open(QStringLiteral("assessments/stats-final")));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("View reports"))));
        // Opened from the assessment, the report path carries no query.
        QCOMPARE(ws->path(), QStringLiteral("assessments/stats-final/reports"));
        QCOMPARE(ws->searchField()->text(), QString());
    }

    void controlsAreDisabledWhileBusy() {
        auto* ws = showPage(QStringLiteral("assessments/stats-final/reports"));
        QVERIFY(ws && ws->page());
        // A change re-reads the shown page first; held (long enough for a loaded machine to look at
        // every control meanwhile), it keeps the page shown while busy.
        m_academy->setFault({{"kind", "slowHead"}, {"path", kStaffRoot + "assessments/stats-final/reports"},
                             {"delayMs", 3000}});
        // The action returns a task that is awaited only after the busy checks. The academy holds
        // its re-read of the report for 3 s, which keeps the workspace busy for that long.
        auto change = ws->membershipAction(
            Json{{"id", "jose-nunez"}, {"name", "José Núñez"}, {"status", "active"}, {"revision", 1}});
        // Unlike a click, the action shows its dialog before returning, so no wait is needed.
        QVERIFY(ws->session().dialog());
        ws->session().dialog()->confirmButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->session().busy(), kSettle);
        QVERIFY(ws->page());
        QVERIFY(!ws->searchField()->isEnabled());
        // Counts the visible buttons checked. The report has at least these 7: four filters, apply
        // search, next page and assessment details.
        int checked = 0;
        for (auto* b : ws->content()->findChildren<QPushButton*>()) {
            if (!b->isVisibleTo(ws)) continue;
            QVERIFY2(!b->isEnabled(), qPrintable(b->accessibleName()));
            ++checked;
        }
        QVERIFY(checked >= 7);
        // The change completes once the held re-read ends.
        awaitTask(std::move(change));
        QCOMPARE(ws->message(), QStringLiteral("Learner membership updated. Reopen to see confirmed access."));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws, QStringLiteral("Reopen workspace"))));
        // After reopening, the controls are enabled again.
        QVERIFY(ws->searchField()->isEnabled());
        QVERIFY(buttonNamed(ws->content(), QStringLiteral("Next page"))->isEnabled());
    }

    // Report times are shown in local time at UTC+5:30, with any fraction of a second dropped.
    void reportTime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString pm = QLocale().toString(QTime(13, 45), QLocale::ShortFormat);
        // 08:15 UTC plus 5:30 gives 13:45.
        QTest::newRow("utc") << "2027-01-12T08:15:00Z" << QStringLiteral("Jan 12, 2027 · ") + pm;
        // 09:15 at +01:00 is 08:15 UTC, the same moment as the row above.
        QTest::newRow("offset") << "2027-01-12T09:15:00+01:00" << QStringLiteral("Jan 12, 2027 · ") + pm;
        QTest::newRow("fraction") << "2027-01-12T08:15:00.250Z" << QStringLiteral("Jan 12, 2027 · ") + pm;
        // 20:00 UTC plus 5:30 passes midnight, giving 01:30 on the next day.
        QTest::newRow("next day") << "2027-01-31T20:00:00Z"
                                  << QStringLiteral("Feb 1, 2027 · ") + QLocale().toString(QTime(1, 30), QLocale::ShortFormat);
        QTest::newRow("words") << "sometime last week" << "Unavailable";
        QTest::newRow("empty") << "" << "Unavailable";
        // Month 13 cannot be read, so the time shows as Unavailable.
        QTest::newRow("bad month") << "2027-13-01T00:00:00Z" << "Unavailable";
    }
    void reportTime() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(StaffPages::reportTime(text), shown);
    }

    // ---- access changes from the pages

    void publishADraftAssessment() {
        auto* ws = showPage(QStringLiteral("assessments/regression-quiz"));
        QVERIFY(ws && ws->page());
        // Requests from loading are cleared, so posts() counts only this change.
        m_academy->clearRequests();
        buttonNamed(ws->content(), QStringLiteral("Publish assessment"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->session().dialog(), kSettle);
        QCOMPARE(ws->session().dialog()->windowTitle(), QStringLiteral("Publish assessment?"));
        confirmAndReopen(ws, QStringLiteral("Publication updated. Reopen to see the confirmed status."));
        // A single POST to the assessment's own route.
        QCOMPARE(posts(QStringLiteral("assessments/regression-quiz")), 1);
        QVERIFY(labelTexts(ws->content()).contains(QStringLiteral("Status: published")));
        QVERIFY(buttonNamed(ws->content(), QStringLiteral("Move to draft")));
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("Publish assessment")));
    }

    void suspendAndRestoreALearner() {
        auto* ws = showPage(QStringLiteral("learners"));
        QVERIFY(ws && ws->page());
        // Every row has the same two names, so the learner's button is picked by its accessible
        // description, which holds the learner's name.
        auto suspendButtonOf = [ws](const QString& name) -> QPushButton* {
            for (auto* b : ws->content()->findChildren<QPushButton*>())
                if (b->accessibleDescription() == name &&
                    (b->accessibleName() == QStringLiteral("Suspend learner") ||
                     b->accessibleName() == QStringLiteral("Restore learner")))
                    return b;
            return nullptr;
        };
        const QString name = QString::fromUtf8("José Núñez");
        QCOMPARE(suspendButtonOf(name)->accessibleName(), QStringLiteral("Suspend learner"));
        suspendButtonOf(name)->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->session().dialog(), kSettle);
        QCOMPARE(ws->session().dialog()->windowTitle(), QStringLiteral("Suspend learner access?"));
        confirmAndReopen(ws, QStringLiteral("Learner membership updated. Reopen to see confirmed access."));
        // A single POST to the learner's membership route.
        QCOMPARE(posts(QStringLiteral("learners/jose-nunez/membership")), 1);
        QCOMPARE(suspendButtonOf(name)->accessibleName(), QStringLiteral("Restore learner"));
        // The same control, now offering restore, reverses the change.
        suspendButtonOf(name)->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->session().dialog(), kSettle);
        QCOMPARE(ws->session().dialog()->windowTitle(), QStringLiteral("Restore learner access?"));
        confirmAndReopen(ws, QStringLiteral("Learner membership updated. Reopen to see confirmed access."));
        QCOMPARE(suspendButtonOf(name)->accessibleName(), QStringLiteral("Suspend learner"));
    }

    void assignACourseToABatch() {
        auto* ws = showPage(QStringLiteral("batches/batch-evening/courses"));
        QVERIFY(ws && ws->page());
        // The date control carries the same description, so it is skipped to reach the assign or
        // remove control.
        auto buttonFor = [ws](const QString& title) -> QPushButton* {
            for (auto* b : ws->content()->findChildren<QPushButton*>())
                if (b->accessibleDescription() == title && b->accessibleName() != QStringLiteral("Edit access end date"))
                    return b;
            return nullptr;
        };
        QCOMPARE(buttonFor(QStringLiteral("Statistics Foundations"))->accessibleName(), QStringLiteral("Assign to batch"));
        buttonFor(QStringLiteral("Statistics Foundations"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->session().dialog(), kSettle);
        // The dialog's first line names the course and the batch.
        QVERIFY(ws->session().dialog()->textLabel()->text().startsWith(
            QStringLiteral("Statistics Foundations · Evening learners\n")));
        confirmAndReopen(ws, QStringLiteral("Batch assignment updated. Reopen to see confirmed access."));
        // One POST to the batch's course route.
        QCOMPARE(posts(QStringLiteral("batches/batch-evening/courses")), 1);
        QCOMPARE(buttonFor(QStringLiteral("Statistics Foundations"))->accessibleName(),
                 QStringLiteral("Remove batch assignment"));
        QVERIFY(labelTexts(ws->content()).contains(QStringLiteral("published · Assigned to batch")));
    }

    void learningAccessMenuOpensEachKind() {
        auto* ws = showPage(QStringLiteral("learners"));
        QVERIFY(ws && ws->page());
        QPushButton* access = nullptr;
        // Each learner row has its own "Learning access" button; the one whose description holds
        // the learner's name is picked.
        for (auto* b : buttonsNamed(ws->content(), QStringLiteral("Learning access")))
            if (b->accessibleDescription() == QStringLiteral("Lena Ortiz")) access = b;
        QVERIFY(access && access->menu());
        const auto actions = access->menu()->actions();
        // Two kinds, courses first. The second action leads to the learner's assessments.
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Courses"));
        actions[1]->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && ws->page(), kSettle);
        QCOMPARE(ws->path(), QStringLiteral("learners/lena-ortiz/assessments"));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("Courses"))));
        QCOMPARE(ws->path(), QStringLiteral("learners/lena-ortiz"));
        QVERIFY(clickAndSettle(ws, buttonNamed(ws->content(), QStringLiteral("All learners"))));
        QCOMPARE(ws->path(), QStringLiteral("learners"));
    }

    // Every control accepts Tab focus, and Space on a focused button opens its editor.
    void keyboardReachesThePageControls() {
        auto* ws = showPage(QStringLiteral("branding"));
        QVERIFY(ws && ws->page());
        m_navigator->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_navigator.get()));
        for (auto* b : ws->content()->findChildren<QPushButton*>())
            QVERIFY2(b->focusPolicy() & Qt::TabFocus, qPrintable(b->accessibleName()));
        QPushButton* colour = buttonNamed(ws->content(), QStringLiteral("Edit primary colour"));
        colour->setFocus();
        QCOMPARE(QApplication::focusWidget(), colour);
        // Space activates the focused button, as a click would, so the editor records its target.
        QTest::keyClick(colour, Qt::Key_Space);
        QCOMPARE(m_editorTargets, QStringList{QStringLiteral("branding/primaryColor")});
    }
};

// QTEST_MAIN builds the QApplication that widgets need and runs every private slot as a test case.
QTEST_MAIN(StaffPagesTest)
#include "test_staff_pages.moc"
