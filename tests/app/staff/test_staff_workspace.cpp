// The staff workspace against the dev academy, with FakeHost confirming protection and sealing.
#include "app/content/native_document_view.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/navigator.h"
#include "app/kit/screen_work.h"
#include "app/kit/watermarked_lesson.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/recovery/draft_flush_guard.h"
#include "app/service/native_api.h"
#include "app/staff/staff_json.h"
#include "app/staff/staff_workspace.h"
#include "app_harness.h"
#include "await_task.h"
#include "host/draft_format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::app::staff;
using namespace corvalix::testing;

namespace {

constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds
// Academy slug passed to every StaffWorkspace; the same name appears literally in the fault paths
// and in the submission-change route used by changeSubmission.
constexpr auto kHarbor = "harbor-academy";
// Submission ids used as review paths: kRich has the two files kPdf and kPng, kPlain awaits review
// with no stored draft, and kReviewed is already reviewed with a score of 92.
constexpr auto kRich = "3f2b6c1e-8d4a-4c1f-9e2b-7a5d0c4e1b90";
constexpr auto kPlain = "4a3c7d2f-9e5b-4d20-8f3c-8b6e1d5f2ca1";
constexpr auto kReviewed = "5b4d8e30-af6c-4e31-9a4d-9c7f2e6a3db2";
constexpr auto kPdf = "a1c4e2f0-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr auto kPng = "b2d5f3a1-6c7e-4f80-9b0c-1d2e3f4a5b6c";

// Builds a review path from a submission id, so review("x") gives "reviews/x"; the tests pass it
// to open() and use it as a suffix for postsTo.
QString review(const char* id) { return QStringLiteral("reviews/") + QLatin1String(id); }

// Collects the accessible names, not the visible captions, of the buttons under root that would
// show if root were shown, so hidden controls never count as offered.
QStringList buttonTexts(QWidget* root) {
    QStringList texts;
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->isVisibleTo(root)) texts << b->accessibleName();
    return texts;
}

// Returns the first shown button whose accessible name matches, or nullptr; hidden buttons are
// skipped, so a test can check that an action is no longer offered.
QPushButton* buttonNamed(QWidget* root, const QString& name) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->isVisibleTo(root) && b->accessibleName() == name) return b;
    return nullptr;
}

}  // namespace

// Each case builds a fresh academy, harness, signed-in api and temporary folder in init() and
// tears them down in cleanup(); screens are built through make() so cleanup() can delete them.
class StaffWorkspaceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Test harness around the academy: it chooses the signed-in account, builds the api, and
    // exposes the FakeHost that the tests steer for protection and sealing.
    std::unique_ptr<AppHarness> m_harness;
    // Rebuilt on each signIn(), so a case that signs in as another account drops the api that
    // init() made.
    std::unique_ptr<NativeApi> m_api;
    // Folder handed to ScreenWork for its local state; it is removed last in cleanup(), after the
    // screens and their work are gone.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Guarded pointers, so a screen deleted by a test or owned by a navigator turns null here and
    // cleanup() deletes nothing twice.
    std::vector<QPointer<StaffWorkspace>> m_screens;

    // Account is set before the api is made, because makeApi() builds the api for whichever
    // account the harness holds at that moment.
    void signIn(const QString& account) {
        m_harness->setAccount(account);
        m_api = m_harness->makeApi();
        awaitTask(m_api->signIn());
    }

    // Builds and shows a workspace for accountId with test defaults, then lets tune overwrite any
    // option; the screen is recorded for cleanup().
    StaffWorkspace* make(const QString& accountId, std::function<void(StaffWorkspace::Options&)> tune = {}) {
        StaffWorkspace::Options options;
        // Each screen gets its own ScreenWork in the test folder, sharing the harness messenger
        // with the api.
        options.work = ScreenWork::create(m_harness->messenger(), m_dir->path());
        options.session.refreshInterval = std::chrono::hours(1);  // the tests refresh themselves
        // Limits only a hang reaches, unless a test tunes its own: a loaded machine answers slowly.
        options.session.fetchLimit = std::chrono::seconds(60);
        options.session.writeLimit = std::chrono::seconds(60);
        // Runs after the defaults, so a test such as captureAndWatermarkChecks can shorten
        // fetchLimit for a single row.
        if (tune) tune(options);
        auto* ws = new StaffWorkspace(*m_api, QString::fromLatin1(kHarbor), accountId, std::move(options));
        m_screens.emplace_back(ws);
        // A fixed size gives every case the same layout, so which buttons count as shown does not
        // depend on the default window size.
        ws->resize(1000, 900);
        // Showing the screen starts its first load; homeByRole waits for a page without calling
        // open().
        ws->show();
        return ws;
    }

    // A workspace counts as settled only when neither a load nor a refresh is running; tests wait
    // on this before they inspect it or act on it.
    static bool settled(StaffWorkspace* ws) { return !ws->session().busy() && !ws->session().refreshing(); }

    void openAndWait(StaffWorkspace* ws, const QString& path) {
        // Waits for the load that make() started, so this open() does not overlap it.
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws), kSettle);
        awaitTask(ws->open(path));
        // When no page appears, the workspace message is printed with the failure.
        QVERIFY2(ws->page(), qPrintable(ws->message()));
    }

    // Counts POST requests whose target ends with suffix; postsTo(review(kPlain)) counts review
    // submissions while ignoring the change route, which ends in "/submissions/<id>".
    int postsTo(const QString& suffix) const {
        int n = 0;
        for (const auto& [method, target] : m_academy->requests())
            if (method == "POST" && QString::fromLatin1(target).endsWith(suffix)) ++n;
        return n;
    }
    // Counts GET requests whose target contains fragment; refreshTable uses "/files/" to prove
    // that a refresh did not fetch the open file again.
    int getsOf(const QString& fragment) const {
        int n = 0;
        for (const auto& [method, target] : m_academy->requests())
            if (method == "GET" && QString::fromLatin1(target).contains(fragment)) ++n;
        return n;
    }

    // Changes a submission directly in the academy, outside the workspace, to mimic someone else's
    // edit; the JSON keys used are status, revision, lessonRevision and dropFile, and the academy
    // must answer 200.
    void changeSubmission(const char* id, const QJsonObject& change) {
        const auto response = m_academy->send(
            "POST", QByteArray("/_academy/staff/harbor-academy/submissions/") + id,
            QJsonDocument(change).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
        QCOMPARE(response.status, 200);
    }

    // The review page with typed score and feedback, every draft write landed.
    StaffWorkspace* typedReview(const char* id, const QString& score, const QString& feedback) {
        // Always opens the review as the owner account that init() signed in.
        auto* ws = make(QStringLiteral("grace-whitfield"));
        // QVERIFY-style macros expand to a bare return, which compiles only in a void function, so
        // the call is wrapped in a void lambda inside this pointer-returning helper.
        [&] { openAndWait(ws, review(id)); }();
        QTest::keyClicks(ws->scoreField(), score);
        // Focus moves to feedback before typing so refreshTable can later check that a refresh
        // leaves the focus where it was.
        ws->feedbackField()->setFocus();
        QTest::keyClicks(ws->feedbackField(), feedback);
        // Waits until every draft write has landed, so the caller starts with a sealed record; a
        // timeout returns nullptr.
        if (!QTest::qWaitFor([ws] { return !ws->drafts().anyUnsaved(); }, kSettle)) return nullptr;
        return ws;
    }

private slots:
    // Every case takes a fresh academy: the next one starts while this one is in use.
    void initTestCase() { DevAcademy::keepSpare(true); }
    // Some cases leave the app Inactive or Paused, so each case starts Resumed.
    void init() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_academy = std::make_unique<DevAcademy>();
        // The harness begins as the owner account; signIn below also records that account and
        // builds the api.
        m_harness = std::make_unique<AppHarness>(*m_academy, QStringLiteral("Grace Whitfield"));
        m_dir = std::make_unique<QTemporaryDir>();
        signIn(QStringLiteral("Grace Whitfield"));
    }
    // Teardown order: screens first, one event-loop turn, then the api, harness and academy, and
    // the folder last.
    void cleanup() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        // A screen that is already gone gives a null data(), and deleting null does nothing.
        for (auto& ws : m_screens) delete ws.data();
        m_screens.clear();
        // Let retired work release its locks before the folder goes.
        QTest::qWait(0);
        m_api.reset();
        m_harness.reset();
        m_academy.reset();
        m_dir.reset();
    }

    // Section lists are compared in order: the owner sees eleven cards and the instructor four, in
    // the order the workspace lays them out.
    void homeByRole_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QStringList>("sections");
        QTest::newRow("owner") << "Grace Whitfield" << "grace-whitfield"
                               << QStringList{"Assignment reviews",       "Invitations and import",
                                              "Self-enrolment policies",  "Academy access",
                                              "Joining requests",         "Course progress reports",
                                              "Academy branding",         "Assessment administration",
                                              "Batch rosters",            "Learners and enrolments",
                                              "Academy team"};
        QTest::newRow("instructor") << "Ravi Menon" << "ravi-menon"
                                    << QStringList{"Assignment reviews", "Course progress reports",
                                                   "Assessment administration", "Batch rosters"};
    }
    void homeByRole() {
        QFETCH(QString, account);
        QFETCH(QString, accountId);
        QFETCH(QStringList, sections);
        // Replaces the owner sign-in that init() made with the row's account before the screen is
        // built.
        signIn(account);
        auto* ws = make(accountId);
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        QCOMPARE(ws->phase(), StaffSession::Phase::Shown);
        QCOMPARE(ws->path(), QString());
        QStringList shown;
        // Unlike buttonTexts, this takes every button under content with no visibility check, so
        // the comparison also asserts that no hidden extra buttons exist.
        for (auto* b : ws->content()->findChildren<QPushButton*>()) shown << b->accessibleName();
        QCOMPARE(shown, sections);
        QVERIFY(ws->watermark());
        // The watermark drawn over the screen must carry the identifier that the page itself
        // reports.
        QCOMPARE(ws->watermark()->identifier(), textOf(*ws->page(), "watermarkId"));
        // A section card opens its path.
        buttonNamed(ws->content(), QStringLiteral("Assignment reviews"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        // The card opens its own path; the home page itself has an empty path, as checked above.
        QCOMPARE(ws->path(), QStringLiteral("reviews"));
    }

    // An account with no staff access gets a Locked phase, a fixed message and only a way to
    // reopen, and no page at all.
    void roleWithoutStaffAccess() {
        signIn(QStringLiteral("Lena Ortiz"));
        auto* ws = make(QStringLiteral("lena-ortiz"));
        // Waits for both conditions, since the lock message arrives with the end of the load
        // rather than at once.
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && !ws->message().isEmpty(), kSettle);
        QCOMPARE(ws->message(), QStringLiteral("Academy staff access is required for this workspace."));
        QCOMPARE(ws->phase(), StaffSession::Phase::Locked);
        QVERIFY(buttonNamed(ws, QStringLiteral("Reopen workspace")));
    }

    // The dev academy lists 52 reviews: 50 on the first page and 2 on the second, and the page
    // offset is carried in the path.
    void reviewListPaging() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, QStringLiteral("reviews"));
        QCOMPARE(listOf(*ws->page(), "items").size(), std::size_t(50));
        QStringList buttons = buttonTexts(ws->content());
        QVERIFY(buttons.contains(QStringLiteral("Next page")));
        // The first page offers no way back.
        QVERIFY(!buttons.contains(QStringLiteral("Previous page")));
        QVERIFY(buttons.contains(QStringLiteral("Lena Ortiz · Project: a survey analysis, Statistics Foundations · "
                                                "Revision 2 · submitted")));
        buttonNamed(ws->content(), QStringLiteral("Next page"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        QCOMPARE(ws->path(), QStringLiteral("reviews?offset=50"));
        QCOMPARE(listOf(*ws->page(), "items").size(), std::size_t(2));
        buttons = buttonTexts(ws->content());
        // The last page offers no way forward: 50 plus 2 reaches the end of the list.
        QVERIFY(!buttons.contains(QStringLiteral("Next page")));
        buttonNamed(ws->content(), QStringLiteral("Previous page"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        // Going back writes the offset out as 0 instead of dropping it.
        QCOMPARE(ws->path(), QStringLiteral("reviews?offset=0"));
    }

    // Each row breaks a different path rule (leading slash, parent step, empty segment, fragment,
    // space, non-ASCII letter); all must be refused with no request sent.
    void unsafePathsAreRefusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("absolute") << "/api/native/me";
        QTest::newRow("parent") << "reviews/../../../me";
        QTest::newRow("double slash") << "reviews//x";
        QTest::newRow("fragment") << "reviews#x";
        QTest::newRow("whitespace") << "reviews x";
        QTest::newRow("non-ascii") << QString::fromUtf8("r\u00e9views");
    }
    void unsafePathsAreRefusedBeforeAnyRequest() {
        QFETCH(QString, path);
        auto* ws = make(QStringLiteral("grace-whitfield"));
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        // Clears the requests of the first load so that only traffic caused by the bad path could
        // be seen.
        m_academy->clearRequests();
        awaitTask(ws->open(path));
        QCOMPARE(ws->message(), QString::fromLatin1(StaffSession::kGeneric));
        QVERIFY(m_academy->requests().isEmpty());
        // A refused path only shows the generic text; the sign-in is kept.
        QVERIFY(m_api->signedIn());
    }

    void reviewPageShowsItsParts() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, review(kRich));
        const QStringList buttons = buttonTexts(ws->content());
        QVERIFY(buttons.contains(QStringLiteral("survey-report.pdf")));
        QVERIFY(buttons.contains(QStringLiteral("cycling-chart.png")));
        QVERIFY(buttons.contains(QStringLiteral("Save review")));
        // The learner's text, markup included, is shown as it was written.
        bool found = false;
        // Every label must be plain text, so the learner's "<b>Note:</b>" is shown literally
        // rather than drawn bold; found proves such a label exists.
        for (auto* label : ws->content()->findChildren<QLabel*>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            found = found || label->text().contains(QStringLiteral("<b>Note:</b>"));
        }
        QVERIFY(found);
        // The review has a draft scope for local writes but no stored draft to offer, since
        // nothing has been typed for it yet.
        QVERIFY(ws->draftScope());
        QVERIFY(!ws->reviewDraft());
    }

    // Rows give a score above 100, a negative score, a fractional score or an empty score, or
    // feedback that trims to a single character; each must be refused locally.
    void reviewValidationSendsNothing_data() {
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("101") << "101" << "ok";
        QTest::newRow("-1") << "-1" << "ok";
        QTest::newRow("7.5") << "7.5" << "ok";
        QTest::newRow("one character") << "80" << " a ";
        QTest::newRow("empty score") << "" << "Good";
    }
    void reviewValidationSendsNothing() {
        QFETCH(QString, score);
        QFETCH(QString, feedback);
        auto* ws = typedReview(kPlain, score, feedback);
        m_academy->clearRequests();
        // submit() refuses before any request, and the page stays open rather than locking.
        awaitTask(ws->submit());
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kValidationText));
        QVERIFY(ws->page());  // not locked
        QVERIFY(m_academy->requests().isEmpty());
    }

    void submitSendsTheReview() {
        // The feedback has leading and trailing spaces so the stored value can be checked as
        // trimmed.
        auto* ws = typedReview(kPlain, QStringLiteral("87"), QStringLiteral("  Careful work.  "));
        // Waits until the draft is sealed on the device before submitting, so the unsaved-draft
        // refusal seen in refusedSealLocksAndHoldsTheScreen cannot apply.
        QTRY_COMPARE_WITH_TIMEOUT(ws->reviewStatus(), QString::fromLatin1(StaffWorkspace::kSavedText), kSettle);
        m_academy->clearRequests();
        // Uses the button a reviewer would press rather than calling submit() directly.
        ws->actionButton()->click();
        // A successful submit closes the page, so the wait is for no page and a settled session.
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && !ws->page(), kSettle);
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kReviewSavedText));
        QCOMPARE(postsTo(review(kPlain)), 1);
        // The academy recorded exactly what was sent: a whole number and the trimmed text.
        awaitTask(ws->open(review(kPlain)));
        QVERIFY(ws->page());
        // The score is compared as the JSON number 87, which proves the typed "87" was sent as a
        // whole number and not as text.
        QVERIFY(valueOf(*ws->page(), "scorePercent") == Json(87));
        QCOMPARE(textOf(*ws->page(), "feedback"), QStringLiteral("Careful work."));
        // Once reviewed, the action button reads Reviewed and can no longer be pressed.
        QCOMPARE(ws->actionButton()->text(), QStringLiteral("Reviewed"));
        QVERIFY(!ws->actionButton()->isEnabled());
    }

    // The submission changes after typing: a new lesson revision or a status other than awaiting
    // must each stop submit() with its own text.
    void submitRechecks_data() {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<QString>("text");
        QTest::newRow("instructions changed") << QByteArray(R"({"lessonRevision":"rev-2"})")
                                              << StaffWorkspace::kInstructionsChangedText;
        QTest::newRow("no longer awaiting") << QByteArray(R"({"status":"reviewed"})")
                                            << StaffWorkspace::kNotAwaitingText;
    }
    void submitRechecks() {
        QFETCH(QByteArray, change);
        QFETCH(QString, text);
        auto* ws = typedReview(kPlain, QStringLiteral("70"), QStringLiteral("Solid"));
        changeSubmission(kPlain, QJsonDocument::fromJson(change).object());
        // Requests are cleared after the change so the count below covers only what submit() sent.
        m_academy->clearRequests();
        awaitTask(ws->submit());
        QCOMPARE(ws->message(), text);
        // submit() checks the academy's current state first and sends no review when it has moved.
        QCOMPARE(postsTo(review(kPlain)), 0);
    }

    // Rows pair an academy change with whether the refresh must lock the screen: an empty change,
    // a status, revision or lesson revision change, or removal of the opened PDF lock it, while
    // removing the other file does not.
    void refreshTable_data() {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("locks");
        QTest::newRow("nothing") << QByteArray("{}") << false;
        QTest::newRow("status") << QByteArray(R"({"status":"reviewed"})") << true;
        QTest::newRow("revision") << QByteArray(R"({"revision":9})") << true;
        QTest::newRow("lesson revision") << QByteArray(R"({"lessonRevision":"rev-7"})") << true;
        // This file id equals kPdf, the file the test opens, so the open document disappears.
        QTest::newRow("open file gone") << QByteArray(R"({"dropFile":"a1c4e2f0-5b6d-4e7f-8a9b-0c1d2e3f4a5b"})") << true;
        // This id equals kPng, a file on the same review that is not open, so the open view is
        // unaffected.
        QTest::newRow("other file gone") << QByteArray(R"({"dropFile":"b2d5f3a1-6c7e-4f80-9b0c-1d2e3f4a5b6c"})")
                                         << false;
    }
    void refreshTable() {
        QFETCH(QByteArray, change);
        QFETCH(bool, locks);
        // Opening kRich gives the review two files, one of which is then opened in the viewer.
        auto* ws = typedReview(kRich, QStringLiteral("64"), QStringLiteral("Half done"));
        ws->openFile(QString::fromLatin1(kPdf));
        NativeDocumentView* viewer = ws->documentView();
        QVERIFY(viewer);
        // The viewer must finish its load and show an image before the refresh, so a later file
        // GET would be a refetch.
        QTRY_VERIFY_WITH_TIMEOUT(viewer->settled(), kSettle);
        QVERIFY(viewer->hasImage());
        // The GET count is taken after the viewer has loaded; the change POST sent below is not a
        // GET, so it cannot affect this count.
        const int fileReads = getsOf(QStringLiteral("/files/"));
        QLineEdit* score = ws->scoreField();
        QPlainTextEdit* feedback = ws->feedbackField();
        feedback->setFocus();
        auto* watermark = ws->watermark();
        // The watermark's cycle position is taken now so a refresh that rebuilds or restarts the
        // watermark would be caught.
        const int cyclePosition = watermark->positionIndex();
        changeSubmission(kRich, QJsonDocument::fromJson(change).object());
        awaitTask(ws->refresh());
        if (locks) {
            QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kChangedText));
            QVERIFY(!ws->page());
            QVERIFY(!ws->documentView());
            // The inputs keep what was typed for the reopen.
            QCOMPARE(ws->scoreField()->text(), QStringLiteral("64"));
            return;
        }
        QVERIFY(ws->page());
        // A refresh with no relevant change must keep the same input widgets, their text and
        // focus, the same viewer, no new file read, and the same watermark at the same position.
        QCOMPARE(ws->scoreField(), score);
        QCOMPARE(ws->feedbackField(), feedback);
        QCOMPARE(score->text(), QStringLiteral("64"));
        QCOMPARE(feedback->toPlainText(), QStringLiteral("Half done"));
        QVERIFY(feedback->hasFocus());
        QCOMPARE(ws->documentView(), viewer);
        QCOMPARE(getsOf(QStringLiteral("/files/")), fileReads);
        QCOMPARE(ws->watermark(), watermark);
        QCOMPARE(watermark->positionIndex(), cyclePosition);
        QCOMPARE(watermark->identifier(), textOf(*ws->page(), "watermarkId"));
    }

    void switchingFilesGivesANewViewer() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, review(kRich));
        ws->openFile(QString::fromLatin1(kPdf));
        // A guarded pointer, so deletion of the first viewer can be seen as it turning null.
        QPointer<NativeDocumentView> first = ws->documentView();
        QVERIFY(first);
        ws->openFile(QString::fromLatin1(kPng));
        // Opening another file deletes the old viewer at once, before control returns.
        QVERIFY(!first);
        QVERIFY(ws->documentView());
        // The viewer path ends with the file id and "?native=1".
        QVERIFY(ws->documentView()->path().endsWith(QStringLiteral("/files/") + QLatin1String(kPng) +
                                                    QStringLiteral("?native=1")));
        QTRY_VERIFY_WITH_TIMEOUT(ws->documentView()->settled(), kSettle);
        // On failure, the viewer's error text is printed.
        QVERIFY2(ws->documentView()->hasImage(), qPrintable(ws->documentView()->state().error));
    }

    void twoQuickEditsWriteInOrder() {
        // Seals are held until released, so the second edit arrives while the first is in flight.
        std::vector<std::pair<MethodCall, Reply>> held;
        FakeHost& host = m_harness->host();
        // Replaces the host's sealDraft with one that only stores the call and its reply, so every
        // seal stays pending until release() answers it.
        host.overrideMethod("sealDraft", [&held](const MethodCall& call, const Reply& reply) {
            held.emplace_back(call, reply);
        });
        // Parses the held call's draft arguments and answers with a record sealed under the host
        // recovery key for that scope and data, as the real seal would.
        auto release = [&host](const std::pair<MethodCall, Reply>& one) {
            const host::DraftArgument draft = host::parseDraftArgument(one.first.arguments);
            one.second.success(bytesValue(host::sealRecord(host.recoveryKey(), draft.scope, draft.data)));
        };
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, review(kPlain));
        QTest::keyClicks(ws->scoreField(), QStringLiteral("5"));
        // The first keystroke starts exactly one seal, which is now held open.
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), std::size_t(1), kSettle);
        QCOMPARE(ws->reviewStatus(), QStringLiteral("Saving review on this device…"));
        // A second "5" makes the score "55" while the first write is still in flight.
        QTest::keyClicks(ws->scoreField(), QStringLiteral("5"));
        const auto scope = *ws->draftScope();
        // Each edit raises the draft version: the first keystroke made version 1 and this one
        // version 2.
        QVERIFY(integerOf(*ws->drafts().unsaved(scope), "version") == std::optional<qint64>(2));
        // The second write waits for the first.
        QTest::qWait(0);
        QCOMPARE(held.size(), std::size_t(1));
        release(held[0]);
        // Only after the first seal is answered does the second write begin.
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), std::size_t(2), kSettle);
        // The first write landing leaves the newer edit unsaved, and the status says so.
        QVERIFY(ws->drafts().unsaved(scope));
        QCOMPARE(ws->reviewStatus(), QStringLiteral("Saving review on this device…"));
        release(held[1]);
        QTRY_VERIFY_WITH_TIMEOUT(!ws->drafts().anyUnsaved(), kSettle);
        QTRY_COMPARE_WITH_TIMEOUT(ws->reviewStatus(), QString::fromLatin1(StaffWorkspace::kSavedText), kSettle);
        // Restores the host's own sealing before the reopen below.
        host.clearOverride("sealDraft");
        // The later record is the one stored: a reopen offers it.
        awaitTask(ws->open(review(kPlain)));
        QVERIFY(ws->reviewDraft());
        // The stored record is the later one: score "55" at version 2, not the "5" of version 1.
        QCOMPARE(textOf(objectOf(*ws->reviewDraft(), "answers"), "score"), QStringLiteral("55"));
        QVERIFY(integerOf(*ws->reviewDraft(), "version") == std::optional<qint64>(2));
    }

    // After a draft is stored, a new screen offers it; the two rows check restoring it and
    // starting fresh.
    void restoreAndFreshStart_data() {
        QTest::addColumn<bool>("restore");
        QTest::newRow("restore the draft") << true;
        QTest::newRow("start a fresh review") << false;
    }
    void restoreAndFreshStart() {
        QFETCH(bool, restore);
        // This first screen types and seals a draft; it stays open, holding the review's lock.
        typedReview(kPlain, QStringLiteral("42"), QStringLiteral("Draft text"));
        auto* ws = make(QStringLiteral("grace-whitfield"));
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        // The first screen still holds the item lock: a second window is refused.
        awaitTask(ws->open(review(kPlain)));
        QCOMPARE(ws->message(), QString::fromLatin1(AttemptDraftStore::kAlreadyOpenText));
        // The first screen is the first entry in m_screens; once deleted, its guarded pointer
        // turns null and cleanup() skips it.
        delete m_screens.front().data();
        // The lock goes once the closed screen's work has let it go.
        QTRY_VERIFY_WITH_TIMEOUT((awaitTask(ws->open(review(kPlain))), ws->page().has_value()), kSettle);
        QVERIFY(ws->reviewDraft());
        // While a draft is offered, the inputs and the action button are disabled until the
        // reviewer chooses.
        QVERIFY(!ws->scoreField()->isEnabled());
        QVERIFY(!ws->actionButton()->isEnabled());
        QPushButton* restoreButton = buttonNamed(ws->content(), QStringLiteral("Restore review draft"));
        QPushButton* freshButton = buttonNamed(ws->content(), QStringLiteral("Start a fresh review"));
        QVERIFY(restoreButton && freshButton);
        // The score field starts with the academy's empty answer, not the draft.
        QCOMPARE(ws->scoreField()->text(), QString());
        (restore ? restoreButton : freshButton)->click();
        // Either choice clears the offer and enables the inputs.
        QVERIFY(!ws->reviewDraft());
        QVERIFY(!buttonNamed(ws->content(), QStringLiteral("Restore review draft")));
        QVERIFY(ws->scoreField()->isEnabled());
        QVERIFY(ws->actionButton()->isEnabled());
        if (restore) {
            QCOMPARE(ws->scoreField()->text(), QStringLiteral("42"));
            QCOMPARE(ws->feedbackField()->toPlainText(), QStringLiteral("Draft text"));
            // Restored text counts as a new edit and is sealed again, so the status first says
            // saving and later saved.
            QCOMPARE(ws->reviewStatus(), QStringLiteral("Saving review on this device…"));
            QTRY_VERIFY_WITH_TIMEOUT(!ws->drafts().anyUnsaved(), kSettle);
            QTRY_COMPARE_WITH_TIMEOUT(ws->reviewStatus(), QString::fromLatin1(StaffWorkspace::kSavedText), kSettle);
            return;
        }
        // A fresh start keeps the academy's (empty) answers, writes nothing and leaves the stored
        // draft alone: it is offered again on the next opening.
        QCOMPARE(ws->scoreField()->text(), QString());
        QCOMPARE(ws->feedbackField()->toPlainText(), QString());
        QCOMPARE(ws->reviewStatus(), QString());
        QVERIFY(!ws->drafts().anyUnsaved());
        awaitTask(ws->open(review(kPlain)));
        QVERIFY(ws->reviewDraft());
        QCOMPARE(textOf(objectOf(*ws->reviewDraft(), "answers"), "score"), QStringLiteral("42"));
    }

    void reviewInputsHaveVisibleLabels() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, review(kPlain));
        // Each input needs a label whose buddy is that input, whose text equals the input's
        // accessible name, and whose format is plain text.
        for (QWidget* input : {static_cast<QWidget*>(ws->scoreField()), static_cast<QWidget*>(ws->feedbackField())}) {
            QLabel* label = nullptr;
            for (auto* l : ws->content()->findChildren<QLabel*>())
                if (l->buddy() == input) label = l;
            QVERIFY(label);
            // Waited on rather than checked once, since the label may only become visible after
            // layout.
            QTRY_VERIFY_WITH_TIMEOUT(label->isVisibleTo(ws), kSettle);
            QCOMPARE(label->text(), input->accessibleName());
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    // Builds its Options by hand to add a course editor factory, and gives the screen to a
    // navigator instead of m_screens, so the navigator owns it.
    void closingTheCourseEditorShowsTheWorkspaceAgain() {
        Navigator navigator;
        navigator.setRoot(new QWidget);
        QPointer<QWidget> editor;
        auto* ws = new StaffWorkspace(*m_api, QString::fromLatin1(kHarbor), QStringLiteral("grace-whitfield"), [&] {
            StaffWorkspace::Options options;
            options.work = ScreenWork::create(m_harness->messenger(), m_dir->path());
            options.session.refreshInterval = std::chrono::hours(1);
            // Records the widget it returns, so the test can see that openCourseEditor() used this
            // factory.
            options.courseEditor = [&editor](NativeApi&, const QString&, const QString&) -> QWidget* {
                editor = new QWidget;
                return editor;
            };
            return options;
        }());
        navigator.push(ws);
        navigator.resize(1000, 900);
        navigator.show();
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        // The team page is opened first so the test can check that it comes back after the editor
        // closes.
        awaitTask(ws->open(QStringLiteral("team")));
        QVERIFY(ws->page());
        ws->openCourseEditor();
        QVERIFY(editor);
        // While the editor shows, the workspace drops its page and shows kCourseEditorText
        // instead.
        QVERIFY(!ws->page());
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kCourseEditorText));
        // Popping the editor brings the workspace back, and it reopens its last path by itself.
        navigator.pop();
        // Back on the workspace, the page it showed is open again without pressing anything.
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        QCOMPARE(ws->path(), QStringLiteral("team"));
        QVERIFY(ws->message().isEmpty());
    }

    void readOnlyWhenNotAwaiting() {
        // Typing empty strings types nothing; the helper only opens the review, and the screen is
        // taken from m_screens.
        typedReview(kReviewed, QString(), QString());
        auto* ws = m_screens.back().data();
        QVERIFY(ws->scoreField()->isReadOnly());
        QVERIFY(ws->feedbackField()->isReadOnly());
        // A reviewed submission shows its stored score of 92 in a read-only field and offers no
        // draft.
        QCOMPARE(ws->scoreField()->text(), QStringLiteral("92"));
        QCOMPARE(ws->actionButton()->text(), QStringLiteral("Reviewed"));
        QVERIFY(!ws->actionButton()->isEnabled());
        QVERIFY(!ws->reviewDraft());
    }

    void refusedSealLocksAndHoldsTheScreen() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, review(kPlain));
        // From here on the host refuses every seal, so the next edit cannot be written on the
        // device.
        m_harness->host().setSealFails(true);
        QTest::keyClicks(ws->scoreField(), QStringLiteral("9"));
        QTRY_COMPARE_WITH_TIMEOUT(ws->message(), QString::fromLatin1(StaffWorkspace::kSealFailedText), kSettle);
        // A failed write leaves the record unsaved rather than dropping it.
        QVERIFY(ws->drafts().anyUnsaved());
        // Leaving is refused with its own text.
        QVERIFY(!ws->mayLeave());
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kLeaveText));
        // Quitting is refused while the write has not landed.
        QVERIFY(!awaitTask(DraftFlushGuard::instance().readyToExit(std::chrono::milliseconds(200))));
        // Submitting the reopened review is refused too.
        awaitTask(ws->open(review(kPlain)));
        QVERIFY(ws->page());
        // The record that failed to seal is offered on reopen.
        QVERIFY(ws->reviewDraft());  // the unsaved record is offered
        ws->restoreDraft();
        // Restoring retries the seal, which the host still refuses.
        QTRY_COMPARE_WITH_TIMEOUT(ws->message(), QString::fromLatin1(StaffWorkspace::kSealFailedText), kSettle);
        awaitTask(ws->open(review(kPlain)));
        ws->startFreshReview();
        {
            // Filled in without another draft write, so the failed record is the one still unsaved.
            const QSignalBlocker quiet(ws->feedbackField());
            ws->scoreField()->setText(QStringLiteral("90"));
            ws->feedbackField()->setPlainText(QStringLiteral("Well done"));
        }
        m_academy->clearRequests();
        awaitTask(ws->submit());
        // Submitting is refused while a record is unsaved, and no review is posted.
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kUnsavedSubmitText));
        QCOMPARE(postsTo(review(kPlain)), 0);
        // Sealing is turned back on at the end of the case.
        m_harness->host().setSealFails(false);
    }

    void awayDuringOpenDropsTheAnswer() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        // Holds the academy's answer for the team page 400 ms, leaving time to leave the app while
        // open() is still waiting.
        m_academy->setFault(QJsonObject{{"kind", "slowHead"}, {"path", "/api/native/academies/harbor-academy/staff/team"},
                                        {"delayMs", 400}});
        auto opening = ws->open(QStringLiteral("team"));
        QVERIFY(ws->session().busy());
        // Leaving the app shows kAwayText at once, before the held answer arrives.
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kAwayText));
        awaitTask(std::move(opening));
        // The answer that arrives while the app is away is dropped: no page is shown and the away
        // text stays.
        QVERIFY(!ws->page());
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kAwayText));
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        // After resuming, Reopen workspace loads the path that was being opened when the app left.
        buttonNamed(ws, QStringLiteral("Reopen workspace"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ws->page() && settled(ws), kSettle);
        QCOMPARE(ws->path(), QStringLiteral("team"));
    }

    // Mode 0 has the host refuse screen protection, modes 1 and 2 answer the team page with an
    // unacceptable or missing watermark id, and mode 3 holds the answer past the fetch limit.
    void captureAndWatermarkChecks_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("protection refused") << 0 << StaffSession::kCaptureUnavailable;
        QTest::newRow("version 6 watermark") << 1 << StaffSession::kUnverified;
        QTest::newRow("no watermark") << 2 << StaffSession::kUnverified;
        QTest::newRow("slow answer") << 3 << StaffSession::kGeneric;
    }
    void captureAndWatermarkChecks() {
        QFETCH(int, mode);
        QFETCH(QString, text);
        const QString team = QStringLiteral("/api/native/academies/harbor-academy/staff/team");
        // A refused protection stops the workspace on its first load, so this mode never opens the
        // team page.
        if (mode == 0) m_harness->host().setProtect(FakeHost::Protect::Refused);
        if (mode == 1)
            m_academy->setFault({{"kind", "answer"}, {"path", team}, {"status", 200},
                                 {"json", QJsonObject{{"watermarkId", "1b4e28ba-2fa1-61d2-883f-0016d3cca427"}}}});
        if (mode == 2)
            m_academy->setFault({{"kind", "answer"}, {"path", team}, {"status", 200}, {"json", QJsonObject{{"plan", "x"}}}});
        // The slow answer is held well past the limit, and only that row gets a short limit: a loaded
        // machine may take longer than it to answer the others.
        if (mode == 3) m_academy->setFault({{"kind", "slowHead"}, {"path", team}, {"delayMs", 5000}});
        auto* ws = make(QStringLiteral("grace-whitfield"), [mode](StaffWorkspace::Options& o) {
            // Only mode 3 gets an 800 ms limit against a 5000 ms delay; the other rows keep 60
            // seconds.
            o.session.fetchLimit = mode == 3 ? std::chrono::milliseconds(800) : std::chrono::milliseconds(60000);
        });
        // Mode 0 ends with a message and no page, so the wait accepts either outcome.
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws) && (ws->page() || !ws->message().isEmpty()), kSettle);
        if (mode != 0) awaitTask(ws->open(QStringLiteral("team")));
        QCOMPARE(ws->message(), text);
        QVERIFY(!ws->page());
        // Protection is set back to confirmed at the end of each row.
        m_harness->host().setProtect(FakeHost::Protect::Confirmed);
    }

    // After a batch edit, a question operation returns to its assessment's question list, while a
    // setting returns to the page that was open, here team.
    void editBatchReturnsToTheQuestionList_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reopened");
        QTest::newRow("question operation") << "assessments/a1/questions/q7/operations/delete"
                                            << "assessments/a1/questions";
        QTest::newRow("setting") << "branding/name" << "team";
    }
    void editBatchReturnsToTheQuestionList() {
        QFETCH(QString, target);
        QFETCH(QString, reopened);
        QString editorTarget;
        auto* ws = make(QStringLiteral("grace-whitfield"), [&editorTarget](StaffWorkspace::Options& o) {
            // Records the target the workspace passes to the editor, so the test can check that
            // editBatch() forwarded it unchanged.
            o.batchEditor = [&editorTarget](NativeApi&, const QString&, const QString&, const QString& t) -> QWidget* {
                editorTarget = t;
                return new QWidget;
            };
        });
        Navigator navigator;
        navigator.setRoot(new QWidget);
        QTRY_VERIFY_WITH_TIMEOUT(settled(ws), kSettle);
        m_screens.clear();  // the navigator owns it now
        navigator.push(ws);
        navigator.show();
        openAndWait(ws, QStringLiteral("team"));
        // The returned task finishes only after the editor is popped, when the workspace reopens
        // its page.
        auto editing = ws->editBatch(target);
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kEditorText));
        QCOMPARE(editorTarget, target);
        // Depth 2 is the root plus the workspace; the editor is not counted, which suggests it is
        // shown some other way.
        QCOMPARE(navigator.depth(), 2);
        QVERIFY(navigator.pop());
        awaitTask(std::move(editing));
        QCOMPARE(ws->path(), reopened);
    }

    // --- access changes ---

    void teamChangeConfirmedAndDeclined_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }
    // Cancelling an invitation asks first, with an unwatermarked dialog; confirming posts one team
    // change, while declining posts nothing and keeps the page.
    void teamChangeConfirmedAndDeclined() {
        QFETCH(bool, confirm);
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, QStringLiteral("team"));
        const Json invitation = listOf(*ws->page(), "invitations").at(0);
        m_academy->clearRequests();
        auto change = ws->cancelInvitation(invitation);
        ConfirmDialog* dialog = ws->session().dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Cancel this invitation?"));
        QVERIFY(!dialog->watermarked());
        // dialogOpen() is false for this unwatermarked dialog, while the watermarked dialog in
        // watermarkedConfirmationClosedByLeaving reports true.
        QVERIFY(!ws->session().dialogOpen());
        QCOMPARE(dialog->declineButton()->text(), QStringLiteral("Keep current access"));
        (confirm ? dialog->confirmButton() : dialog->declineButton())->click();
        awaitTask(std::move(change));
        QCOMPARE(postsTo(QStringLiteral("/staff/team")), confirm ? 1 : 0);
        if (confirm) {
            // After the change, the page is not refreshed in place; the reviewer is told to
            // reopen, and the reopened team shows no invitations.
            QCOMPARE(ws->message(), QStringLiteral("Academy access updated. Reopen to see the current team."));
            awaitTask(ws->open(QStringLiteral("team")));
            QVERIFY(listOf(*ws->page(), "invitations").empty());
        } else {
            QVERIFY(ws->page());
        }
    }

    // A lock that comes in while a team confirmation shows leaves the dialog open, but confirming
    // it afterwards sends nothing and the lock text stays.
    void teamConfirmationAfterALockSendsNothing() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, QStringLiteral("team"));
        Json hana;
        for (const Json& p : listOf(*ws->page(), "people"))
            if (textOf(p, "userId") == QLatin1String("hana-sato")) hana = p;
        m_academy->clearRequests();
        auto change = ws->changeInstructorStatus(hana);
        QPointer<ConfirmDialog> dialog = ws->session().dialog();
        // The title proves the dialog matches hana-sato's status: it offers to restore her access.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Restore instructor access?"));
        ws->lock(QStringLiteral("Locked for the test."));
        QVERIFY(dialog);  // a lock does not close the team confirmation
        QVERIFY(dialog->isVisible());
        dialog->confirmButton()->click();
        awaitTask(std::move(change));
        QVERIFY(m_academy->requests().isEmpty());
        QCOMPARE(ws->message(), QStringLiteral("Locked for the test."));
    }

    // A watermarked confirmation is closed when the app pauses, and the pending change then
    // finishes with no request and kAwayText.
    void watermarkedConfirmationClosedByLeaving() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, QStringLiteral("team"));
        m_academy->clearRequests();
        // The name contains markup so the dialog's label can be shown to display it literally.
        auto change = ws->membershipAction(Json{{"id", "lena-ortiz"}, {"name", "Lena <i>Ortiz</i>"},
                                                {"status", "active"}, {"revision", 3}});
        QPointer<ConfirmDialog> dialog = ws->session().dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->watermarked());
        QVERIFY(ws->session().dialogOpen());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Suspend learner access?"));
        QCOMPARE(dialog->textLabel()->textFormat(), Qt::PlainText);
        // The dialog text starts with the name exactly as given, markup included, followed by a
        // newline and the explanation.
        QVERIFY(dialog->textLabel()->text().startsWith(QStringLiteral("Lena <i>Ortiz</i>\nThis affects only")));
        // A second confirmation cannot start while this one shows.
        awaitTask(ws->rosterAction(Json{{"id", "x"}, {"member", true}}));
        QCOMPARE(ws->session().dialog(), dialog.data());
        AppLifecycle::instance()->setState(AppLifecycleState::Paused);
        awaitTask(std::move(change));
        QVERIFY(!ws->session().dialogOpen());
        // The dialog may close after the change finishes, so the wait accepts either deletion or
        // hiding.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), kSettle);
        QVERIFY(m_academy->requests().isEmpty());
        QCOMPARE(ws->message(), QString::fromLatin1(StaffWorkspace::kAwayText));
    }

    // The change is built from a stale copy, so the academy refuses it after the POST, and the
    // workspace shows the academy's own text.
    void refusedChangeShowsTheAcademyText() {
        auto* ws = make(QStringLiteral("grace-whitfield"));
        openAndWait(ws, QStringLiteral("team"));
        Json ravi;
        for (const Json& p : listOf(*ws->page(), "people"))
            if (textOf(p, "userId") == QLatin1String("ravi-menon")) ravi = p;
        // Only the local copy changes; the academy still has Ravi active, so the requested change
        // no longer fits.
        ravi["status"] = "suspended";  // a stale view: the academy has him active
        auto change = ws->changeInstructorStatus(ravi);
        ws->session().dialog()->confirmButton()->click();
        awaitTask(std::move(change));
        QCOMPARE(ws->message(), QStringLiteral("This instructor's access changed. Reopen the team."));
        // Exactly one POST was sent; the refusal came from the academy, not from a local check.
        QCOMPARE(postsTo(QStringLiteral("/staff/team")), 1);
    }
};

// Creates the application and runs every private slot of the class in order, with init() and
// cleanup() around each case and data rows expanded.
QTEST_MAIN(StaffWorkspaceTest)
#include "test_staff_workspace.moc"
