// The practice quiz against the dev academy, with FakeHost confirming protection and sealing.
#include "app/corvalix_app.h"
#include "app/kit/navigator.h"
#include "app/kit/screen_work.h"
#include "app/kit/watermarked_lesson.h"
#include "app/learner/certificates_page.h"
#include "app/learner/option_button.h"
#include "app/learner/practice_page.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "app/workspace/lesson_panel.h"
#include "app/workspace/workspace.h"
#include "await_task.h"
#include "signed_in_academy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <map>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {

// Lesson id shared by the page under test, the practice path that faults match, and the academy's
// revise endpoint.
constexpr auto kLesson = "ml-practice-feature-summaries";
// Timeout in milliseconds for every QTRY wait in this file, so one slow step fails the case only
// after a full minute.
constexpr int kSettle = 60000;

// Faults match the path without its query.
QString practicePath() {
    // One path serves both fetching the practice and checking choices, so a fault's method field
    // decides which request it catches. For example, "GET" catches the fetch and "POST" catches
    // the check.
    return QStringLiteral("/api/native/academies/") + QLatin1String(SignedInAcademy::kAcademy) + QStringLiteral("/lessons/") +
           QLatin1String(kLesson) + QStringLiteral("/practice");
}

// The record files of the directory (not the lock files), by name.
std::map<QString, QByteArray> recordFiles(const QString& directory) {
    // Only names matching "*.draft" are read. A file that cannot be opened is left out instead of
    // failing. Keys are sorted by name, so two snapshots taken at different times compare equal
    // with == only when the same files hold the same bytes.
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(directory).entryList({QStringLiteral("*.draft")}, QDir::Files)) {
        QFile f(QDir(directory).filePath(name));
        if (f.open(QIODevice::ReadOnly)) files[name] = f.readAll();
    }
    return files;
}

// Reads false both when the widget at (q, o) is missing or is not an OptionButton and when it is
// not chosen, so a wrong index never counts as a choice.
bool chosen(PracticePage& page, int q, int o) {
    auto* b = qobject_cast<OptionButton*>(page.optionButton(q, o));
    return b && b->chosen();
}

// Builds the base description of an academy fault: its kind, the path and the method, GET by
// default. Callers add keys such as "status", "json", "body" or "delayMs" before passing it to
// setFault.
QJsonObject fault(const char* kind, const QString& path, const char* method = "GET") {
    return QJsonObject{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("method"), QString::fromLatin1(method)}};
}

// Builds a practice payload with `questions` entries, each with the options "yes" and "no". For
// example, questions = 2 gives prompts "Question 1" and "Question 2", so option indexes are only 0
// or 1.
QJsonObject practiceAnswer(int questions, const QString& revision = QStringLiteral("rev-1")) {
    QJsonArray list;
    for (int i = 0; i < questions; ++i)
        list.append(QJsonObject{{QStringLiteral("prompt"), QStringLiteral("Question %1").arg(i + 1)},
                                {QStringLiteral("options"), QJsonArray{QStringLiteral("yes"), QStringLiteral("no")}}});
    // The watermark id is fixed text. unverifiablePayloadLocks reuses the same id with the
    // questions left out, so that the missing list alone decides the outcome.
    return QJsonObject{{QStringLiteral("watermarkId"), QStringLiteral("7d0f3c1a-2b4e-4f6a-9c8d-1e2f3a4b5c6d")},
                       {QStringLiteral("revision"), revision},
                       {QStringLiteral("title"), QStringLiteral("Stand-in practice")},
                       {QStringLiteral("questions"), list}};
}

}  // namespace

// Each case runs on a signed-in academy and a temporary record directory that init replaces.
// makePage builds pages on them, and the helpers read the records the pages write.
class PracticePageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SignedInAcademy> m_academy;
    // Directory where the page's ScreenWork keeps draft records. Every ScreenWork made on this
    // path, including separate readers and writers, sees the same files. Resetting the pointer
    // removes the directory.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Builds a shown PracticePage on the current academy and record directory. With waitOpen set,
    // it returns only after the first open has finished and the page is no longer busy.
    std::unique_ptr<PracticePage> makePage(bool waitOpen = true) {
        PracticePage::Options options;
        options.refreshInterval = std::chrono::hours(1);  // tests run each refresh themselves
        // Both limits come from m_limit, which init sets to a minute and unconfirmedAccessLocks
        // lowers to the page's default before calling here.
        options.fetchLimit = m_limit;
        options.checkLimit = m_limit;
        // A fresh ScreenWork per page. Pages made one after another in the same case therefore
        // find the records that earlier pages left in the directory.
        options.work = ScreenWork::create(m_academy->harness().messenger(), m_dir->path());
        // No parent widget, so the returned unique_ptr alone owns the page and resetting it
        // destroys the page.
        auto page = std::make_unique<PracticePage>(m_academy->api(), QString::fromLatin1(SignedInAcademy::kAcademy),
                                                   QStringLiteral("lena-ortiz"), QString::fromLatin1(kLesson), nullptr,
                                                   std::move(options));
        // Resized and shown so that layout runs and the page draws, which the checks on geometry
        // and the rendered signal depend on.
        page->resize(1000, 800);
        page->show();
        if (waitOpen) waitIdle(*page);
        return page;
    }
    // Polls the page's busy flag until it clears, failing the case after kSettle milliseconds.
    static void waitIdle(PracticePage& page) { QTRY_VERIFY_WITH_TIMEOUT(!page.state().busy, kSettle); }
    // Closes a page and waits until its hold on the record has been let go.
    static void close(std::unique_ptr<PracticePage>& page) {
        // The weak pointer is taken before the page goes, because the page cannot be asked for its
        // work afterwards. The work can outlive the page while its shared owners finish, and
        // expired() turns true only once every owner has dropped it.
        std::weak_ptr<ScreenWork> work = page->work().shared_from_this();
        page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(work.expired(), kSettle);
    }
    // Awaits the choice task to its end, then confirms that the option button shows as chosen.
    void chooseAndWait(PracticePage& page, int q, int o) {
        awaitTask(page.choose(q, o));
        QVERIFY(chosen(page, q, o));
    }
    // Asks the dev academy to revise the lesson. Afterwards the practice reports revision "rev-2",
    // as changedRevisionOpensWithoutSavedChoices expects. Any status other than 200 fails the
    // case.
    void revise() {
        const auto answer = m_academy->academy().send(
            "POST", QByteArray("/_academy/lessons/") + kLesson + "/revise", {}, {});
        QCOMPARE(answer.status, 200);
    }

    // Per-case limit that makePage copies into the page's fetch and check limits.
    std::chrono::milliseconds m_limit{60000};  // the page's fetch and check limits

private slots:
    // Every case takes a fresh academy: the next one starts while this one is in use.
    void initTestCase() { DevAcademy::keepSpare(true); }
    // Each case gets a new academy and record directory, and the limit goes back to a minute
    // because one case lowers it.
    void init() {
        m_academy = std::make_unique<SignedInAcademy>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_limit = std::chrono::seconds(60);  // only a hang reaches it, however loaded the machine
    }
    // Drops the academy and the directory, so no record or academy state carries into the next
    // case.
    void cleanup() {
        m_academy.reset();
        m_dir.reset();
    }

    // However many questions, the practice flows in the page's one scroll area: the protected box
    // has no scroll area of its own and grows with its questions, and "Check choices" follows them.
    void contentFlows_data() {
        // Question counts to serve. Six is enough that the content is taller than the page, so it
        // must scroll.
        QTest::addColumn<int>("questions");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("six") << 6;
    }
    void contentFlows() {
        QFETCH(int, questions);
        // The fetch answers 200 with a payload of the row's question count, replacing the lesson's
        // own practice.
        QJsonObject f = fault("answer", practicePath());
        f.insert(QStringLiteral("times"), 0);
        f.insert(QStringLiteral("status"), 200);
        f.insert(QStringLiteral("json"), practiceAnswer(questions));
        m_academy->academy().setFault(f);
        auto page = makePage();
        QVERIFY2(page->state().practice, qPrintable(page->state().error));
        // Resized after opening, so layout is worked out again at a smaller size than makePage
        // used.
        page->resize(800, 600);
        page->show();
        QVERIFY(!page->watermarked()->contentArea());
        // Only scroll areas that can scroll vertically are counted. Exactly one must exist,
        // meaning the protected box adds no scrolling of its own.
        QList<QScrollArea*> vertical;
        for (QScrollArea* area : page->findChildren<QScrollArea*>())
            if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) vertical << area;
        QCOMPARE(vertical.size(), 1);
        // The box must reach at least its size hint, so questions are not squeezed to fit.
        QTRY_VERIFY(page->watermarked()->height() >= page->watermarked()->sizeHint().height());
        QPushButton* check = page->checkButton();
        // The check button's top must lie below the box's last pixel row, that is, its top plus
        // its height minus one.
        QVERIFY(check->mapTo(page.get(), QPoint()).y() >
                page->watermarked()->mapTo(page.get(), QPoint()).y() + page->watermarked()->height() - 1);
    }

    void revisionText_data() {
        // Each row gives a raw JSON revision and the text the page shows for it. Strings appear as
        // they are, without quotes. Any other value appears as compact JSON.
        QTest::addColumn<QByteArray>("revision");
        QTest::addColumn<QString>("text");
        QTest::newRow("string as it is") << QByteArray(R"("rev-7")") << QStringLiteral("rev-7");
        // A string holding JSON-like text stays text: it is not parsed a second time.
        QTest::newRow("string that looks like JSON") << QByteArray("\"{\\\"a\\\":1}\"") << QStringLiteral("{\"a\":1}");
        QTest::newRow("number") << QByteArray("12") << QStringLiteral("12");
        // Spaces are dropped and key order is kept, so `{ "major": 2, ... }` becomes
        // `{"major":2,"minor":[1,null]}`.
        QTest::newRow("object, compact") << QByteArray(R"({ "major": 2, "minor": [1, null] })")
                                         << QStringLiteral(R"({"major":2,"minor":[1,null]})");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("null");
    }
    void revisionText() {
        QFETCH(QByteArray, revision);
        QFETCH(QString, text);
        QCOMPARE(PracticePage::revisionText(Json::parse(revision.toStdString())), text);
    }

    // Rows test the choice list of a record against two questions of three and two options. It
    // needs one entry per question, and each entry must be null or an integer index within that
    // question's options.
    void validChoices_data() {
        QTest::addColumn<QByteArray>("choices");
        QTest::addColumn<bool>("valid");
        // Two questions of three and two options.
        QTest::newRow("all answered") << QByteArray("[2, 1]") << true;
        QTest::newRow("nulls") << QByteArray("[null, null]") << true;
        QTest::newRow("one entry short") << QByteArray("[2]") << false;
        QTest::newRow("one entry too many") << QByteArray("[0, 0, 0]") << false;
        // The second question has two options, so only 0 and 1 are valid, and 2 falls outside.
        QTest::newRow("index equal to the option count") << QByteArray("[0, 2]") << false;
        QTest::newRow("negative") << QByteArray("[-1, 0]") << false;
        QTest::newRow("not an integer") << QByteArray("[1.5, 0]") << false;
        QTest::newRow("a text") << QByteArray(R"(["1", 0])") << false;
        QTest::newRow("not a list") << QByteArray(R"({"0": 1})") << false;
    }
    void validChoices() {
        QFETCH(QByteArray, choices);
        QFETCH(bool, valid);
        const Json questions = Json::parse(R"([{"options": ["a", "b", "c"]}, {"options": ["x", "y"]}])");
        // The record has the shape the page stores: a base version, a version, and the choice list
        // under answers.
        const Json record = {{"baseVersion", 0}, {"version", 1}, {"answers", {{"choices", Json::parse(choices.toStdString())}}}};
        QCOMPARE(PracticePage::validChoices(record, questions), valid);
    }

    // With no fault set, the dev academy's lesson serves four questions and nothing has been saved
    // yet.
    void opensTheLessonsPractice() {
        auto page = makePage();
        QVERIFY2(page->state().practice, qPrintable(page->state().error));
        QCOMPARE(page->windowTitle(), QStringLiteral("Practice quiz"));
        QCOMPARE(page->state().practice->at("questions").size(), std::size_t(4));
        QCOMPARE(page->state().choices.size(), std::size_t(4));
        QVERIFY(!page->state().savedChoices);
        QVERIFY(page->state().error.isEmpty());
        QVERIFY(page->watermarked()->showsContent());
        QVERIFY(!page->watermarked()->contentArea());
        QVERIFY(!page->restoreButton()->isVisibleTo(page.get()));
        // Nothing is answered yet.
        QVERIFY(!page->checkButton()->isEnabled());
        QVERIFY(page->optionButton(0, 0)->isEnabled());
    }

    // The rendered handler records whether a draft file existed at the first drawing that shows
    // option 2 of question 1 as chosen.
    void choiceIsSealedBeforeItIsShown() {
        auto page = makePage();
        // At the first drawing that shows the choice, the sealed record must already be on disk.
        bool sawChoice = false;
        bool recordBeforeChoice = false;
        // The lambda captures locals by reference. That holds because the page and the lambda both
        // live only until this case ends.
        connect(page.get(), &PracticePage::rendered, this, [&] {
            if (!sawChoice && chosen(*page, 1, 2)) {
                sawChoice = true;
                recordBeforeChoice = !recordFiles(m_dir->path()).empty();
            }
        });
        // A baseline count taken just before the choice, so the comparison below attributes
        // exactly one seal to it.
        const int seals = m_academy->host().count(QStringLiteral("sealDraft"));
        awaitTask(page->choose(1, 2));
        QVERIFY(sawChoice);
        QVERIFY(recordBeforeChoice);
        QCOMPARE(m_academy->host().count(QStringLiteral("sealDraft")), seals + 1);
        // The page's error text also carries status notices, here the saved confirmation.
        QCOMPARE(page->state().error, QStringLiteral("Choices saved securely on this device."));
        QVERIFY(page->checkButton()->isEnabled());
        // The record is version 1 with the one choice.
        auto reader = ScreenWork::create(m_academy->harness().messenger(), m_dir->path());
        const auto record = awaitTask(reader->store()->read(*page->state().scope));
        QVERIFY(record);
        QCOMPARE(record->at("version").get<int>(), 1);
        QCOMPARE(record->at("baseVersion").get<int>(), 0);
        // One entry per question, with null for unanswered ones. Choosing (1, 2) leaves [null, 2,
        // null, null].
        QVERIFY(record->at("answers").at("choices") == Json::parse("[null, 2, null, null]"));
        // Choosing another option of the same question replaces the earlier one and writes the
        // next version, 1 then 2.
        chooseAndWait(*page, 1, 0);
        QVERIFY(!chosen(*page, 1, 2));
        const auto second = awaitTask(reader->store()->read(*page->state().scope));
        QCOMPARE(second->at("version").get<int>(), 2);
    }

    void failingSealLocksAndLeavesTheOptionUnmarked() {
        auto page = makePage();
        chooseAndWait(*page, 0, 1);
        // From here every seal the host is asked for fails.
        m_academy->host().setSealFails(true);
        awaitTask(page->choose(2, 0));
        QCOMPARE(page->state().error, QStringLiteral("This choice could not be saved securely. Previous choices are "
                                                     "retained. Reopen before trying again."));
        // A failed seal clears the shown practice but keeps choices already saved. Question 2's
        // new choice is absent, and question 0 keeps option 1.
        QVERIFY(!page->state().practice);
        QVERIFY(!page->state().choices[2]);
        QVERIFY(page->state().choices[0] == 1);
        QVERIFY(page->reopenButton()->isVisibleTo(page.get()));
        m_academy->host().setSealFails(false);
        // Opening again after seals work shows the practice without the choice that could not be
        // saved.
        awaitTask(page->open());
        QVERIFY(page->state().practice);
        QVERIFY(!chosen(*page, 2, 0));
    }

    void reopeningOffersSavedChoicesAndRestoresWithoutWriting() {
        auto page = makePage();
        chooseAndWait(*page, 0, 1);
        chooseAndWait(*page, 3, 0);
        // Waiting for the first page's hold to end lets the second page open the same record.
        // Otherwise it would be refused, as in secondWindowOnTheSameVersionIsRefused.
        close(page);
        page = makePage();
        QVERIFY2(page->state().practice, qPrintable(page->state().error));
        QVERIFY(page->state().savedChoices);
        QVERIFY(page->restoreButton()->isVisibleTo(page.get()));
        // While saved choices are offered, options and the check stay disabled until the learner
        // restores them.
        QVERIFY(!page->optionButton(0, 0)->isEnabled());
        QVERIFY(!page->checkButton()->isEnabled());
        QVERIFY(!chosen(*page, 0, 1));
        const auto before = recordFiles(m_dir->path());
        const int seals = m_academy->host().count(QStringLiteral("sealDraft"));
        // Restoring reuses the record already on disk. No seal is made and the files stay
        // byte-identical.
        page->restoreButton()->click();
        QVERIFY(!page->state().savedChoices);
        QVERIFY(chosen(*page, 0, 1));
        QVERIFY(chosen(*page, 3, 0));
        QVERIFY(!page->state().choices[1]);
        QVERIFY(page->optionButton(0, 0)->isEnabled());
        QVERIFY(page->checkButton()->isEnabled());
        QCOMPARE(m_academy->host().count(QStringLiteral("sealDraft")), seals);
        QCOMPARE(recordFiles(m_dir->path()), before);
        // The next choice continues the page's own count from 1.
        chooseAndWait(*page, 1, 1);
        // The page's own version becomes 1 even though the record restored from disk had reached
        // version 2.
        QCOMPARE(page->state().version, 1);
    }

    // Each row is a choice list that validChoices rejects for the lesson's four questions: too
    // short, out of range, or not an integer.
    void malformedRecordGivesTheRecoveryText_data() {
        QTest::addColumn<QByteArray>("choices");
        QTest::newRow("one entry short") << QByteArray("[0, 1, 1]");
        QTest::newRow("index equal to the option count") << QByteArray("[0, 1, 1, 3]");
        QTest::newRow("not an integer") << QByteArray("[0, 1.5, null, null]");
    }
    void malformedRecordGivesTheRecoveryText() {
        QFETCH(QByteArray, choices);
        QString scope;
        {
            auto page = makePage();
            QVERIFY(page->state().scope);
            scope = *page->state().scope;
            close(page);
        }
        {
            // The writer is destroyed at the end of this block, before the next page opens the
            // same directory.
            auto writer = ScreenWork::create(m_academy->harness().messenger(), m_dir->path());
            const Json record = {{"baseVersion", 0}, {"version", 1}, {"answers", {{"choices", Json::parse(choices.toStdString())}}}};
            awaitTask(writer->write(scope, record));
        }
        const auto before = recordFiles(m_dir->path());
        // Exactly one record exists, so the unchanged-bytes check below covers the malformed one.
        QCOMPARE(before.size(), std::size_t(1));
        auto page = makePage();
        // The malformed record is reported and nothing is opened. Comparing the files shows the
        // page neither rewrote nor deleted it.
        QCOMPARE(page->state().error, QStringLiteral("Stored practice recovery needs attention. It has been preserved."));
        QVERIFY(!page->state().practice);
        QCOMPARE(recordFiles(m_dir->path()), before);
    }

    void changedRevisionOpensWithoutSavedChoices() {
        auto page = makePage();
        chooseAndWait(*page, 0, 1);
        const QString oldScope = *page->state().scope;
        close(page);
        const auto saved = recordFiles(m_dir->path());
        // Revising moves the lesson to "rev-2". The new scope differs from the old one, so the old
        // record is not offered.
        revise();
        page = makePage();
        QVERIFY2(page->state().practice, qPrintable(page->state().error));
        QVERIFY(page->state().practice->at("revision") == Json("rev-2"));
        QVERIFY(!page->state().savedChoices);
        QVERIFY(*page->state().scope != oldScope);
        // The earlier version's record stays as it was.
        const auto now = recordFiles(m_dir->path());
        // at() throws if a file of the earlier scope has disappeared, so a removed record also
        // fails the case.
        for (const auto& [name, bytes] : saved) QCOMPARE(now.at(name), bytes);
    }

    void checkSendsUnansweredAsNull() {
        auto page = makePage();
        chooseAndWait(*page, 1, 1);
        // The echo answer carries the digest of the body the page sent.
        m_academy->academy().setFault(fault("echo", practicePath(), "POST"));
        awaitTask(page->check());
        QVERIFY2(page->state().result, qPrintable(page->state().error));
        // The exact body the page must send: the revision, then one entry per question, with only
        // question 1 answered with option 1. The digest is SHA-256 in unpadded base64url, so key
        // order and spacing must match byte for byte.
        const QByteArray expected = R"({"revision":"rev-1","answers":[null,1,null,null]})";
        const QByteArray digest =
            QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toBase64(QByteArray::Base64UrlEncoding |
                                                                                    QByteArray::OmitTrailingEquals);
        QCOMPARE(QString::fromStdString(page->state().result->at("bodyDigest").get<std::string>()),
                 QString::fromLatin1(digest));
    }

    void checkShowsFeedbackAndScore() {
        auto page = makePage();
        // Per the lesson's grading, option 1 is right for question 0 and option 0 is wrong for
        // question 1. The score of 1 is counted against all four questions.
        chooseAndWait(*page, 0, 1);  // right
        chooseAndWait(*page, 1, 0);  // wrong
        awaitTask(page->check());
        QVERIFY2(page->state().result, qPrintable(page->state().error));
        // The notice shown after a check takes the place of the error text.
        QCOMPARE(page->state().error, QStringLiteral("Practice feedback is not a recorded grade."));
        QCOMPARE(page->feedbackLabel(0)->text(), QStringLiteral("Correct"));
        QCOMPARE(page->feedbackLabel(1)->text(), QStringLiteral("Try again"));
        // Unanswered questions come back null: no feedback.
        QVERIFY(!page->feedbackLabel(2)->isVisibleTo(page.get()));
        QVERIFY(!page->feedbackLabel(3)->isVisibleTo(page.get()));
        QCOMPARE(page->scoreLabel()->text(), QStringLiteral("Practice score: 1 / 4"));
        // The choices stay shown after the check.
        QVERIFY(chosen(*page, 0, 1));
    }

    void shortOrNullCorrectListGivesNoFeedback_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("feedback");
        QTest::newRow("short list") << QByteArray(R"({"correct": [true], "score": 1, "total": 4})")
                                    << QStringList{QStringLiteral("Correct"), {}, {}, {}};
        QTest::newRow("null entries") << QByteArray(R"({"correct": [null, false, null, null], "score": 0, "total": 4})")
                                      << QStringList{{}, QStringLiteral("Try again"), {}, {}};
        QTest::newRow("not a list") << QByteArray(R"({"correct": "yes", "score": 0, "total": 4})")
                                    << QStringList{{}, {}, {}, {}};
        QTest::newRow("empty list") << QByteArray(R"({"correct": [], "score": 0, "total": 4})")
                                    << QStringList{{}, {}, {}, {}};
    }
    void shortOrNullCorrectListGivesNoFeedback() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, feedback);
        auto page = makePage();
        chooseAndWait(*page, 0, 1);
        QJsonObject f = fault("answer", practicePath(), "POST");
        f.insert(QStringLiteral("status"), 200);
        // The POST answer is replaced by the row's JSON with status 200, so the page's reading of
        // odd correct lists can be tested directly.
        f.insert(QStringLiteral("json"), QJsonDocument::fromJson(answer).object());
        m_academy->academy().setFault(f);
        awaitTask(page->check());
        QVERIFY2(page->state().result, qPrintable(page->state().error));
        // Four questions, matching the lesson's practice. An empty expected string means the label
        // must be hidden.
        for (int q = 0; q < 4; ++q) {
            QCOMPARE(page->feedbackLabel(q)->isVisibleTo(page.get()), !feedback[q].isEmpty());
            if (!feedback[q].isEmpty()) QCOMPARE(page->feedbackLabel(q)->text(), feedback[q]);
        }
    }

    void revisionChanges_data() {
        QTest::addColumn<QString>("step");
        // protectCall counts protect requests made after the override is installed. At that count,
        // the lesson is revised before the host replies.
        QTest::addColumn<int>("protectCall");  // which confirmation of the step revises the lesson first
        QTest::addColumn<QString>("message");
        QTest::newRow("while opening") << QStringLiteral("open") << 2
                                       << QString::fromLatin1(PracticePage::kChangedWhileOpening);
        QTest::newRow("before a check") << QStringLiteral("check") << 1
                                        << QString::fromLatin1(PracticePage::kChangedBeforeCheck);
        QTest::newRow("during a check") << QStringLiteral("check") << 2
                                        << QString::fromLatin1(PracticePage::kChangedDuringCheck);
        QTest::newRow("during a refresh") << QStringLiteral("refresh") << 1
                                          << QString::fromLatin1(PracticePage::kChangedByTrainer);
    }
    void revisionChanges() {
        QFETCH(QString, step);
        QFETCH(int, protectCall);
        QFETCH(QString, message);
        std::unique_ptr<PracticePage> page;
        // For check and refresh, the page is opened and a choice is made first. The override is
        // installed only afterwards, so the opening's protect calls are not counted.
        if (step != QLatin1String("open")) {
            page = makePage();
            chooseAndWait(*page, 0, 1);
        }
        int calls = 0;
        // The handler always confirms protection. The revision happens inside the handler, before
        // the reply, so the page sees confirmation with a lesson that has already changed.
        m_academy->host().overrideMethod("protect", [&](const MethodCall&, const Reply& reply) {
            if (++calls == protectCall) revise();
            reply.success(Json(true));
        });
        if (step == QLatin1String("open")) page = makePage();
        else if (step == QLatin1String("check")) awaitTask(page->check());
        else awaitTask(page->refresh());
        // Each step reports its own message, clears the shown practice and any result, and keeps
        // the choice already made.
        QCOMPARE(page->state().error, message);
        QVERIFY(!page->state().practice);
        QVERIFY(!page->state().result);
        if (step != QLatin1String("open")) QVERIFY(page->state().choices[0] == 1);
    }

    void refreshKeepsTheSameRevisionShown() {
        auto page = makePage();
        chooseAndWait(*page, 0, 1);
        // The same watermarked widget must survive the refresh. Only its overlay identifier
        // changes.
        auto* watermarked = page->watermarked();
        const QString before = watermarked->overlay()->identifier();
        awaitTask(page->refresh());
        QVERIFY(page->state().practice);
        QCOMPARE(page->watermarked(), watermarked);
        QVERIFY(watermarked->overlay()->identifier() != before);
        // The new identifier must equal the watermarkId of the practice the refresh brought back.
        QCOMPARE(watermarked->overlay()->identifier(),
                 QString::fromStdString(page->state().practice->at("watermarkId").get<std::string>()));
        QVERIFY(chosen(*page, 0, 1));
    }

    // Options say whether they are chosen as a state a screen reader announces (checked, selected),
    // not only in their description.
    void optionsExposeTheirChosenState() {
        auto page = makePage();
        // Before any choice, the option is checkable but not checked.
        QAccessibleInterface* before = QAccessible::queryAccessibleInterface(page->optionButton(1, 2));
        QVERIFY(before);
        QVERIFY(before->state().checkable);
        QVERIFY(!before->state().checked);
        chooseAndWait(*page, 1, 2);
        QAccessibleInterface* chosenOne = QAccessible::queryAccessibleInterface(page->optionButton(1, 2));
        QVERIFY(chosenOne->state().checked);
        // A chosen option reports both checked and selected, while its sibling option reports
        // neither.
        QVERIFY(chosenOne->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(page->optionButton(1, 0))->state().checked);
        // Its press action chooses, as a click does.
        QAccessibleInterface* other = QAccessible::queryAccessibleInterface(page->optionButton(1, 0));
        QVERIFY(other->actionInterface());
        // The press action starts a choice that runs asynchronously, so the result is polled until
        // chosen and no longer busy.
        other->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(chosen(*page, 1, 0) && !page->state().busy, kSettle);
        QVERIFY(QAccessible::queryAccessibleInterface(page->optionButton(1, 0))->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(page->optionButton(1, 2))->state().checked);
    }

    // A check that fails after the learner left the window keeps the away text.
    void aFailureAfterLeavingKeepsTheAwayText() {
        auto page = makePage();
        chooseAndWait(*page, 0, 1);
        // The practice path answers four seconds late, so the change to Hidden arrives while the
        // check is still running.
        QJsonObject slow = fault("slowHead", practicePath());
        slow.insert(QStringLiteral("delayMs"), 4000);
        m_academy->academy().setFault(slow);
        // The task is kept and not awaited yet, so the lifecycle change lands in the middle of the
        // check.
        auto checking = page->check();
        page->lifecycleChanged(AppLifecycleState::Hidden);
        awaitTask(std::move(checking));
        QCOMPARE(page->state().error, QStringLiteral("Practice is hidden while you are away. Your choices are retained."));
        // Resumed restores the page to its front state before teardown.
        page->lifecycleChanged(AppLifecycleState::Resumed);
    }

    void awayLocksAndKeepsChoices() {
        auto page = makePage();
        chooseAndWait(*page, 2, 1);
        // Going away hides the practice at once but keeps question 2's choice in state.
        page->lifecycleChanged(AppLifecycleState::Hidden);
        QCOMPARE(page->state().error, QStringLiteral("Practice is hidden while you are away. Your choices are retained."));
        QVERIFY(!page->state().practice);
        QVERIFY(page->state().choices[2] == 1);
        // Reopening while away does nothing; back in front it opens and offers nothing silently.
        awaitTask(page->open());
        QVERIFY(!page->state().practice);
        page->lifecycleChanged(AppLifecycleState::Resumed);
        awaitTask(page->open());
        QVERIFY2(page->state().practice, qPrintable(page->state().error));
        // After Resumed, opening offers the saved choices instead of showing them.
        QVERIFY(page->state().savedChoices);
    }

    void unconfirmedAccessLocks_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("slowAnswer");
        QTest::addColumn<QString>("message");
        // Refusal and channel errors share one message. An answer slower than the fetch limit
        // gives the generic one, even though protection was confirmed.
        QTest::newRow("protection refused") << int(FakeHost::Protect::Refused) << false
                                            << QString::fromLatin1(PracticePage::kProtectionUnavailable);
        QTest::newRow("protection channel error") << int(FakeHost::Protect::Error) << false
                                                  << QString::fromLatin1(PracticePage::kProtectionUnavailable);
        QTest::newRow("answer beyond the limit") << int(FakeHost::Protect::Confirmed) << true
                                                 << QString::fromLatin1(PracticePage::kGeneric);
    }
    void unconfirmedAccessLocks() {
        QFETCH(int, mode);
        QFETCH(bool, slowAnswer);
        QFETCH(QString, message);
        // Sets how the host answers protect requests for the rest of the case.
        m_academy->host().setProtect(static_cast<FakeHost::Protect>(mode));
        if (slowAnswer) {
            // Held well past the page's own limit, so a loaded machine still reaches that limit first.
            QJsonObject f = fault("slowHead", practicePath());
            f.insert(QStringLiteral("delayMs"), 8000);
            m_academy->academy().setFault(f);
            // Must precede makePage, which copies m_limit into the page's limits, so the page's
            // default fetch limit applies here.
            m_limit = PracticePage::Options{}.fetchLimit;
        }
        auto page = makePage();
        QCOMPARE(page->state().error, message);
        QVERIFY(!page->state().practice);
        // Whatever the cause, the reopen button stays enabled so the learner can try again.
        QVERIFY(page->reopenButton()->isEnabled());
    }

    void unverifiablePayloadLocks_data() {
        QTest::addColumn<QByteArray>("answer");
        // Payloads the page must not show: a watermark id of the wrong form, a missing question
        // list, and a non-object.
        QTest::newRow("bad watermark") << QByteArray(R"({"watermarkId": "nope", "questions": []})");
        QTest::newRow("no questions") << QByteArray(R"({"watermarkId": "7d0f3c1a-2b4e-4f6a-9c8d-1e2f3a4b5c6d"})");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
    }
    void unverifiablePayloadLocks() {
        QFETCH(QByteArray, answer);
        QJsonObject f = fault("answer", practicePath());
        f.insert(QStringLiteral("status"), 200);
        // The raw body is sent with a JSON content type, not through the "json" key, so even an
        // array reaches the page unchanged.
        f.insert(QStringLiteral("body"), QString::fromUtf8(answer));
        f.insert(QStringLiteral("contentType"), QStringLiteral("application/json"));
        m_academy->academy().setFault(f);
        auto page = makePage();
        QCOMPARE(page->state().error, QStringLiteral("Practice could not be verified."));
        QVERIFY(!page->state().practice);
    }

    void lessonPanelAndSidebarOpenTheScreens() {
        Workspace::Options options;
        options.checkInterval = std::chrono::hours(1);
        // The exit check always agrees, so the app can close at teardown without prompting.
        options.readyToExit = []() -> QCoro::Task<bool> { co_return true; };
        options.probeLimit = std::chrono::seconds(60);  // only a hang reaches it, however loaded the machine
        // The app builds its API from the academy's harness, so it talks to the same dev academy
        // as the pages above.
        CorvalixApp app([this] { return m_academy->harness().makeApi(); }, std::move(options));
        app.resize(1280, 800);
        app.show();
        Workspace* ws = app.workspace();
        // Reconnects through the workspace's run and then requires a profile to be loaded.
        awaitTask(ws->run([ws] { return ws->reconnect(); }));
        QVERIFY2(ws->state().profile, qPrintable(ws->state().message));
        // Selects the profile's academy whose id matches the signed-in one.
        for (const Json& m : ws->state().profile->at("academies"))
            if (m.at("id") == SignedInAcademy::kAcademy) ws->chooseAcademy(m);
        QTRY_VERIFY_WITH_TIMEOUT(!ws->state().busy, kSettle);
        // Opens the lesson as a reading item, then waits for its LessonPanel to appear.
        ws->openItem(Json{{"id", kLesson}, {"kind", "reading"}});
        QTRY_VERIFY_WITH_TIMEOUT(!ws->state().busy && ws->findChild<LessonPanel*>(), kSettle);
        auto* navigator = app.findChild<Navigator*>();
        // The panel's "Open practice" action must push a PracticePage with the practice title onto
        // the navigator.
        ws->findChild<LessonPanel*>()->action(QStringLiteral("Open practice"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<PracticePage*>(navigator->topScreen()), kSettle);
        QCOMPARE(navigator->topTitle(), QStringLiteral("Practice quiz"));
        QTRY_VERIFY_WITH_TIMEOUT(!static_cast<PracticePage*>(navigator->topScreen())->state().busy, kSettle);
        // Popping must succeed. Then the sidebar's Certificates entry pushes the certificates
        // screen, which must finish loading.
        QVERIFY(navigator->pop());
        QTRY_VERIFY_WITH_TIMEOUT(!ws->state().busy, kSettle);
        ws->selectEntry(QStringLiteral("Certificates"));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CertificatesPage*>(navigator->topScreen()), kSettle);
        QCOMPARE(navigator->topTitle(), QStringLiteral("Certificates"));
        QTRY_VERIFY_WITH_TIMEOUT(!static_cast<CertificatesPage*>(navigator->topScreen())->state().busy, kSettle);
    }

    void secondWindowOnTheSameVersionIsRefused() {
        auto first = makePage();
        QVERIFY(first->state().practice);
        // The first page still holds the record for this version, so the second page is refused
        // with the store's already-open text and shows nothing.
        auto second = makePage();
        QCOMPARE(second->state().error, QString::fromLatin1(AttemptDraftStore::kAlreadyOpenText));
        QVERIFY(!second->state().practice);
    }
};

QTEST_MAIN(PracticePageTest)
#include "test_practice_page.moc"
