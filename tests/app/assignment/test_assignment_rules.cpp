// The assignment screen's rules: attachment types, the response count, the recovery record's shape and
// the ids that may go into a file route.
#include "app/learner/assignment_rules.h"

#include <QTest>

using namespace corvalix;
using namespace corvalix::app;

namespace {
// The learner assignment route that every path case below starts from; its ?view=learner query
// must come through unchanged in each route built from it.
const QString kPath = QStringLiteral("/api/native/academies/harbor-academy/lessons/proj-cycling-share/assignment?view=learner");
}

class AssignmentRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a file name with the MIME type mimeFor must give, or an empty string where it
    // must give none; the part after the last dot decides, and letter case does not matter.
    void types_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");  // empty: refused
        QTest::newRow("pdf") << "notes.pdf" << "application/pdf";
        QTest::newRow("upper-case extension") << "a.PDF" << "application/pdf";
        QTest::newRow("png") << "chart.png" << "image/png";
        QTest::newRow("jpg") << "photo.JPG" << "image/jpeg";
        QTest::newRow("jpeg") << "photo.jpeg" << "image/jpeg";
        QTest::newRow("webp") << "scan.webp" << "image/webp";
        // A name that is only a dot and an extension still has an extension, but gif is not one of
        // the accepted types.
        QTest::newRow("gif") << ".gif" << "";
        // With no dot, the whole name is looked up as the extension, so a bare pdf is accepted and
        // report in the next row is not.
        QTest::newRow("bare pdf is taken whole") << "pdf" << "application/pdf";
        QTest::newRow("no dot") << "report" << "";
        QTest::newRow("last dot counts") << "report.pdf.exe" << "";
        // A trailing dot leaves an empty extension, which matches no type.
        QTest::newRow("trailing dot") << "report.pdf." << "";
        QTest::newRow("svg") << "figure.svg" << "";
    }
    void types() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        // mimeFor returns an optional, and value_or turns a refusal into the empty string the rows
        // use.
        const auto found = assignment::mimeFor(name);
        QCOMPARE(found.value_or(QString()), mime);
    }

    // One count, UTF-16 code units, for the limit and the minimum.
    void counts_data() {
        // Each row gives the length limitedResponse must cut to and whether longEnough accepts the
        // text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limited");
        QTest::addColumn<bool>("enough");
        const QString face = QString::fromUtf8("\xF0\x9F\x99\x82");  // two code units
        // Spaces count toward the length kept but not toward the minimum: all fifteen units are
        // kept, nine digits fall short of ten, and the next row's ten digits reach it.
        QTest::newRow("nine characters with spaces") << QStringLiteral("   123456789   ") << qsizetype(15) << false;
        QTest::newRow("ten characters with spaces") << QStringLiteral("  1234567890  ") << qsizetype(14) << true;
        QTest::newRow("exactly the limit") << QString(10000, QLatin1Char('a')) << qsizetype(10000) << true;
        QTest::newRow("one over") << QString(10001, QLatin1Char('a')) << qsizetype(10000) << true;
        // 9,999 letters plus a two-unit character make 10,001 units. Cutting at 10,000 would leave
        // half a pair, so the cut falls back to 9,999.
        QTest::newRow("pair across the limit is not split")
            << (QString(9999, QLatin1Char('a')) + face) << qsizetype(9999) << true;
        // Five characters pass the minimum because the count is in code units, which here is ten.
        QTest::newRow("five faces are ten units") << face.repeated(5) << qsizetype(10) << true;
    }
    void counts() {
        QFETCH(QString, text);
        QFETCH(qsizetype, limited);
        QFETCH(bool, enough);
        const QString cut = assignment::limitedResponse(text);
        QCOMPARE(cut.size(), limited);
        // Whatever its length, the cut must be a prefix of the input and must never end on a high
        // surrogate.
        QVERIFY(text.startsWith(cut));
        QVERIFY(cut.isEmpty() || !cut.back().isHighSurrogate());
        // longEnough judges the whole text and not the cut, so a text over the limit still counts
        // as enough.
        QCOMPARE(assignment::longEnough(text), enough);
    }

    // Each row wraps an answers object in a record with fixed versions and says whether
    // validRecord accepts it.
    void records_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        const std::string limit(10000, 'x');
        const std::string over(10001, 'x');
        // 5,000 faces: 10,000 UTF-16 units, which the editor accepts, so recovery must too.
        std::string faces;
        // Each face is four UTF-8 bytes but two UTF-16 units, so this response is 20,000 bytes yet
        // exactly at the 10,000-unit limit.
        for (int i = 0; i < 5000; ++i) faces += "\xF0\x9F\x99\x82";
        auto record = [](const std::string& answers) {
            return QByteArray::fromStdString(R"({"baseVersion":0,"version":1,"answers":)" + answers + "}");
        };
        QTest::newRow("response only") << record(R"({"response":"hello"})") << true;
        QTest::newRow("full") << record(R"({"response":"","pendingFile":{"path":"/a","name":"a.pdf","hash":"h"},)"
                                        R"("selectedFiles":["x","y"]})")
                              << true;
        // pendingFile and selectedFiles may be null or left out, but response is required and must
        // be a string.
        QTest::newRow("nulls") << record(R"({"response":"","pendingFile":null,"selectedFiles":null})") << true;
        QTest::newRow("10,000 characters") << record(R"({"response":")" + limit + R"("})") << true;
        QTest::newRow("10,000 units of faces") << record(R"({"response":")" + faces + R"("})") << true;
        QTest::newRow("10,001 characters") << record(R"({"response":")" + over + R"("})") << false;
        // selectedFiles must be a list that holds only strings.
        QTest::newRow("number among the files") << record(R"({"response":"","selectedFiles":["x",3]})") << false;
        QTest::newRow("files not a list") << record(R"({"response":"","selectedFiles":"x"})") << false;
        QTest::newRow("no response") << record(R"({"selectedFiles":[]})") << false;
        QTest::newRow("response a number") << record(R"({"response":12})") << false;
        // A pending file needs path, name and hash, and each must be a string.
        QTest::newRow("pending without hash") << record(R"({"response":"","pendingFile":{"path":"/a","name":"a"}})")
                                              << false;
        QTest::newRow("pending with a number") << record(
            R"({"response":"","pendingFile":{"path":"/a","name":"a","hash":1}})") << false;
        // answers itself must be an object.
        QTest::newRow("answers a list") << record(R"([])") << false;
    }
    void records() {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        // validRecord receives a parsed Json tree, not the raw bytes.
        QCOMPARE(assignment::validRecord(Json::parse(json.toStdString())), valid);
    }

    // Only a plain lower-case UUID reaches a file route; everything else is refused, never encoded.
    void fileIds_data() {
        // Accepted rows must build the file route; every other row must throw instead of building
        // any path.
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("uuid") << "c2a9e6d3-1b74-4f05-8e6a-0d9b3c5f7e21" << true;
        // The same UUID in upper case is refused.
        QTest::newRow("upper case") << "C2A9E6D3-1B74-4F05-8E6A-0D9B3C5F7E21" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("climbs out") << "../../courses" << false;
        QTest::newRow("query") << "c2a9e6d3-1b74-4f05-8e6a-0d9b3c5f7e21?view=staff" << false;
        // Only the exact lower-case form passes, so the escaped slash fails like any other stray
        // character.
        QTest::newRow("encoded slash") << "c2a9e6d3%2F1b74-4f05-8e6a-0d9b3c5f7e21" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("short") << "9f-0a" << false;
    }
    void fileIds() {
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        QCOMPARE(assignment::validFileId(id), accepted);
        if (accepted) {
            // The file route puts assignment-files/ and the id where the assignment segment was,
            // and the ?view=learner query stays last.
            QCOMPARE(assignment::filePath(kPath, id),
                     QStringLiteral("/api/native/academies/harbor-academy/lessons/proj-cycling-share/"
                                    "assignment-files/") +
                         id + QStringLiteral("?view=learner"));
        } else {
            // filePath checks the id itself, so a caller that skipped validFileId still gets
            // std::invalid_argument.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, assignment::filePath(kPath, id));
        }
    }

    void routes() {
        // The list route swaps the same segment without an id, and the query is still last.
        QCOMPARE(assignment::filesPath(kPath),
                 QStringLiteral("/api/native/academies/harbor-academy/lessons/proj-cycling-share/"
                                "assignment-files?view=learner"));
        // assignmentRoute builds the learner route from the academy and lesson slugs, and throws
        // for a parent segment or for a slug holding a slash.
        QCOMPARE(assignment::assignmentRoute(QStringLiteral("harbor-academy"), QStringLiteral("proj-cycling-share")),
                 kPath);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 assignment::assignmentRoute(QStringLiteral("harbor-academy"), QStringLiteral("..")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 assignment::assignmentRoute(QStringLiteral("a/b"), QStringLiteral("proj")));
    }
};

QTEST_MAIN(AssignmentRulesTest)
#include "test_assignment_rules.moc"
