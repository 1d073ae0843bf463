// The item editor's rules and the composers' edits and summaries, as tables.
#include "app/staff/batch_editor_rules.h"
#include "app/staff/delivery_composer.h"
#include "app/staff/question_composer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace corvalix;
using namespace corvalix::app::staff;

namespace {

// Shorthand for Json::parse on a literal, used where a test body builds a fixed form or record
// rather than reading one from a table row.
Json parse(const char* text) {
    return Json::parse(text);
}
// Builds a QString from a UTF-8 literal, so expected texts compare as QString against what the
// editor and composers return.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// Qt Test fixture: each private slot is a test, and a slot named X_data fills the table that
// QFETCH reads in X, which then runs once per row, with the row name shown on failure.
class ItemRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Rows for editor::refusal give a form, the typed value and the expected refusal, where an
    // empty refusal means the value is accepted. A name form counts characters after trimming.
    // Forms of other kinds, and some flags, skip that check.
    void plainTextValidation_data() {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("refusal");
        // Every length failure expects this one message, whether the value is too short, too long
        // or blank, so a row cannot tell which limit was hit.
        const QString name = QStringLiteral("Check the name and its permitted length.");
        // " a " trims to one character. With no minLength given, one character is refused and the
        // next row's two are accepted.
        QTest::newRow("one character after trimming") << QByteArray(R"({"value":""})") << " a " << name;
        QTest::newRow("two characters") << QByteArray(R"({"value":""})") << "ab"
                                        << "";
        QTest::newRow("blank") << QByteArray(R"({"value":""})") << "   " << name;
        QTest::newRow("minLength 5, four characters") << QByteArray(R"({"minLength":5})") << "abcd" << name;
        // Exactly 80 passes and 81 fails, so with no maxLength the upper bound is 80 and
        // inclusive.
        QTest::newRow("default max 80") << QByteArray(R"({})") << QString(80, 'x') << "";
        QTest::newRow("default max 80, 81") << QByteArray(R"({})") << QString(81, 'x') << name;
        // 84 characters pass, because the two spaces on each side are trimmed first and leave
        // exactly 80.
        QTest::newRow("trimmed before counting") << QByteArray(R"({})") << "  " + QString(80, 'x') + "  "
                                                 << "";
        QTest::newRow("maxLength 120, 100") << QByteArray(R"({"maxLength":120})") << QString(100, 'x') << "";
        // Unlike the kinds below, a create form still goes through the length check, so a single
        // character is refused.
        QTest::newRow("create is checked") << QByteArray(R"({"kind":"create"})") << "a" << name;
        // The expiry, academy-setting, assessment-setting and question-field kinds, and the
        // operation, hideField and composer flags, all accept an empty or one-character value
        // here, so none of them applies the name length rule.
        QTest::newRow("expiry blank") << QByteArray(R"({"kind":"expiry"})") << ""
                                      << "";
        QTest::newRow("academy setting") << QByteArray(R"({"kind":"academy-setting"})") << ""
                                         << "";
        QTest::newRow("assessment setting") << QByteArray(R"({"kind":"assessment-setting"})") << "x"
                                            << "";
        QTest::newRow("question field") << QByteArray(R"({"kind":"question-field"})") << ""
                                        << "";
        QTest::newRow("operation") << QByteArray(R"({"operation":true})") << ""
                                   << "";
        QTest::newRow("hideField alone is a confirmation") << QByteArray(R"({"hideField":true})") << ""
                                                           << "";
        QTest::newRow("composer") << QByteArray(R"({"composer":true})") << ""
                                  << "";
        // A document form has its own rule. An empty value is refused with a separate message,
        // while any non-empty text, such as "{}", is accepted.
        QTest::newRow("document without a selection") << QByteArray(R"({"documentUpload":true})") << ""
                                                      << "Choose a document first.";
        QTest::newRow("document with a selection") << QByteArray(R"({"documentUpload":true})") << "{}"
                                                   << "";
        // Limits of the wrong JSON type are not used: a string "9" does not refuse two characters,
        // and a null maxLength does not block the value.
        QTest::newRow("limits of the wrong type") << QByteArray(R"({"minLength":"9","maxLength":null})") << "ab"
                                                  << "";
    }
    // refusal returns an optional. value_or(QString()) maps "no refusal" to the empty string that
    // the table uses for acceptance.
    void plainTextValidation() {
        QFETCH(QByteArray, form);
        QFETCH(QString, value);
        QFETCH(QString, refusal);
        const auto r = editor::refusal(Json::parse(form.toStdString()), value);
        QCOMPARE(r.value_or(QString()), refusal);
    }

    // Rows for editor::offered give a saved draft record and whether it should be offered against
    // the fixed form below. A changed value is offered, an equal unsubmitted one is not, and a
    // submitted one is offered even when equal. A completed draft is never offered, even if it was
    // submitted. A record with no answers is offered.
    void offerRule_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("offered");
        QTest::newRow("changed") << QByteArray(R"({"answers":{"value":"Evening B","submitted":false}})") << true;
        QTest::newRow("equal, not submitted")
            << QByteArray(R"({"answers":{"value":"Evening","submitted":false}})") << false;
        QTest::newRow("equal but submitted")
            << QByteArray(R"({"answers":{"value":"Evening","submitted":true}})") << true;
        QTest::newRow("completed") << QByteArray(R"({"answers":{"value":"Evening B","completed":true}})") << false;
        QTest::newRow("completed and submitted")
            << QByteArray(R"({"answers":{"value":"Evening","submitted":true,"completed":true}})") << false;
        QTest::newRow("no answers") << QByteArray(R"({"version":3})") << true;
    }
    void offerRule() {
        QFETCH(QByteArray, record);
        QFETCH(bool, offered);
        // The form stays the same in every row, with value "Evening" and revision "4", so only the
        // record decides the outcome.
        const Json form = parse(R"({"value":"Evening","revision":"4"})");
        QCOMPARE(editor::offered(Json::parse(record.toStdString()), form), offered);
    }

    // Rows for editor::restore vary the form and the draft's submitted flag. For a plain name
    // form, a submitted draft comes back unsubmitted and based on the form's revision "5". Create,
    // operation and hideField forms keep a submitted draft submitted, on its own revision "3". An
    // unsubmitted draft of any form is based on "5".
    void restoreRebasesOnlyUnsubmitted_data() {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<bool>("draftSubmitted");
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<QString>("revision");
        QTest::newRow("name, unsubmitted") << QByteArray(R"({"revision":"5"})") << false << false << "5";
        // Worked case: the draft has submitted true, but the form has no kind or flag, so the
        // expected result is submitted false with base revision "5", not the draft's "3".
        QTest::newRow("name, submitted: re-based") << QByteArray(R"({"revision":"5"})") << true << false << "5";
        QTest::newRow("create, submitted") << QByteArray(R"({"kind":"create","revision":"5"})") << true << true << "3";
        QTest::newRow("create, unsubmitted")
            << QByteArray(R"({"kind":"create","revision":"5"})") << false << false << "5";
        QTest::newRow("operation, submitted")
            << QByteArray(R"({"operation":true,"revision":"5"})") << true << true << "3";
        QTest::newRow("confirmation, submitted")
            << QByteArray(R"({"hideField":true,"revision":"5"})") << true << true << "3";
    }
    void restoreRebasesOnlyUnsubmitted() {
        QFETCH(QByteArray, form);
        QFETCH(bool, draftSubmitted);
        QFETCH(bool, submitted);
        QFETCH(QString, revision);
        // The draft keeps value, revision and requestId fixed. Only its submitted flag is set per
        // row, through Json's nested operator[].
        Json record = parse(R"({"answers":{"value":"Spring","revision":"3","requestId":"r-1"}})");
        record["answers"]["submitted"] = draftSubmitted;
        const auto r = editor::restore(record, Json::parse(form.toStdString()));
        // The value and the requestId come back from the draft unchanged in every row, whatever
        // the form or flag.
        QCOMPARE(r.value, QStringLiteral("Spring"));
        QCOMPARE(r.requestId, QStringLiteral("r-1"));
        QCOMPARE(r.submitted, submitted);
        QCOMPARE(r.baseRevision, revision);
    }

    // Rows for editor::titleFor map a target path to a panel title. Any path with a questions
    // segment gives "Question editor", even "assessments/a/questions/q/prompt", which would
    // otherwise match the assessments case. So the questions check wins over the leading segment.
    // Branding, academy-access and join-requests share "Academy settings".
    void titles_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("title");
        QTest::newRow("document") << "documents/doc-1"
                                  << "Protected document upload";
        QTest::newRow("policy") << "enrolment-policy/course/c/selfEnrollment"
                                << "Enrolment policy";
        QTest::newRow("invitation") << "invitations/new"
                                    << "Academy invitations";
        QTest::newRow("question") << "assessments/a/questions/q/prompt"
                                  << "Question editor";
        QTest::newRow("question list op") << "x/questions/y"
                                          << "Question editor";
        QTest::newRow("assessment") << "assessments/a/delivery"
                                    << "Assessment settings";
        QTest::newRow("branding") << "branding/name"
                                  << "Academy settings";
        QTest::newRow("access") << "academy-access/joining"
                                << "Academy settings";
        QTest::newRow("join") << "join-requests/j"
                              << "Academy settings";
        QTest::newRow("batch") << "batches/new"
                               << "Batch settings";
    }
    void titles() {
        QFETCH(QString, target);
        QFETCH(QString, title);
        QCOMPARE(editor::titleFor(target), title);
    }

    // Rows for editor::saveLabel show the order of choice: a submitted draft wins over everything,
    // then an explicit saveLabel, then the composer flag, then the kind. A kind that is not text,
    // such as 7, falls through to the batch-name label.
    void saveLabels_data() {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<QString>("label");
        QTest::newRow("submitted wins") << QByteArray(R"({"saveLabel":"Send"})") << true << "Confirm saved request";
        // An explicit saveLabel beats kind "create", which on its own would give "Create batch".
        QTest::newRow("given") << QByteArray(R"({"saveLabel":"Send invitations","kind":"create"})") << false
                               << "Send invitations";
        // With the composer flag, kind "create" reads "Create question" instead of the batch
        // wording. Any other kind reads "Save answer choices".
        QTest::newRow("composer create") << QByteArray(R"({"composer":true,"kind":"create"})") << false
                                         << "Create question";
        QTest::newRow("composer") << QByteArray(R"({"composer":true,"kind":"question-field"})") << false
                                  << "Save answer choices";
        QTest::newRow("assessment") << QByteArray(R"({"kind":"assessment-setting"})") << false
                                    << "Save assessment setting";
        QTest::newRow("question field") << QByteArray(R"({"kind":"question-field"})") << false << "Save question field";
        QTest::newRow("expiry") << QByteArray(R"({"kind":"expiry"})") << false << "Confirm expiry change";
        QTest::newRow("create") << QByteArray(R"({"kind":"create"})") << false << "Create batch";
        QTest::newRow("other") << QByteArray(R"({"kind":7})") << false << "Save batch name";
    }
    void saveLabels() {
        QFETCH(QByteArray, form);
        QFETCH(bool, submitted);
        QFETCH(QString, label);
        QCOMPARE(editor::saveLabel(Json::parse(form.toStdString()), submitted), label);
    }

    void inputsAndDefaults() {
        // The input type follows a precedence chain: documentUpload beats delivery, delivery beats
        // composer, composer beats options, and an options list beats hideField. hideField alone
        // means no input at all.
        QCOMPARE(editor::inputFor(parse(R"({"documentUpload":true,"delivery":true})")), editor::Input::Document);
        QCOMPARE(editor::inputFor(parse(R"({"delivery":true,"composer":true})")), editor::Input::Delivery);
        QCOMPARE(editor::inputFor(parse(R"({"composer":true,"options":[]})")), editor::Input::Composer);
        QCOMPARE(editor::inputFor(parse(R"({"options":[],"hideField":true})")), editor::Input::Choice);
        QCOMPARE(editor::inputFor(parse(R"({"hideField":true})")), editor::Input::None);
        // Options that are not a list: a text input instead.
        QCOMPARE(editor::inputFor(parse(R"({"options":"On"})")), editor::Input::Text);
        // The expiry kind changes both the label and the limit. Its 10 characters match the
        // YYYY-MM-DD pattern in the label, while the default is "Batch name" with 80.
        QCOMPARE(editor::inputLabel(parse(R"({"kind":"expiry"})")), q("Access end date (YYYY-MM-DD, IST)"));
        QCOMPARE(editor::inputLabel(parse(R"({})")), q("Batch name"));
        QCOMPARE(editor::maxLength(parse(R"({"kind":"expiry"})")), 10);
        QCOMPARE(editor::maxLength(parse(R"({})")), 80);
        // Only the opening sentence of the create notice is fixed here. The rest of the text can
        // change without failing this check.
        QVERIFY(editor::noticeFor(parse(R"({"kind":"create"})")).startsWith(q("Create an empty batch.")));
        // An unavailable form disables Save when the second argument is false. With true, Save is
        // enabled for the same form.
        QVERIFY(!editor::saveEnabled(parse(R"({"unavailable":true})"), false));
        QVERIFY(editor::saveEnabled(parse(R"({"unavailable":true})"), true));
    }

    // Rows for editor::documentType map a file name to a MIME type by its extension, ignoring
    // case, so "REPORT.PDF" and "photo.JPEG" are recognised. Only the last extension counts, so
    // "notes.pdf.exe" is refused, and a trailing full stop leaves no extension. A name with no
    // full stop at all is read whole as the extension, so "pdf" maps to application/pdf.
    void documentTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("upper-case PDF") << "REPORT.PDF"
                                        << "application/pdf";
        QTest::newRow("png") << "chart.png"
                             << "image/png";
        QTest::newRow("jpg") << "photo.jpg"
                             << "image/jpeg";
        QTest::newRow("jpeg") << "photo.JPEG"
                              << "image/jpeg";
        QTest::newRow("webp") << "scan.webp"
                              << "image/webp";
        QTest::newRow("pdf.exe") << "notes.pdf.exe"
                                 << "";
        QTest::newRow("no full stop") << "pdf"
                                      << "application/pdf";
        QTest::newRow("trailing full stop") << "notes."
                                            << "";
    }
    void documentTypes() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        // A refused name returns an empty optional, shown as the empty string through value_or.
        QCOMPARE(editor::documentType(name).value_or(QString()), mime);
    }

    // Rows for editor::displayValue show how a stored value is presented. A document selection
    // shows its name field, and text that is not a selection shows "No file selected". An option
    // value shows its label, skipping the non-object entry 7, and an unknown value is shown raw. A
    // delivery value becomes its multi-line summary, and plain text is shown as it is.
    void displayValues_data() {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("document") << QByteArray(R"({"documentUpload":true})")
                                  << R"({"path":"/tmp/a.pdf","name":"a.pdf","mime":"application/pdf","hash":"ab"})"
                                  << "a.pdf";
        QTest::newRow("document, not a selection") << QByteArray(R"({"documentUpload":true})") << "x"
                                                   << "No file selected";
        QTest::newRow("option label") << QByteArray(R"({"options":[{"value":"true","label":"On"},7]})") << "true"
                                      << "On";
        QTest::newRow("no such option") << QByteArray(R"({"options":[{"value":"true","label":"On"}]})") << "maybe"
                                        << "maybe";
        // Empty instants read "Not set". A stored date-T-time reads as date, space, time, followed
        // by "IST". The policy "held" is shown capitalised.
        QTest::newRow("delivery")
            << QByteArray(R"({"delivery":true})")
            << R"({"entryOpensAt":"","entryClosesAt":"2027-01-12T17:00","resultPolicy":"held","resultReleaseAt":""})"
            << "Entry opens: Not set\nEntry closes: 2027-01-12 17:00 IST\nResults: Held\nRelease "
               "time: Not set";
        QTest::newRow("text") << QByteArray(R"({})") << "Evening"
                              << "Evening";
    }
    void displayValues() {
        QFETCH(QByteArray, form);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(editor::displayValue(Json::parse(form.toStdString()), value), shown);
    }

    // ---- question composer edits

    void questionEdits_data() {
        // Each row gives a question before an edit, the edit as a colon-separated command and the
        // expected encoded text. The comparison is on the exact string, so key order and
        // formatting are part of what is checked.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QByteArray>("after");
        // A four-option single-choice question with index 2 correct and 3 points, shared by the
        // first two rows.
        const QByteArray four =
            R"({"prompt":"P","kind":"single_choice","options":["a","b","c","d"],"correctIndexes":[2],"points":3})";
        // Switching to true_false replaces the options with "True" and "False" and clears the
        // correct answers. Prompt and points stay in their places.
        QTest::newRow("to true/false")
            << four << "kind:true_false"
            << QByteArray(
                   R"({"prompt":"P","kind":"true_false","options":["True","False"],"correctIndexes":[],"points":3})");
        // Switching to multiple_choice keeps all four options but still clears correctIndexes, so
        // no answer carries over from the single-choice rule.
        QTest::newRow("to multiple clears answers")
            << four << "kind:multiple_choice"
            << QByteArray(
                   R"({"prompt":"P","kind":"multiple_choice","options":["a","b","c","d"],"correctIndexes":[],"points":3})");
        // In single choice, turning index 1 on replaces the previous answer: [0] becomes [1].
        QTest::newRow("single: B replaces A")
            << QByteArray(R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[0]})") << "correct:1:on"
            << QByteArray(R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[1]})");
        // In multiple choice, a new index is added and the list is kept sorted: turning 0 on with
        // [2] gives [0,2], not [2,0].
        QTest::newRow("multiple: both, sorted")
            << QByteArray(R"({"kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[2]})")
            << "correct:0:on"
            << QByteArray(R"({"kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[0,2]})");
        // Turning an index off removes only that index: [0,2] minus 2 gives [0].
        QTest::newRow("multiple: off")
            << QByteArray(R"({"kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[0,2]})")
            << "correct:2:off"
            << QByteArray(R"({"kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[0]})");
        // In single choice, turning off the only answer leaves an empty list rather than choosing
        // another option.
        QTest::newRow("single: off clears")
            << QByteArray(R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[1]})") << "correct:1:off"
            << QByteArray(R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[]})");
        // Add appends an empty option and leaves the correct indexes as they were.
        QTest::newRow("add") << QByteArray(R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[1]})")
                             << "add"
                             << QByteArray(R"({"kind":"single_choice","options":["a","b",""],"correctIndexes":[1]})");
        // Removing the last of three options also drops its index: [0,2] becomes [0], so no index
        // points past the list.
        QTest::newRow("remove drops the last correct index")
            << QByteArray(R"({"kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[0,2]})") << "remove"
            << QByteArray(R"({"kind":"multiple_choice","options":["a","b"],"correctIndexes":[0]})");
        // The unknown key "x" survives the edit and stays first in the encoded text.
        QTest::newRow("option text")
            << QByteArray(R"({"x":1,"kind":"single_choice","options":["a","b"],"correctIndexes":[]})")
            << "option:1:beta"
            << QByteArray(R"({"x":1,"kind":"single_choice","options":["a","beta"],"correctIndexes":[]})");
        // Unknown keys keep their original position: "explanation" stays ahead of "prompt" after
        // the prompt changes.
        QTest::newRow("prompt, unknown keys in order")
            << QByteArray(
                   R"({"explanation":"E","prompt":"P","kind":"single_choice","options":["a","b"],"correctIndexes":[0],"points":2})")
            << "prompt:New"
            << QByteArray(
                   R"({"explanation":"E","prompt":"New","kind":"single_choice","options":["a","b"],"correctIndexes":[0],"points":2})");
        // Decoding reads malformed lists tolerantly. The non-text option 5 becomes "". From
        // [7,-1,0.5,1], only 1 is an integer within range and is kept. Turning 0 on then gives
        // [0,1].
        QTest::newRow("malformed lists are read tolerantly")
            << QByteArray(R"({"kind":"multiple_choice","options":["a",5],"correctIndexes":[7,-1,0.5,1]})")
            << "correct:0:on" << QByteArray(R"({"kind":"multiple_choice","options":["a",""],"correctIndexes":[0,1]})");
        // A value that is not an object decodes to an empty question. After add, the encoding
        // holds only options [""] and correctIndexes [], with no kind or prompt keys.
        QTest::newRow("not an object") << QByteArray("[1,2]") << "add"
                                       << QByteArray(R"({"options":[""],"correctIndexes":[]})");
    }
    void questionEdits() {
        QFETCH(QByteArray, before);
        QFETCH(QString, edit);
        QFETCH(QByteArray, after);
        // The edit text is split at each colon into a command and its arguments. "option:1:beta"
        // gives index 1 and text "beta", and "correct:0:on" turns the toggle on, since any third
        // part other than "on" means off.
        Json v = question::decode(QString::fromUtf8(before));
        const QStringList parts = edit.split(QLatin1Char(':'));
        if (parts[0] == QLatin1String("kind")) v = question::setKind(v, parts[1]);
        if (parts[0] == QLatin1String("correct")) v = question::setCorrect(v, parts[1].toInt(), parts[2] == "on");
        if (parts[0] == QLatin1String("add")) v = question::addOption(v);
        if (parts[0] == QLatin1String("remove")) v = question::removeLastOption(v);
        if (parts[0] == QLatin1String("option")) v = question::setOption(v, parts[1].toInt(), parts[2]);
        if (parts[0] == QLatin1String("prompt")) v = question::setPrompt(v, parts[1]);
        // Each command is tested separately and only one matches per row, so exactly one edit is
        // applied before encode.
        QCOMPARE(question::encode(v), QString::fromUtf8(after));
    }

    // letter turns a zero-based index into a label: 0 is A and 25 is Z, and 26 rolls over to two
    // letters, AA.
    void letters() {
        QCOMPARE(question::letter(0), q("A"));
        QCOMPARE(question::letter(3), q("D"));
        QCOMPARE(question::letter(4), q("E"));
        QCOMPARE(question::letter(25), q("Z"));
        QCOMPARE(question::letter(26), q("AA"));
    }

    // Rows for questionDraftSummary: a valid draft gives an optional prompt line, a type line and
    // lettered options, with "(correct)" after each correct one. Anything the summary cannot read
    // gives one fixed message instead of partial output.
    void questionSummaries_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("summary");
        const QString failed = q("This saved draft cannot be displayed. It remains retained on this device.");
        QTest::newRow("with prompt")
            << R"({"prompt":"Pick","kind":"multiple_choice","options":["a","b","c"],"correctIndexes":[0,2]})"
            << "Pick\nType: multiple_choice\nA. a (correct)\nB. b\nC. c (correct)";
        QTest::newRow("without prompt") << R"({"kind":"true_false","options":["True","False"],"correctIndexes":[1]})"
                                        << "Type: true_false\nA. True\nB. False (correct)";
        // A null prompt is treated as absent and leaves no prompt line, while a prompt of 3 fails
        // below.
        QTest::newRow("null prompt")
            << R"({"prompt":null,"kind":"single_choice","options":["a","b"],"correctIndexes":[]})"
            << "Type: single_choice\nA. a\nB. b";
        QTest::newRow("not JSON") << "Evening" << failed;
        QTest::newRow("not an object") << "[]" << failed;
        QTest::newRow("option not text") << R"({"kind":"single_choice","options":["a",2],"correctIndexes":[]})"
                                         << failed;
        // Five text options with no bad index still fail. This fits the panel test below, where at
        // four options the add button is hidden.
        QTest::newRow("five options")
            << R"({"kind":"single_choice","options":["a","b","c","d","e"],"correctIndexes":[]})" << failed;
        // Unlike decode's tolerant reading in the edit rows, the summary refuses an out-of-range,
        // negative or fractional index outright.
        QTest::newRow("index out of range")
            << R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[2]})" << failed;
        QTest::newRow("negative index") << R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[-1]})"
                                        << failed;
        QTest::newRow("fractional index")
            << R"({"kind":"single_choice","options":["a","b"],"correctIndexes":[0.5]})" << failed;
        QTest::newRow("prompt not text")
            << R"({"prompt":3,"kind":"single_choice","options":["a","b"],"correctIndexes":[]})" << failed;
    }
    void questionSummaries() {
        QFETCH(QString, value);
        QFETCH(QString, summary);
        QCOMPARE(questionDraftSummary(value), summary);
    }

    // ---- delivery

    void instants_data() {
        // Rows for delivery::split: a stored instant splits at "T" into a date and a time. With no
        // "T" the whole text is the date, and a leading "T" leaves only a time. Seconds are kept
        // rather than cut.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::newRow("both") << "2027-01-12T17:00"
                              << "2027-01-12"
                              << "17:00";
        QTest::newRow("none") << ""
                              << ""
                              << "";
        QTest::newRow("no T") << "2027-01-12"
                              << "2027-01-12"
                              << "";
        QTest::newRow("time alone") << "T09:30"
                                    << ""
                                    << "09:30";
        QTest::newRow("seconds kept") << "2027-01-12T17:00:00"
                                      << "2027-01-12"
                                      << "17:00:00";
    }
    void instants() {
        QFETCH(QString, stored);
        QFETCH(QString, date);
        QFETCH(QString, time);
        const auto instant = delivery::split(stored);
        QCOMPARE(instant.date, date);
        QCOMPARE(instant.time, time);
        // join is checked against the stored text. It writes "T" whenever either part is
        // non-empty, and nothing when both are empty. A date alone therefore joins with a trailing
        // "T", the one case that does not round-trip.
        QCOMPARE(delivery::join(date, time), stored == QLatin1String("2027-01-12") ? q("2027-01-12T") : stored);
    }

    void deliverySummaries_data() {
        // Rows for deliveryDraftSummary: one line for each of the four fields, with empty instants
        // reading "Not set" and the policy capitalised. A missing key, an instant that is not text
        // or text that is not JSON gives the fixed failure message.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("summary");
        const QString failed = q("This saved delivery draft cannot be displayed. It remains retained on this device.");
        QTest::newRow("set and unset")
            << R"({"entryOpensAt":"2027-01-12T17:00","entryClosesAt":"","resultPolicy":"scheduled","resultReleaseAt":"2027-02-01T09:00"})"
            << "Entry opens: 2027-01-12 17:00 IST\nEntry closes: Not set\nResults: Scheduled\nRelease time: 2027-02-01 "
               "09:00 IST";
        QTest::newRow("immediate")
            << R"({"entryOpensAt":"","entryClosesAt":"","resultPolicy":"immediate","resultReleaseAt":""})"
            << "Entry opens: Not set\nEntry closes: Not set\nResults: Immediate\nRelease time: Not set";
        // entryClosesAt is left out entirely here. An empty string is accepted, but the key itself
        // must be present.
        QTest::newRow("instant missing") << R"({"entryOpensAt":"","resultPolicy":"held","resultReleaseAt":""})"
                                         << failed;
        QTest::newRow("instant not text")
            << R"({"entryOpensAt":5,"entryClosesAt":"","resultPolicy":"held","resultReleaseAt":""})" << failed;
        QTest::newRow("not JSON") << "soon" << failed;
    }
    void deliverySummaries() {
        QFETCH(QString, value);
        QFETCH(QString, summary);
        QCOMPARE(deliveryDraftSummary(value), summary);
    }

    // ---- the panels

    void questionPanelEdits() {
        // reported collects every value the composer emits. The callback feeds each value straight
        // back through setValue, as a host that stores and re-renders would, so the checks below
        // cover what survives a re-render.
        QStringList reported;
        // Declared before the lambda so the lambda can capture it by reference. It is assigned
        // before any edit can trigger the callback.
        QuestionComposer* composer = nullptr;
        const QString start =
            q(R"({"prompt":"P","kind":"single_choice","options":["a","b","c","d"],"correctIndexes":[0],"points":3})");
        // The second argument true leaves the panel editable, as the later call with false shows.
        composer = new QuestionComposer(start, true, [&](const QString& v) {
            reported << v;
            composer->setValue(v, true);
        });
        // The unique_ptr deletes the widget when the test ends. reported and composer are locals,
        // and both outlive every callback.
        std::unique_ptr<QuestionComposer> owner(composer);
        // Shown so that setFocus and typing reach the field as they would in a real window.
        composer->show();
        // Fields are found by name: "question-prompt" for the prompt, and "option-" plus the kind
        // plus the index for each option.
        QVERIFY(composer->field(q("question-prompt")));
        QVERIFY(composer->field(q("option-single_choice-3")));
        // With four options the add button is hidden while remove stays visible, the same limit of
        // four that the summary enforces.
        QVERIFY(!composer->addButton()->isVisibleTo(composer));
        QVERIFY(composer->removeButton()->isVisibleTo(composer));
        // Typing into an option keeps that very field (focus survives) and reports the whole value.
        QPlainTextEdit* b = composer->field(q("option-single_choice-1"));
        b->setFocus();
        b->moveCursor(QTextCursor::End);
        QTest::keyClicks(b, q("!"));
        QCOMPARE(composer->field(q("option-single_choice-1")), b);
        QCOMPARE(question::options(question::decode(reported.last()))[1], q("b!"));
        // B on while A is on: only B.
        composer->correctToggle(1)->click();
        QCOMPARE(question::correctIndexes(question::decode(reported.last())), std::vector<int>{1});
        QVERIFY(!composer->correctToggle(0)->isChecked());
        // True / false: two options, no answer, no add or remove.
        composer->typeChooser()->setCurrentIndex(composer->typeChooser()->findData(q("true_false")));
        QCOMPARE(reported.last(),
                 q(R"({"prompt":"P","kind":"true_false","options":["True","False"],"correctIndexes":[],"points":3})"));
        QTRY_VERIFY(composer->field(q("option-true_false-1")));
        QVERIFY(!composer->addButton()->isVisibleTo(composer));
        QVERIFY(!composer->removeButton()->isVisibleTo(composer));
        // Disabled: nothing accepts edits.
        composer->setValue(composer->value(), false);
        QVERIFY(!composer->field(q("question-prompt"))->isEnabled());
        QVERIFY(!composer->typeChooser()->isEnabled());
    }

    void deliveryPanelEdits() {
        QStringList reported;
        DeliveryComposer* composer = nullptr;
        // The stored value carries an extra key "x", which must survive every edit made through
        // the panel.
        composer = new DeliveryComposer(
            q(R"({"entryOpensAt":"2027-01-12T17:00","entryClosesAt":"","resultPolicy":"held","resultReleaseAt":"","x":1})"),
            true, [&](const QString& v) {
                reported << v;
                composer->setValue(v, true);
            });
        std::unique_ptr<DeliveryComposer> owner(composer);
        // The stored opening instant is shown split across a date field and a time field.
        QCOMPARE(composer->field(q("entryOpensAt-date"))->text(), q("2027-01-12"));
        QCOMPARE(composer->field(q("entryOpensAt-time"))->text(), q("17:00"));
        // Clearing both clears the boundary.
        composer->field(q("entryOpensAt-date"))->clear();
        QTest::keyClick(composer->field(q("entryOpensAt-time")), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(composer->field(q("entryOpensAt-time")), Qt::Key_Delete);
        QTest::keyClicks(composer->field(q("entryOpensAt-date")), q("x"));
        QTest::keyClick(composer->field(q("entryOpensAt-date")), Qt::Key_Backspace);
        QCOMPARE(reported.last(),
                 q(R"({"entryOpensAt":"","entryClosesAt":"","resultPolicy":"held","resultReleaseAt":"","x":1})"));
        // A time alone.
        QTest::keyClicks(composer->field(q("entryClosesAt-time")), q("09:30"));
        QVERIFY(delivery::decode(reported.last())["entryClosesAt"] == Json("T09:30"));
        // The policy is chosen by its item data, and the stored value is expected to use the
        // lower-case "scheduled".
        composer->policyChooser()->setCurrentIndex(composer->policyChooser()->findData(q("scheduled")));
        QVERIFY(delivery::decode(reported.last())["resultPolicy"] == Json("scheduled"));
        // A longer stored time is shown whole, not cut to five characters.
        composer->setValue(
            q(R"({"entryOpensAt":"2027-01-12T17:00:00","entryClosesAt":"","resultPolicy":"held","resultReleaseAt":""})"),
            true);
        QCOMPARE(composer->field(q("entryOpensAt-time"))->text(), q("17:00:00"));
    }
};

// QTEST_MAIN supplies main, which runs every slot of the fixture. The moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ItemRulesTest)
#include "test_item_rules.moc"
