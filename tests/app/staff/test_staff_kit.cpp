// The staff kit's pure parts: page paths, paging, JSON readers, review validation, the page rules.
#include "app/staff/staff_json.h"
#include "app/staff/staff_paths.h"
#include "app/staff/staff_workspace.h"

#include "app/kit/draft_chain.h"
#include "await_task.h"
#include "embedding/method_channel.h"
#include "fake_host.h"

#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <vector>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::app::staff;
using namespace corvalix::testing;
using namespace std::chrono_literals;

namespace {

// Unit tests for the staff kit's pure helpers, driven by QTest data rows: page path checks and
// route building, id segment checks, paging links, tolerant JSON readers, review input validation
// and the numbered page rule chosen for a path and page. Two further tests run DraftChain writes
// against a FakeHost whose seal is delayed or made to fail, count the seals and read back what was
// stored. scopeFor builds one AttemptDraftStore scope per one-character item, so each letter in a
// sequence row stands for its own scope.
QString scopeFor(QChar item) {
    return AttemptDraftStore::scope(QStringLiteral("https://academy.test"), QStringLiteral("account-1"),
                                    QStringLiteral("harbor-academy"), QStringLiteral("course-editor:/") + item);
}

}  // namespace

class StaffKitTest : public QObject {
    Q_OBJECT
private slots:
    // Accepted paths are empty or made of non-empty ASCII segments with no "..", no leading or
    // trailing slash, no fragment and no whitespace or control characters. Percent escapes pass
    // only in the query and only when upper-case; the rows also refuse an escape of a character
    // the URL layer decodes, a bare "%", and a query on an empty path.
    void pagePaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("home") << "" << true;
        QTest::newRow("section") << "reviews" << true;
        QTest::newRow("nested") << "reviews/3f2b6c1e-8d4a-4c1f-9e2b-7a5d0c4e1b90" << true;
        QTest::newRow("query") << "enrolment-policy?type=course&offset=50" << true;
        QTest::newRow("encoded query") << "assessments/a/reports?search=Ana%20L%C3%BAcia" << true;
        QTest::newRow("leading slash") << "/reviews" << false;
        QTest::newRow("dot dot") << "reviews/../team" << false;
        QTest::newRow("dot dot alone") << ".." << false;
        QTest::newRow("double slash") << "reviews//x" << false;
        QTest::newRow("trailing slash") << "reviews/" << false;
        QTest::newRow("fragment") << "reviews#top" << false;
        QTest::newRow("space") << "reviews list" << false;
        QTest::newRow("tab") << "reviews\tx" << false;
        QTest::newRow("newline") << "reviews\nx" << false;
        QTest::newRow("control") << QString::fromUtf8("reviews\x01") << false;
        QTest::newRow("non-ascii") << QString::fromUtf8("r\u00e9views") << false;
        QTest::newRow("percent in path") << "reviews%2Fx" << false;
        QTest::newRow("query the url layer decodes") << "reviews?x=%7E" << false;
        QTest::newRow("lower-case escape") << "reviews?x=%c3%ba" << false;
        QTest::newRow("bare percent") << "reviews?x=%" << false;
        QTest::newRow("query space") << "reviews?x=a b" << false;
        QTest::newRow("empty path with query") << "?offset=0" << false;
    }
    // A safe path is appended to the academy's staff route after a slash, and the empty path maps
    // to the staff route itself; an unsafe one makes pageRoute throw std::invalid_argument, so it
    // never turns into a request.
    void pagePaths() {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(safePagePath(path), safe);
        if (safe) {
            QCOMPARE(pageRoute(QStringLiteral("harbor-academy"), path),
                     path.isEmpty() ? QStringLiteral("/api/native/academies/harbor-academy/staff")
                                    : QStringLiteral("/api/native/academies/harbor-academy/staff/") + path);
        } else {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pageRoute(QStringLiteral("harbor-academy"), path));
        }
    }

    // A plain segment is non-empty, at most 128 characters, not "." or "..", and contains no "/"
    // or "?".
    void segments_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("plain");
        QTest::newRow("uuid") << "3f2b6c1e-8d4a-4c1f-9e2b-7a5d0c4e1b90" << true;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dots") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("query") << "a?b" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("long") << QString(129, QLatin1Char('a')) << false;
        QTest::newRow("longest") << QString(128, QLatin1Char('a')) << true;
    }
    void segments() {
        QFETCH(QString, id);
        QFETCH(bool, plain);
        QCOMPARE(plainSegment(id), plain);
    }

    // The rows show pages of 50: next is offset + 50 when hasMore is true, and previous is offset
    // − 50 floored at 0 whenever offset is above 0. So offset 30 gives previous 0 and next 80,
    // while offset 0 gives no previous link.
    void paging_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::newRow("first, no more") << QByteArray(R"({"offset":0,"hasMore":false})") << "" << "";
        QTest::newRow("first, more") << QByteArray(R"({"offset":0,"hasMore":true})") << "" << "reviews?offset=50";
        QTest::newRow("30 never goes below 0") << QByteArray(R"({"offset":30,"hasMore":true})") << "reviews?offset=0"
                                               << "reviews?offset=80";
        QTest::newRow("100") << QByteArray(R"({"offset":100,"hasMore":true})") << "reviews?offset=50"
                             << "reviews?offset=150";
        QTest::newRow("last") << QByteArray(R"({"offset":50,"hasMore":false})") << "reviews?offset=0" << "";
        // A negative offset gives no links at all, even though offset − 50 would be floored.
        QTest::newRow("negative offset") << QByteArray(R"({"offset":-20,"hasMore":false})") << "" << "";
        // Numbers and booleans given as strings are not coerced, so no links are made.
        QTest::newRow("offset as text") << QByteArray(R"({"offset":"50","hasMore":"true"})") << "" << "";
        QTest::newRow("not an object") << QByteArray(R"([1,2])") << "" << "";
    }
    void paging() {
        QFETCH(QByteArray, page);
        QFETCH(QString, previous);
        QFETCH(QString, next);
        // The given prefix is joined to the computed offset to make each link.
        const Paging p = pagingFor(QStringLiteral("reviews?offset="), Json::parse(page.toStdString()));
        QCOMPARE(p.previous.value_or(QString()), previous);
        QCOMPARE(p.next.value_or(QString()), next);
    }

    // textOf gives strings as they are, numbers and booleans in their JSON spelling, and empty
    // text for null, containers, missing keys or a value that is not an object.
    void readers_data() {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << QByteArray(R"({"k":"Lena <b>"})") << "Lena <b>";
        QTest::newRow("integer") << QByteArray(R"({"k":70})") << "70";
        QTest::newRow("negative") << QByteArray(R"({"k":-3})") << "-3";
        QTest::newRow("real") << QByteArray(R"({"k":7.5})") << "7.5";
        QTest::newRow("boolean") << QByteArray(R"({"k":true})") << "true";
        QTest::newRow("null") << QByteArray(R"({"k":null})") << "";
        QTest::newRow("object") << QByteArray(R"({"k":{"a":1}})") << "";
        QTest::newRow("array") << QByteArray(R"({"k":[1]})") << "";
        QTest::newRow("missing") << QByteArray(R"({})") << "";
        QTest::newRow("not an object") << QByteArray(R"("k")") << "";
    }
    void readers() {
        QFETCH(QByteArray, object);
        QFETCH(QString, text);
        const Json value = Json::parse(object.toStdString());
        QCOMPARE(textOf(value, "k"), text);
        // The list and object readers never throw and fall back to empty containers.
        QVERIFY(listOf(value, "k").is_array());
        QVERIFY(objectOf(value, "k").is_object());
        // isTrue holds only for the JSON boolean true; the string rows, for example, give false.
        QCOMPARE(isTrue(value, "k"), text == QLatin1String("true"));
    }

    // A score must be an integer from 0 to 100 of at most three digits after trimming, with no
    // sign or fraction, so "007" gives 7 while "0100" and "+5" are refused. Feedback is trimmed,
    // and a single remaining character is refused while "ok" passes.
    void reviewValidation_data() {
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<int>("accepted");  // -1: refused
        QTest::newRow("100 ok") << "100" << "ok" << 100;
        QTest::newRow("0") << "0" << "Needs work" << 0;
        QTest::newRow("blanks around") << " 87 " << "  Good  " << 87;
        QTest::newRow("101") << "101" << "ok" << -1;
        QTest::newRow("-1") << "-1" << "ok" << -1;
        QTest::newRow("7.5") << "7.5" << "ok" << -1;
        QTest::newRow("empty") << "" << "ok" << -1;
        QTest::newRow("letters") << "abc" << "ok" << -1;
        QTest::newRow("plus") << "+5" << "ok" << -1;
        QTest::newRow("one character") << "50" << " a " << -1;
        QTest::newRow("blank feedback") << "50" << "   " << -1;
        QTest::newRow("leading zeros") << "007" << "ok" << 7;
        QTest::newRow("too many digits") << "0100" << "ok" << -1;
    }
    void reviewValidation() {
        QFETCH(QString, score);
        QFETCH(QString, feedback);
        QFETCH(int, accepted);
        const auto input = StaffWorkspace::validReview(score, feedback);
        QCOMPARE(input.has_value(), accepted >= 0);
        if (input) {
            QCOMPARE(input->scorePercent, accepted);
            // The accepted feedback is the trimmed text, not the raw input.
            QCOMPARE(input->feedback, feedback.trimmed());
        }
    }

    // Rules are checked in order, so earlier matches win: the empty path gives 1 even with
    // invitations set, and ".../reports" and "reviews/x" match before the plain assessment and
    // review list rules. Join requests and progress report share rule 6, a flag must be JSON true,
    // and anything unmatched gives 18.
    void pageRules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("rule");
        QTest::newRow("home wins") << "" << QByteArray(R"({"invitations":true})") << 1;
        QTest::newRow("invitations") << "invitations" << QByteArray(R"({"invitations":true})") << 2;
        QTest::newRow("policies") << "enrolment-policy?type=course" << QByteArray(R"({"enrollmentPolicies":true})") << 3;
        QTest::newRow("product") << "enrolment-policy/course/c" << QByteArray(R"({"productAccess":true})") << 4;
        QTest::newRow("academy access") << "academy-access" << QByteArray(R"({"academyAccess":true})") << 5;
        QTest::newRow("join requests") << "join-requests" << QByteArray(R"({"joinRequests":true})") << 6;
        QTest::newRow("progress") << "progress-report" << QByteArray(R"({"progressReport":true})") << 6;
        QTest::newRow("branding") << "branding" << QByteArray(R"({"branding":true})") << 7;
        QTest::newRow("questions") << "assessments/a/questions" << QByteArray(R"({"questionList":true})") << 8;
        QTest::newRow("question") << "assessments/a/questions/q" << QByteArray(R"({"questionDetail":true})") << 9;
        QTest::newRow("report before assessment") << "assessments/x/reports" << QByteArray(R"({"report":true})") << 10;
        QTest::newRow("assessment") << "assessments/x" << QByteArray(R"({})") << 11;
        QTest::newRow("batch learning") << "batches/b/courses" << QByteArray(R"({"productType":"course"})") << 12;
        QTest::newRow("batch roster") << "batches/b" << QByteArray(R"({})") << 13;
        QTest::newRow("learners") << "learners/l" << QByteArray(R"({})") << 14;
        QTest::newRow("review before list") << "reviews/x" << QByteArray(R"({})") << 15;
        QTest::newRow("team") << "team" << QByteArray(R"({})") << 16;
        QTest::newRow("review list") << "reviews?offset=50" << QByteArray(R"({})") << 17;
        QTest::newRow("flag must be true") << "other" << QByteArray(R"({"invitations":"yes"})") << 18;
        QTest::newRow("anything else") << "other" << QByteArray(R"({})") << 18;
    }
    void pageRules() {
        QFETCH(QString, path);
        QFETCH(QByteArray, page);
        QFETCH(int, rule);
        QCOMPARE(StaffWorkspace::pageRule(path, Json::parse(page.toStdString())), rule);
    }

    // Writes asked for while a seal is in flight: per scope one waits, the newest record replacing
    // it, so a burst of keystrokes costs two seals and not one per keystroke. Every caller completes,
    // and what each scope holds at the end is its newest record.
    void draftWritesCoalescePerScope_data() {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<int>("seals");
        // The counts fit one seal in flight at a time with at most one waiting record per scope.
        // For example, "aaaab" gives the first a, one waiting a that replaced three others, and
        // one waiting b, which makes 3.
        QTest::newRow("one scope, ten writes") << "aaaaaaaaaa" << 2;
        QTest::newRow("two scopes taking turns") << "abababab" << 3;
        QTest::newRow("one write each") << "ab" << 2;
        QTest::newRow("a run then another scope") << "aaaab" << 3;
    }
    void draftWritesCoalescePerScope() {
        QFETCH(QString, sequence);
        QFETCH(int, seals);
        QTemporaryDir dir;
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        // The delay keeps the first seal in flight while the loop queues the rest, which is what
        // allows the writes to coalesce.
        host.setSealDelay(100ms);
        auto chain = DraftChain::create(ScreenWork::create(&messenger, dir.path()));
        std::vector<QCoro::Task<>> writes;
        std::map<QChar, qint64> newest;
        for (const QChar item : sequence) {
            // newest keeps the last version written for each item, which is what the store must
            // hold at the end.
            const qint64 version = chain->nextVersion();
            newest[item] = version;
            writes.push_back(chain->write(scopeFor(item), DraftChain::record(version, Json{{"text", version}})));
        }
        // Every write task must complete, including those whose record was replaced before it was
        // sealed.
        for (auto& write : writes) awaitTask(std::move(write));
        QCOMPARE(host.count(QStringLiteral("sealDraft")), seals);
        QVERIFY(!chain->anyUnsaved());
        // A separate store over the same directory reads back what the chain sealed.
        AttemptDraftStore probe(&messenger, dir.path());
        for (const auto& [item, version] : newest) {
            const std::optional<Json> stored = awaitTask(probe.read(scopeFor(item)));
            QVERIFY(stored.has_value());
            QCOMPARE(stored->at("version").get<qint64>(), version);
            QCOMPARE(stored->at("answers").at("text").get<qint64>(), version);
        }
    }

    // A refused seal reaches every caller whose record it carried, and the newest stays unsaved.
    void coalescedFailureReachesEveryCaller() {
        QTemporaryDir dir;
        BinaryMessenger messenger;
        FakeHost host(&messenger);
        host.setSealDelay(50ms);
        // Each seal fails after 50 ms, so every waiting write is carried by a failing seal.
        host.setSealFails(true);
        auto chain = DraftChain::create(ScreenWork::create(&messenger, dir.path()));
        std::vector<QCoro::Task<>> writes;
        for (int i = 0; i < 3; ++i) {
            const qint64 version = chain->nextVersion();
            writes.push_back(chain->write(scopeFor(QLatin1Char('a')), DraftChain::record(version, Json::object())));
        }
        // All three callers see the failure, including the ones whose records were merged into a
        // later seal.
        for (auto& write : writes) QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(std::move(write)));
        const auto unsaved = chain->unsaved(scopeFor(QLatin1Char('a')));
        QVERIFY(unsaved.has_value());
        // The chain's third nextVersion() is 3, so the newest record, not the first one, is what
        // stays unsaved.
        QCOMPARE(unsaved->at("version").get<qint64>(), 3);
    }
};

QTEST_MAIN(StaffKitTest)
#include "test_staff_kit.moc"
