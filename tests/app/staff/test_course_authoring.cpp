// The course editor against the dev academy, with FakeHost confirming protection and sealing: the
// offer rule, restoring across a moved revision, creation after a lost answer, the refresh lock,
// a refused seal, formatting, and the visibility confirmation.
#include "app/content/inline_paragraph.h"
#include "app/content/native_rich_lesson.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/screen_work.h"
#include "app/service/native_api.h"
#include "app/kit/confirm_dialog.h"
#include "app/staff/course_authoring.h"
#include "app/staff/staff_json.h"
#include "app_harness.h"
#include "await_task.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::app::staff;
using namespace corvalix::testing;

namespace {

// Passed as the timeout of the QTRY_ macros, which take milliseconds, so each polled condition
// gets up to sixty seconds before the case fails.
constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds
// The academy slug given to each editor; the request routes built in bump, callAsOther, readCourse
// and the fault paths spell the same slug out literally, so changing it means changing those
// strings too.
constexpr auto kHarbor = "harbor-academy";
// kStory and kLab are course ids, and kNewsworthy, kFrequency and kInterview are lesson ids in
// them, as lessonPath(kStory, kFrequency) and lessonPath(kLab, kInterview) pair them; the cases
// rely on the dev academy already holding these records.
const QString kStory = QStringLiteral("c0010001-5e1d-4c0a-8a11-000000000001");
const QString kLab = QStringLiteral("c0010002-5e1d-4c0a-8a11-000000000002");
const QString kNewsworthy = QStringLiteral("c0030001-5e1d-4c0a-8a11-000000000001");
const QString kFrequency = QStringLiteral("c0030002-5e1d-4c0a-8a11-000000000002");
const QString kInterview = QStringLiteral("c0030007-5e1d-4c0a-8a11-000000000007");

// Builds the editor path of a lesson, for example lessonPath("a", "b") gives "/a/lessons/b", the
// same shape the creationPaths rows accept as valid.
QString lessonPath(const QString& course, const QString& lesson) {
    return QLatin1Char('/') + course + QStringLiteral("/lessons/") + lesson;
}

// Builds the three base answers, then copies every key of extra over them, so an extra key with
// the same name replaces a base one; offerRule passes {"completed": ...} this way before the
// answers are wrapped by DraftChain::record.
Json draft(const QString& title, const QString& text, const QString& revision, Json extra = Json::object()) {
    Json answers = {{"title", title.toStdString()}, {"text", text.toStdString()}, {"revision", revision.toStdString()}};
    for (auto& [key, value] : extra.items()) answers[key] = value;
    return DraftChain::record(1, std::move(answers));
}

}  // namespace

// Each case gets a new academy, harness, API and temporary directory from init, and cleanup tears
// them down in reverse dependency order; editors are created only through make so cleanup can
// delete any that a case leaves open.
class CourseAuthoringTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevAcademy> m_academy;
    // Built on *m_academy, so it must be reset before the academy, which cleanup does.
    std::unique_ptr<AppHarness> m_harness;
    std::unique_ptr<NativeApi> m_api;
    // Its path is the storage location handed to ScreenWork::create, so drafts persist across
    // editors within one case, which close-and-reopen cases depend on, but never across cases.
    std::unique_ptr<QTemporaryDir> m_dir;
    // QPointer entries become null once an editor is deleted (close deletes directly), and
    // deleting a null pointer in cleanup does nothing, so double deletion cannot happen.
    std::vector<QPointer<CourseAuthoring>> m_screens;

    // Every editor signs in as the same staff member against the harbor academy; the one-hour
    // refresh interval keeps automatic refreshes out of a case, so the state at each check comes
    // only from the explicit refresh() calls.
    CourseAuthoring* make() {
        CourseAuthoring::Options options;
        options.work = ScreenWork::create(m_harness->messenger(), m_dir->path());
        options.session.refreshInterval = std::chrono::hours(1);  // the tests refresh themselves
        // Limits only a hang reaches: a loaded machine answers slowly.
        options.session.fetchLimit = std::chrono::seconds(60);
        // Shown and sized before returning, because Qt reports isVisible() as false for widgets of
        // a window that was never shown, and several checks read visibility of buttons and cards.
        options.session.writeLimit = std::chrono::seconds(60);
        auto* editor = new CourseAuthoring(*m_api, QString::fromLatin1(kHarbor), QStringLiteral("grace-whitfield"),
                                           std::move(options));
        m_screens.emplace_back(editor);
        editor->resize(1000, 900);
        editor->show();
        return editor;
    }

    // An editor counts as settled only when its session is neither busy nor refreshing; opening or
    // checking before then could race earlier work.
    static bool settled(CourseAuthoring* editor) {
        return !editor->session().busy() && !editor->session().refreshing();
    }

    // Waits for settled first so open is not issued on top of a running request; a null page
    // afterwards fails the case with the editor's message, which names the lock or error that
    // stopped it.
    void openAndWait(CourseAuthoring* editor, const QString& path) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(editor), kSettle);
        awaitTask(editor->open(path));
        QVERIFY2(editor->page(), qPrintable(editor->message()));
    }

    // Closes the editor and waits until its work releases the draft lock, as leaving the screen does.
    void close(CourseAuthoring* editor) {
        // The work is taken as a shared pointer before the delete so it can still be polled after
        // the editor is gone; waiting until nothing is unsaved first means the draft reaches the
        // store, which the reopen cases need to find it offered.
        const auto work = editor->drafts().work().shared_from_this();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->drafts().anyUnsaved(), kSettle);
        delete editor;
        // Done once either the work has no store or its store has released the lock, so the next
        // editor made on the same directory can take the lock.
        QTRY_VERIFY_WITH_TIMEOUT(!work->store() || !work->store()->holdsLock(), kSettle);
    }

    // Sends a change through the dev academy's own control route for one harbor course, for
    // example {"bump": "revision", "lesson": id}, moving a version under an open editor; anything
    // but 200 fails the case.
    void bump(const QString& course, const QJsonObject& change) {
        const auto response = m_academy->send(
            "POST", QByteArray("/_academy/courses/harbor-academy/") + course.toLatin1(),
            QJsonDocument(change).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
        QCOMPARE(response.status, 200);
    }

    // Counts recorded POSTs whose target ends with suffix, across every request since the academy
    // started unless clearRequests was called, so cases use it either right after setup or after
    // clearing.
    int postsTo(const QString& suffix) const {
        int n = 0;
        for (const auto& [method, target] : m_academy->requests())
            if (method == "POST" && QString::fromLatin1(target).endsWith(suffix)) ++n;
        return n;
    }

    // What a second client does: Ravi moves or renames while this editor shows the course.
    Json callAsOther(const QString& route, Json body) {
        CallOptions options;
        options.method = QStringLiteral("POST");
        options.data = std::move(body);
        return awaitTask(m_api->call(QStringLiteral("/api/native/academies/harbor-academy/staff/courses/") + route,
                                     std::move(options)));
    }
    // Called without options, to read the academy's current state of a course or lesson, such as
    // its structureRevision or a lesson's body and revision.
    Json readCourse(const QString& route) {
        return awaitTask(m_api->call(QStringLiteral("/api/native/academies/harbor-academy/staff/courses/") + route));
    }

    // The lesson cards of a course page, top to bottom.
    static QStringList lessonOrder(CourseAuthoring* editor) {
        QStringList order;
        for (auto* b : editor->content()->findChildren<QPushButton*>())
            if (b->property("variant").toString() == QLatin1String("card")) order << b->accessibleName();
        return order;
    }

    // Opening the empty path shows the course list; if that open fails, the QVERIFY inside
    // openAndWait returns only from the helper, and a null page then yields -1 so the caller's
    // comparison fails.
    int courseCount(CourseAuthoring* editor) {
        openAndWait(editor, QString());
        return editor->page() ? static_cast<int>(listOf(*editor->page(), "items").size()) : -1;
    }

private slots:
    // Every case takes a fresh academy: the next one starts while this one is in use.
    void initTestCase() { DevAcademy::keepSpare(true); }
    // The lifecycle is set back to Resumed because the visibility case leaves it Inactive; the
    // account is set before makeApi so the API signs in as that person.
    void init() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_academy = std::make_unique<DevAcademy>();
        m_harness = std::make_unique<AppHarness>(*m_academy, QStringLiteral("Grace Whitfield"));
        m_dir = std::make_unique<QTemporaryDir>();
        m_harness->setAccount(QStringLiteral("Grace Whitfield"));
        m_api = m_harness->makeApi();
        awaitTask(m_api->signIn());
    }
    // Seal failure is switched off because the refused-seal case turns it on; editors hold a
    // reference to *m_api, so they are deleted before it, and qWait(0) lets pending events run
    // before the remaining objects go.
    void cleanup() {
        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        m_harness->host().setSealFails(false);
        for (auto& editor : m_screens) delete editor.data();
        m_screens.clear();
        QTest::qWait(0);
        m_api.reset();
        m_harness.reset();
        m_academy.reset();
        m_dir.reset();
    }

    // Rows give a page's editability, which drafts exist (a bit mask tested with source & 1 and
    // source & 2), whether the draft is marked completed, whether it equals the shown inputs, and
    // which draft offerFor must return.
    void offerRule_data() {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<int>("source");  // 0 none, 1 stored only, 2 unsaved only, 3 both
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("equal");
        QTest::addColumn<int>("offered");  // 0 none, 1 the stored one, 2 the unsaved one
        QTest::newRow("no draft") << true << 0 << false << false << 0;
        QTest::newRow("stored draft") << true << 1 << false << false << 1;
        QTest::newRow("unsaved before stored") << true << 3 << false << false << 2;
        QTest::newRow("not editable") << false << 3 << false << false << 0;
        QTest::newRow("completed and stored") << true << 1 << true << false << 0;
        QTest::newRow("completed and still unsaved") << true << 2 << true << false << 2;
        QTest::newRow("equal to the inputs") << true << 3 << false << true << 0;
    }
    // Drafts are titled "Edited" and the unsaved one "Edited!", so both differ from the shown
    // "Shown" and from each other; in the equal row the unsaved draft is rebuilt as
    // "Shown"/"Body", exactly the inputs passed, and nothing may be offered.
    void offerRule() {
        QFETCH(bool, editable);
        QFETCH(int, source);
        QFETCH(bool, completed);
        QFETCH(bool, equal);
        QFETCH(int, offered);
        const Json page = {{"kind", "lesson"}, {"editable", editable}, {"title", "Shown"}, {"body", "Body"}};
        const QString title = equal ? QStringLiteral("Shown") : QStringLiteral("Edited");
        const Json extra = {{"completed", completed}};
        std::optional<Json> stored, unsaved;
        // For example "unsaved before stored" sets source 3: both drafts exist and the unsaved one
        // must win; "completed and still unsaved" expects the unsaved draft even though it is
        // completed, while a completed stored draft alone is offered nothing.
        if (source & 1) stored = draft(title, QStringLiteral("Body"), QStringLiteral("rev-1"), extra);
        if (source & 2)
            unsaved = draft(title + QStringLiteral("!"), QStringLiteral("Body"), QStringLiteral("rev-1"), extra);
        if (equal && unsaved) unsaved = draft(title, QStringLiteral("Body"), QStringLiteral("rev-1"), extra);
        const auto result =
            CourseAuthoring::offerFor(page, unsaved, stored, QStringLiteral("Shown"), QStringLiteral("Body"));
        QCOMPARE(result.has_value(), offered != 0);
        if (offered == 1) QVERIFY(*result == *stored);
        if (offered == 2) QVERIFY(*result == *unsaved);
    }

    // Worked rows: bolding "abcd" at 2..2 inserts "****" and puts the cursor at 4, between the
    // markers; the heading over 1..13 prefixes all three lines, adding 9 characters to 13 for a
    // cursor of 22; -1/-1 on "x\ny" bullets the last line and ends at 5.
    void formatting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("cursor");
        QTest::newRow("bold, empty selection mid-text") << "abcd" << 2 << 2 << "bold"
                                                        << "ab****cd" << 4;
        QTest::newRow("bold around a word") << "a word" << 2 << 6 << "bold"
                                            << "a **word**" << 8;
        QTest::newRow("heading over three lines from mid-line") << "one\ntwo\nthree" << 1 << 13 << "heading"
                                                                << "## one\n## two\n## three" << 22;
        QTest::newRow("bullet with no selection") << "x\ny" << -1 << -1 << "bullet"
                                                  << "x\n- y" << 5;
        QTest::newRow("heading at the very start") << "" << 0 << 0 << "heading"
                                                   << "## " << 3;
    }
    // Bold wraps the selection with "**" on both sides; heading and bullet work per line with
    // their own prefix and no suffix, mirroring how the editor's toolbar calls format.
    void formatting() {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, step);
        QFETCH(QString, result);
        QFETCH(int, cursor);
        const bool line = step != QLatin1String("bold");
        const QString prefix = step == QLatin1String("bold")      ? QStringLiteral("**")
                               : step == QLatin1String("heading") ? QStringLiteral("## ")
                                                                  : QStringLiteral("- ");
        const auto done =
            CourseAuthoring::format(text, start, end, prefix, line, line ? QString() : QStringLiteral("**"));
        QVERIFY(done);
        QCOMPARE(done->text, result);
        QCOMPARE(done->cursor, cursor);
    }

    // The text is three characters under the limit: bold would add four ("**" twice) and is
    // refused, while a heading adds exactly three and reaches the limit, so it is accepted.
    void formattingPastTheLimitChangesNothing() {
        const QString full(CourseAuthoring::kBodyLimit - 3, QLatin1Char('x'));
        QVERIFY(!CourseAuthoring::format(full, 0, 0, QStringLiteral("**"), false, QStringLiteral("**")));
        QVERIFY(CourseAuthoring::format(full, 0, 0, QStringLiteral("## "), true, QString()));

        // On the screen: the text and the draft stay as they were.
        auto* editor = make();
        openAndWait(editor, lessonPath(kStory, kFrequency));
        editor->bodyField()->setPlainText(full);
        // Waits for the draft of the full text to be stored so the seal count read next is stable,
        // then checks that a refused format neither edits the field nor seals again.
        QTRY_VERIFY_WITH_TIMEOUT(!editor->drafts().anyUnsaved(), kSettle);
        const int seals = m_harness->host().count(QStringLiteral("sealDraft"));
        editor->formatBody(QStringLiteral("**"), false, QStringLiteral("**"));
        QCOMPARE(editor->bodyField()->toPlainText(), full);
        QCOMPARE(m_harness->host().count(QStringLiteral("sealDraft")), seals);
    }

    // Lowercase course ids and a course-then-lesson path are accepted; capitals, dot segments,
    // section paths and the empty path are refused.
    void creationPaths_data() {
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("valid");
        QTest::newRow("course") << "/c0010001-5e1d-4c0a-8a11-000000000001" << true;
        QTest::newRow("lesson") << "/c001/lessons/c003" << true;
        QTest::newRow("capitals") << "/Course-1" << false;
        QTest::newRow("dot segments") << "/a/../b" << false;
        QTest::newRow("section path") << "/c001/sections/c002" << false;
        QTest::newRow("empty") << "" << false;
    }
    void creationPaths() {
        QFETCH(QString, open);
        QFETCH(bool, valid);
        QCOMPARE(CourseAuthoring::validCreationPath(open), valid);
    }

    // A one-letter title is refused on a course page with kTitleText, padded with spaces, but
    // saves normally on a lesson page.
    void titleRules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("one-letter course") << QLatin1Char('/') + kStory << " A " << CourseAuthoring::kTitleText;
        QTest::newRow("one-letter lesson")
            << lessonPath(kStory, kFrequency) << "A" << CourseAuthoring::kSavedResultText;
    }
    void titleRules() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto* editor = make();
        openAndWait(editor, path);
        editor->titleField()->setText(title);
        awaitTask(editor->save());
        QCOMPARE(editor->message(), message);
    }

    // QLineEdit::setMaxLength cuts text longer than the new limit, so walking through a course
    // page (limit 120) and back to the lesson (limit 160) must not leave the 150-character title
    // shortened; 12 plus 138 characters make the 150.
    void longLessonTitleSurvivesCourseToLesson() {
        // 150 characters: over a course title's limit, within a lesson's.
        const QString title = QStringLiteral("Frequencies ") + QString(138, QLatin1Char('f'));
        QCOMPARE(title.size(), 150);
        const QString lesson = lessonPath(kStory, kFrequency);
        auto* editor = make();
        openAndWait(editor, lesson);
        editor->titleField()->setText(title);
        QCOMPARE(editor->titleField()->text(), title);
        awaitTask(editor->save());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kSavedResultText));

        // The course page first, as a person walks there, then the lesson from its list.
        openAndWait(editor, QLatin1Char('/') + kStory);
        QCOMPARE(editor->titleField()->maxLength(), 120);
        openAndWait(editor, lesson);
        QCOMPARE(editor->titleField()->maxLength(), 160);
        QCOMPARE(editor->titleField()->text(), title);
        // No draft is offered because the title just saved matches what the academy now returns.
        QVERIFY(!editor->offeredDraft());

        // Saving what is shown keeps the whole title at the academy.
        editor->bodyField()->setPlainText(editor->bodyField()->toPlainText() + QStringLiteral(" More."));
        // The body edit is stored as a draft before saving, so the save sends the title as shown
        // and the reopen afterwards confirms all 150 characters reached the academy.
        QTRY_VERIFY_WITH_TIMEOUT(!editor->drafts().anyUnsaved(), kSettle);
        awaitTask(editor->save());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kSavedResultText));
        openAndWait(editor, lesson);
        QCOMPARE(textOf(*editor->page(), "title"), title);
    }

    // The edited title is left as a stored draft by close, then the lesson revision is moved, so
    // reopening must offer the draft on a page that is read-only until it is restored or
    // discarded.
    void restoreAcrossAMovedRevisionComparesAndRebases() {
        const QString path = lessonPath(kStory, kFrequency);
        auto* editor = make();
        openAndWait(editor, path);
        const QString first = editor->baseRevision();
        editor->titleField()->setText(QStringLiteral("Frequencies, drafted"));
        close(editor);

        bump(kStory, {{"bump", "revision"}, {"lesson", kFrequency}});
        editor = make();
        openAndWait(editor, path);
        QVERIFY(editor->offeredDraft());
        QVERIFY(editor->offerCard()->isVisible());
        QVERIFY(editor->titleField()->isReadOnly());
        QVERIFY(!editor->mainButton()->isEnabled());
        QCOMPARE(editor->discardButton()->text(), QStringLiteral("Use current academy version"));
        const QString moved = editor->baseRevision();
        QVERIFY(moved != first);

        // "Keep comparing" leaves the draft offered.
        auto restoring = editor->restore();
        auto* dialog = editor->session().dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Compare with the current version"));
        QVERIFY(dialog->watermarked());
        QVERIFY(dialog->textLabel()->text().contains(QStringLiteral("Frequencies, drafted")));
        QCOMPARE(dialog->textLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(dialog->declineButton()->text(), QStringLiteral("Keep comparing"));
        dialog->declineButton()->click();
        // Declining the comparison dialog must leave the draft offered and the page unchanged.
        awaitTask(std::move(restoring));
        QVERIFY(editor->offeredDraft());

        restoring = editor->restore();
        editor->session().dialog()->confirmButton()->click();
        // Confirming applies the drafted title but keeps the moved revision as the base, so the
        // following save is accepted rather than refused as stale.
        awaitTask(std::move(restoring));
        QVERIFY(!editor->offeredDraft());
        QCOMPARE(editor->titleField()->text(), QStringLiteral("Frequencies, drafted"));
        QCOMPARE(editor->baseRevision(), moved);
        QVERIFY(!editor->titleField()->isReadOnly());
        awaitTask(editor->save());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kSavedResultText));
    }

    // The revision moves between typing and saving; the editor must detect that before sending, so
    // no POST ever reaches the lesson path.
    void staleSaveIsRefusedBeforeSending() {
        const QString path = lessonPath(kStory, kFrequency);
        auto* editor = make();
        openAndWait(editor, path);
        editor->titleField()->setText(QStringLiteral("Edited"));
        bump(kStory, {{"bump", "revision"}, {"lesson", kFrequency}});
        awaitTask(editor->save());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kNewerText));
        QCOMPARE(postsTo(path), 0);
    }

    // The fault makes the academy apply the creation and then fail the answer, so the editor
    // cannot tell whether the course exists and locks instead of allowing a second, different
    // creation.
    void creationAfterALostAnswerCreatesOneCourse() {
        auto* editor = make();
        const int before = courseCount(editor);
        openAndWait(editor, QStringLiteral("/new"));
        QCOMPARE(editor->mainButton()->text(), QStringLiteral("Create course"));
        const QString request = editor->requestId();
        editor->titleField()->setText(QStringLiteral("Harbor Safety"));
        editor->bodyField()->setPlainText(QStringLiteral("Ropes and ladders."));
        m_academy->setFault(QJsonObject{{"kind", "applyThenFail"},
                                        {"method", "POST"},
                                        {"path", "/api/native/academies/harbor-academy/staff/courses/new"}});
        awaitTask(editor->save());
        QVERIFY(!editor->page());  // locked with the service's text
        QVERIFY(!editor->message().isEmpty());
        close(editor);

        // Reopened: the sent draft can only be restored, and it resends the same request id.
        editor = make();
        openAndWait(editor, QStringLiteral("/new"));
        QVERIFY(editor->offeredDraft());
        QVERIFY(!editor->discardButton()->isVisible());
        awaitTask(editor->restore());
        QCOMPARE(editor->requestId(), request);
        QVERIFY(editor->submitted());
        QCOMPARE(editor->mainButton()->text(), QStringLiteral("Confirm creation"));
        QVERIFY(editor->titleField()->isReadOnly());
        awaitTask(editor->save());
        QTRY_VERIFY_WITH_TIMEOUT(settled(editor) && editor->page(), kSettle);
        QCOMPARE(textOf(*editor->page(), "title"), QStringLiteral("Harbor Safety"));
        QVERIFY(!present(*editor->page(), "creation"));
        QCOMPARE(courseCount(editor), before + 1);
        QCOMPARE(postsTo(QStringLiteral("/staff/courses/new")), 2);

        // The completed creation is not offered again.
        openAndWait(editor, QStringLiteral("/new"));
        QVERIFY(!editor->offeredDraft());
    }

    // A 422 answer shows the service's error text and records the draft as not submitted, so on
    // reopen it can be discarded as well as restored, unlike the lost-answer case.
    void refusedCreationIsRecordedAsNotSent() {
        auto* editor = make();
        openAndWait(editor, QStringLiteral("/new"));
        editor->titleField()->setText(QStringLiteral("Refused course"));
        m_academy->setFault(QJsonObject{{"kind", "error"},
                                        {"method", "POST"},
                                        {"path", "/api/native/academies/harbor-academy/staff/courses/new"},
                                        {"status", 422},
                                        {"error", "This course title is taken."}});
        awaitTask(editor->save());
        QCOMPARE(editor->message(), QStringLiteral("This course title is taken."));
        close(editor);
        editor = make();
        openAndWait(editor, QStringLiteral("/new"));
        QVERIFY(editor->offeredDraft());
        QVERIFY(!isTrue(objectOf(*editor->offeredDraft(), "answers"), "submitted"));
        QVERIFY(editor->discardButton()->isVisible());
        QCOMPARE(editor->discardButton()->text(), QStringLiteral("Start a new draft"));
    }

    // Rows move the shown lesson's revision, the editable flag, the course revision (a revision
    // bump with no lesson), the policy version, or nothing at all.
    void refreshLocksWhenAVersionMoved_data() {
        QTest::addColumn<QJsonObject>("change");
        QTest::newRow("revision") << QJsonObject{{"bump", "revision"}, {"lesson", kInterview}};
        QTest::newRow("editable") << QJsonObject{{"bump", "editable"}};
        QTest::newRow("courseRevision") << QJsonObject{{"bump", "revision"}};
        QTest::newRow("policyVersion") << QJsonObject{{"bump", "policyVersion"}};
        QTest::newRow("nothing moved") << QJsonObject();
    }
    // Text is typed with the title focused; a refresh after any moved version must lock with
    // kChangedText, while one with nothing moved must leave the same title widget in place with
    // its text and focus.
    void refreshLocksWhenAVersionMoved() {
        QFETCH(QJsonObject, change);
        auto* editor = make();
        openAndWait(editor, lessonPath(kLab, kInterview));
        editor->titleField()->setFocus();
        QTest::keyClicks(editor->titleField(), QStringLiteral(" (draft)"));
        const QString typed = editor->titleField()->text();
        const bool focused = editor->titleField()->hasFocus();
        if (!change.isEmpty()) bump(kLab, change);
        awaitTask(editor->refresh());
        if (change.isEmpty()) {
            // The inputs and their focus are kept.
            QVERIFY(editor->page());
            QCOMPARE(editor->titleField()->text(), typed);
            QCOMPARE(editor->titleField()->hasFocus(), focused);
            QCOMPARE(editor->titleField()->parentWidget(), editor->content());
        } else {
            QVERIFY(!editor->page());
            QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kChangedText));
        }
    }

    // With sealing refused, the typed title triggers a seal that fails and locks the page; asking
    // to leave is then refused, and the message switches to kLeaveText.
    void refusedSealLocksAndBackIsRefused() {
        auto* editor = make();
        openAndWait(editor, lessonPath(kStory, kFrequency));
        m_harness->host().setSealFails(true);
        editor->titleField()->setText(QStringLiteral("Unsealed"));
        QTRY_COMPARE_WITH_TIMEOUT(editor->message(), QString::fromLatin1(CourseAuthoring::kSealFailedText), kSettle);
        QVERIFY(!editor->page());
        QVERIFY(!editor->mayLeave());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kLeaveText));
    }

    // The first lesson's up arrow starts disabled; any unsaved edit disables the arrows and the
    // visibility button, and typing the original title back re-enables them once the editor
    // catches up, hence the polled wait.
    void editsDisableArrangingVisibilityAndUploads() {
        auto* editor = make();
        openAndWait(editor, QLatin1Char('/') + kStory);
        QToolButton* down = editor->arrow(kNewsworthy, QStringLiteral("down"));
        QVERIFY(down);
        QVERIFY(down->isEnabled());
        QVERIFY(!editor->arrow(kNewsworthy, QStringLiteral("up"))->isEnabled());
        QVERIFY(editor->visibilityButton()->isEnabled());
        QCOMPARE(editor->visibilityButton()->text(), QStringLiteral("Unpublish course"));
        QCOMPARE(down->accessibleName(), QStringLiteral("Move What makes a number newsworthy down"));
        editor->titleField()->setText(QStringLiteral("Harbor Data Storytelling (edited)"));
        QVERIFY(!down->isEnabled());
        QVERIFY(!editor->visibilityButton()->isEnabled());
        editor->titleField()->setText(QStringLiteral("Harbor Data Storytelling"));
        QTRY_VERIFY_WITH_TIMEOUT(down->isEnabled(), kSettle);

        // With the inputs back to their shown values the move is sent and reported with
        // kOrderText.
        awaitTask(editor->moveItem(kNewsworthy, QStringLiteral("down")));
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kOrderText));

        // A lesson page: the recording upload follows the same rule.
        openAndWait(editor, lessonPath(kLab, kInterview));
        QVERIFY(editor->uploadButton(true));
        QVERIFY(editor->uploadButton(true)->isEnabled());
        editor->bodyField()->setPlainText(QStringLiteral("Edited notes"));
        QVERIFY(!editor->uploadButton(true)->isEnabled());
    }

    // With the title focused, a refresh after another client's reorder must keep the shown order,
    // so the arrows still describe the old order and a move from them is refused.
    void aMoveIsForTheOrderShown() {
        auto* editor = make();
        openAndWait(editor, QLatin1Char('/') + kStory);
        const QStringList shown = lessonOrder(editor);
        QVERIFY(shown.size() >= 2);
        QVERIFY(shown.first().startsWith(QStringLiteral("What makes a number newsworthy")));
        // The person is in the page (the title has the focus) when another client reorders.
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor));
        editor->titleField()->setFocus();
        QVERIFY(editor->titleField()->hasFocus());
        const Json before = readCourse(kStory);
        callAsOther(
            kStory + QStringLiteral("/move"),
            {{"id", kNewsworthy.toStdString()}, {"direction", "down"}, {"revision", before["structureRevision"]}});
        awaitTask(editor->refresh());
        QVERIFY(editor->page());
        QCOMPARE(lessonOrder(editor), shown);
        // The arrow pressed belongs to the old order: nothing is moved, and the lock says why.
        m_academy->clearRequests();
        awaitTask(editor->moveItem(kNewsworthy, QStringLiteral("down")));
        QCOMPARE(postsTo(QStringLiteral("/move")), 0);
        QVERIFY(!editor->page());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kChangedText));
        // The academy kept only the other client's move: its structure revision changed and the
        // lesson now sits second, so the refused press moved nothing.
        const Json after = readCourse(kStory);
        QVERIFY(after["structureRevision"] != before["structureRevision"]);
        QCOMPARE(textOf(listOf(after, "items")[1], "id"), kNewsworthy);
    }

    // With no control focused, the refresh redraws both another client's rename and its reorder;
    // the rename sends the lesson's current body and revision so the academy accepts it.
    void aRefreshRedrawsWhatChanged() {
        auto* editor = make();
        openAndWait(editor, QLatin1Char('/') + kStory);
        const QStringList shown = lessonOrder(editor);
        const Json lesson = readCourse(kStory + QStringLiteral("/lessons/") + kFrequency);
        // Renamed and moved elsewhere, while nobody is in the editor's controls.
        const QString renamed = QStringLiteral("Counts & <frequencies>");
        callAsOther(kStory + QStringLiteral("/lessons/") + kFrequency,
                    {{"title", renamed.toStdString()}, {"text", lesson["body"]}, {"revision", lesson["revision"]}});
        const Json before = readCourse(kStory);
        callAsOther(
            kStory + QStringLiteral("/move"),
            {{"id", kNewsworthy.toStdString()}, {"direction", "down"}, {"revision", before["structureRevision"]}});
        awaitTask(editor->refresh());
        QVERIFY(editor->page());
        const QStringList order = lessonOrder(editor);
        QVERIFY(order != shown);
        QVERIFY(order.first().startsWith(renamed));
        QVERIFY(order.at(1).startsWith(QStringLiteral("What makes a number newsworthy")));
        // The arrows name the title as it is written, "&" and all.
        QToolButton* up = editor->arrow(kFrequency, QStringLiteral("down"));
        QVERIFY(up);
        QCOMPARE(up->accessibleName(), QStringLiteral("Move ") + renamed + QStringLiteral(" down"));
        const QString tip = up->toolTip();
        const QString read = Qt::mightBeRichText(tip) ? [&] {
            QTextDocument doc;
            doc.setHtml(tip);
            return doc.toPlainText();
        }()
                                                      : tip;
        QCOMPARE(read, QStringLiteral("Move ") + renamed + QStringLiteral(" down"));
        // The shown order is the academy's, so the next move goes through.
        awaitTask(editor->moveItem(kNewsworthy, QStringLiteral("up")));
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kOrderText));
    }

    // The lesson starts visible; leaving the app while the confirmation is open must close it with
    // kAwayText and send nothing to the visibility route.
    void visibilityConfirmationClosedByALockSendsNothing() {
        const QString path = lessonPath(kLab, kInterview);
        auto* editor = make();
        openAndWait(editor, path);
        QCOMPARE(editor->visibilityAction(), QStringLiteral("Set lesson to draft"));
        auto publishing = editor->publish();
        auto* dialog = editor->session().dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->textLabel()->text().contains(QStringLiteral("Learners will lose access to this lesson.")));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Confirm visibility change"));
        AppLifecycle::instance()->setState(AppLifecycleState::Inactive);
        awaitTask(std::move(publishing));
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kAwayText));
        QCOMPARE(postsTo(QStringLiteral("/visibility")), 0);

        AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
        // The page is reopened because the lifecycle change locked it; confirming this time
        // changes visibility, and the reopened page reports it as a draft with the opposite
        // action.
        openAndWait(editor, path);
        publishing = editor->publish();
        editor->session().dialog()->confirmButton()->click();
        awaitTask(std::move(publishing));
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kVisibilityText));
        openAndWait(editor, path);
        QVERIFY(isTrue(*editor->page(), "draft"));
        QCOMPARE(editor->visibilityAction(), QStringLiteral("Make lesson visible"));
    }

    // A section in kLab offers five lesson kinds including audio, and a section in kStory offers
    // three; the kind is set both on the chooser and through chooseLessonKind before saving.
    void newLessonOffersMediaKindsOnlyWhereEnabled() {
        auto* editor = make();
        openAndWait(editor, QLatin1Char('/') + kLab +
                                QStringLiteral("/sections/c0020003-5e1d-4c0a-8a11-000000000003/new-lesson"));
        QCOMPARE(editor->kindChooser()->count(), 5);
        editor->kindChooser()->setCurrentIndex(editor->kindChooser()->findData(QStringLiteral("audio")));
        editor->chooseLessonKind(QStringLiteral("audio"));
        editor->titleField()->setText(QStringLiteral("Interview: the pilots"));
        awaitTask(editor->save());
        QTRY_VERIFY_WITH_TIMEOUT(settled(editor) && editor->page(), kSettle);
        QCOMPARE(textOf(*editor->page(), "lessonKind"), QStringLiteral("audio"));
        // The created lesson reports its kind as audio and that media upload is available.
        QVERIFY(isTrue(*editor->page(), "mediaUploadAvailable"));

        openAndWait(editor, QLatin1Char('/') + kStory +
                                QStringLiteral("/sections/c0020001-5e1d-4c0a-8a11-000000000001/new-lesson"));
        QCOMPARE(editor->kindChooser()->count(), 3);
    }

    // The preview must render the academy's rich document: a "Counts" heading paragraph and a
    // "bold" run weighing 600 or more, where an unset weight counts as 400, with no markdown
    // markers left in any paragraph.
    void previewShowsTheRichDocument() {
        auto* editor = make();
        openAndWait(editor, lessonPath(kStory, kFrequency));
        editor->bodyField()->setPlainText(QStringLiteral("## Counts\nSome **bold** text"));
        awaitTask(editor->previewBody());
        QVERIFY(editor->previewDialog());
        QCOMPARE(editor->previewDialog()->windowTitle(), QStringLiteral("Lesson preview"));
        // The academy's document is drawn: a heading and a bold run, no markup characters left.
        auto* rich = editor->previewDialog()->findChild<NativeRichLesson*>();
        QVERIFY(rich);
        QStringList texts;
        bool boldRun = false;
        for (auto* p : rich->findChildren<InlineParagraph*>()) {
            texts << p->plainText();
            for (const auto& run : p->runs())
                boldRun = boldRun || (run.text == QLatin1String("bold") && run.style.weight.value_or(400) >= 600);
        }
        QVERIFY2(texts.contains(QStringLiteral("Counts")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(boldRun);
        QVERIFY(!texts.join(QString()).contains(QStringLiteral("**")));
        QVERIFY(!texts.join(QString()).contains(QStringLiteral("##")));
        // Locking the editor must close the preview, which passes whether the dialog is hidden or
        // already gone.
        editor->lock(QStringLiteral("Locked"));
        QTRY_VERIFY(!editor->previewDialog() || !editor->previewDialog()->isVisible());

        openAndWait(editor, lessonPath(kStory, kFrequency));
        // The typed body was never saved, so reopening offers it as a draft; discarding it unlocks
        // the page for the second preview.
        QVERIFY(editor->offeredDraft());  // the text typed above
        editor->discardOffer();
        // The faked preview answer has a body but no watermarkId, unlike the one in
        // previewOfPlainTextKeepsItsLines, and the editor reports the preview as unverified.
        m_academy->setFault(QJsonObject{{"kind", "answer"},
                                        {"path", "/api/native/academies/harbor-academy/staff/courses/" + kStory +
                                                     "/lessons/" + kFrequency + "/preview"},
                                        {"json", QJsonObject{{"body", "No watermark"}}}});
        awaitTask(editor->previewBody());
        QCOMPARE(editor->message(), QString::fromLatin1(CourseAuthoring::kPreviewUnverifiedText));
    }

    void previewOfPlainTextKeepsItsLines() {
        auto* editor = make();
        openAndWait(editor, lessonPath(kStory, kFrequency));
        // The faked answer is plain text with markup-like characters, an ampersand and a newline,
        // plus a watermarkId, so the preview is accepted.
        m_academy->setFault(QJsonObject{
            {"kind", "answer"},
            {"path",
             "/api/native/academies/harbor-academy/staff/courses/" + kStory + "/lessons/" + kFrequency + "/preview"},
            {"json", QJsonObject{{"body", "First <b>line</b> & more\nSecond line"},
                                 {"watermarkId", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"}}}});
        awaitTask(editor->previewBody());
        QVERIFY(editor->previewDialog());
        auto* text = editor->previewDialog()->findChild<InlineParagraph*>();
        QVERIFY(text);
        // The text is shown literally, tags and newline kept, in a paragraph whose base style sets
        // line height 1.7 and size 17; a missing size reads as 0 and fails.
        QCOMPARE(text->plainText(), QStringLiteral("First <b>line</b> & more\nSecond line"));
        QVERIFY(text->baseStyle().lineHeight.has_value());
        QCOMPARE(*text->baseStyle().lineHeight, 1.7);
        QCOMPARE(text->baseStyle().size.value_or(0), 17.0);
    }
};

// QTEST_MAIN supplies main and runs the private slots; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(CourseAuthoringTest)
#include "test_course_authoring.moc"
