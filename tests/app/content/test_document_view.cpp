// The protected document viewer against the dev academy, with protection confirmed by FakeHost.
#include "app/content/native_document_view.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/failures.h"
#include "signed_in_academy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>
#include <vector>

using namespace corvalix;
using namespace corvalix::app;
using corvalix::testing::SignedInAcademy;

namespace {

constexpr int kSettle = 60000;  // a generous bound for sanitiser builds; the wait ends as soon as it settles

// Everything one opened view needs: the window parents the view and so deletes it, and each bool
// the view reports through its callback is appended to results.
struct Opened {
    std::unique_ptr<QWidget> window;
    NativeDocumentView* view = nullptr;
    // Held through a shared_ptr because the callback captures its own copy, so the vector stays
    // valid when Opened is returned by value.
    std::shared_ptr<std::vector<bool>> results = std::make_shared<std::vector<bool>>();
};

// Returns the first child push button whose text matches exactly, or null when none does.
QPushButton* buttonNamed(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Tool buttons are found by tooltip instead of text; the first exact match wins, null when none.
QToolButton* toolNamed(QWidget* root, const QString& tip) {
    for (auto* b : root->findChildren<QToolButton*>())
        if (b->toolTip() == tip) return b;
    return nullptr;
}

// First child label with exactly this text, or null; the text must match in full, including the
// page count or watermark id.
QLabel* labelWith(QWidget* root, const QString& text) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

// Accepts null, so visible(labelWith(...)) is simply false when no such label exists.
bool visible(QWidget* w) { return w && w->isVisible(); }

}  // namespace

class DocumentViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SignedInAcademy> m_service;

    // Opens the lesson's document in a fresh 900 by 700 window. Both the revision in the request
    // path and the revision the view expects default to the revision in the service's lesson
    // record, so a row can make either one disagree with the other.
    Opened open(const QString& lessonId, std::optional<QString> expected = std::nullopt,
                std::optional<QString> revisionInPath = std::nullopt) {
        const QString revision =
            QString::fromStdString(m_service->lesson(lessonId).at("revision").get<std::string>());
        Opened o;
        o.window = std::make_unique<QWidget>();
        o.window->resize(900, 700);
        // The lambda captures this copy of the pointer, not o, which is moved out when returned.
        auto results = o.results;
        // The window becomes the view's parent, so destroying Opened::window also destroys the
        // view.
        o.view = new NativeDocumentView(
            m_service->api(), SignedInAcademy::documentPath(lessonId, revisionInPath.value_or(revision)),
            expected.value_or(revision), [results](bool shown) { results->push_back(shown); }, o.window.get());
        o.view->resize(900, 640);
        o.window->show();
        return o;
    }

private slots:
    void initTestCase() { m_service = std::make_unique<SignedInAcademy>(); }
    void cleanupTestCase() { m_service.reset(); }
    // Runs before each test, so a refused protection or a planted academy fault from one row
    // cannot carry into the next.
    void init() {
        m_service->host().setProtect(corvalix::testing::FakeHost::Protect::Confirmed);
        m_service->academy().clearFaults();
    }

    // The rows agree with fitting the page inside 1600 by 2000 pixels: US letter takes
    // min(1600/612, 2000/792) = 2.525, giving 1545.45 by 2000, rounded to 1545. A4 landscape takes
    // 1600/842 = 1.900, giving 1600 by 1130.6, rounded to 1131. A 100.25-point width at scale 2 is
    // 200.5, which rounds up to 201. A 0.1-point width still gets 1 pixel. A zero width gives an
    // empty QSize.
    void pixelSizes_data() {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("US letter") << QSizeF(612, 792) << QSize(1545, 2000);
        QTest::newRow("A4 landscape") << QSizeF(842, 595) << QSize(1600, 1131);
        QTest::newRow("A4 landscape, exact points") << QSizeF(841.89, 595.276) << QSize(1600, 1131);
        QTest::newRow("half rounds away from zero") << QSizeF(100.25, 1000) << QSize(201, 2000);
        QTest::newRow("sliver keeps one pixel") << QSizeF(0.1, 1000) << QSize(1, 2000);
        QTest::newRow("no size") << QSizeF(0, 792) << QSize();
    }
    void pixelSizes() {
        QFETCH(QSizeF, points);
        QFETCH(QSize, pixels);
        QCOMPARE(documentPagePixels(points), pixels);
    }

    // Pages render at the box size, on white paper, with the page text and buttons for their place.
    void pages_data() {
        QTest::addColumn<QString>("lesson");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<int>("count");
        QTest::newRow("one US letter page") << "doc-frequency-table" << QSize(1545, 2000) << 1;
        QTest::newRow("two A4 landscape pages") << "doc-sampling-plan" << QSize(1600, 1131) << 2;
        // 120 pages still open, while the 121-page row in failures_data is refused, so 120 is the
        // largest count accepted.
        QTest::newRow("120 pages open") << "doc-survey-handbook" << QSize(1545, 2000) << 120;
    }
    void pages() {
        QFETCH(QString, lesson);
        QFETCH(QSize, pixels);
        QFETCH(int, count);
        Opened o = open(lesson);
        // Polls until the view settles, either shown or failed, for at most kSettle milliseconds.
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        QCOMPARE(o.view->state().error, QString());
        // A successful open reports through the callback exactly once, with true.
        QCOMPARE(*o.results, std::vector<bool>{true});
        QCOMPARE(o.view->imageSize(), pixels);
        // Composited onto white: the margin outside the page frame is opaque white, not transparent.
        QCOMPARE(o.view->image().pixelColor(4, 4), QColor(Qt::white));
        QVERIFY(!o.view->image().hasAlphaChannel());
        // ...and the page's own drawing is there: the frame runs through the middle of the left edge.
        int inked = 0;
        // Counts non-white pixels across the left eighth of the middle row. For US letter that is
        // x from 0 to 192 at y = 1000.
        for (int x = 0; x < pixels.width() / 8; ++x)
            inked += o.view->image().pixelColor(x, pixels.height() / 2) != QColor(Qt::white);
        QVERIFY(inked > 0);
        QVERIFY(labelWith(o.view, QStringLiteral("Page 1 of %1").arg(count)));
        // The page is zero-based internally. On the first page, Previous is disabled, and Next is
        // enabled only when there is a second page.
        QVERIFY(!buttonNamed(o.view, "Previous page")->isEnabled());
        QCOMPARE(buttonNamed(o.view, "Next page")->isEnabled(), count > 1);
        QVERIFY(visible(o.view->canvas()));
        // The canvas height is the same 460 for all three documents, whatever their page size.
        QCOMPARE(o.view->canvas()->height(), 460);
        // The watermark id must pass validWatermarkId and be shown in the "Private document · "
        // label.
        QVERIFY(validWatermarkId(o.view->state().watermarkId));
        QVERIFY(labelWith(o.view, QStringLiteral("Private document · ") + o.view->state().watermarkId));

        if (count < 2) return;
        // The next page: buttons wait while it renders, then the page moves on.
        const int before = DocumentBitmap::alive();
        buttonNamed(o.view, "Next page")->click();
        // The click sets busy at once, without an event loop turn, so both buttons and the
        // progress bar can be checked before the next page renders.
        QVERIFY(o.view->state().busy);
        QVERIFY(!buttonNamed(o.view, "Next page")->isEnabled());
        QVERIFY(!buttonNamed(o.view, "Previous page")->isEnabled());
        QVERIFY(visible(o.view->findChild<QProgressBar*>()));
        QTRY_VERIFY_WITH_TIMEOUT(!o.view->state().busy, kSettle);
        QCOMPARE(o.view->state().page, 1);
        QVERIFY(labelWith(o.view, QStringLiteral("Page 2 of %1").arg(count)));
        QVERIFY(buttonNamed(o.view, "Previous page")->isEnabled());
        QCOMPARE(buttonNamed(o.view, "Next page")->isEnabled(), count > 2);
        // Every page shown calls the callback again, so paging once adds a second true.
        QCOMPARE(*o.results, (std::vector<bool>{true, true}));
        // The replaced page goes once a frame without it has been drawn.
        QTRY_COMPARE(DocumentBitmap::alive(), before);
    }

    // Every failure shows its text, hides the page and tells the owner.
    void failures_data() {
        QTest::addColumn<QString>("lesson");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("expected");  // empty: the revision the lesson has
        QTest::addColumn<int>("protect");
        QTest::addColumn<QString>("message");
        // The column holds the protection mode as an int; failures() casts it back to
        // FakeHost::Protect.
        const int confirmed = int(corvalix::testing::FakeHost::Protect::Confirmed);
        const QString access = NativeDocumentView::kAccessUnconfirmed;
        // The only failure row over the page count; it gets its own text rather than the access
        // text.
        QTest::newRow("121 pages") << "doc-survey-appendix" << QJsonObject() << QString() << confirmed
                                   << QString(NativeDocumentView::kUnsupportedPageCount);
        // A revision mismatch gives the access text, whether the answer names another revision or
        // the view expects another one.
        QTest::newRow("answer names another revision")
            << "doc-frequency-table" << QJsonObject{{"revision", "rev-999"}} << QString() << confirmed << access;
        QTest::newRow("view expects another revision")
            << "doc-frequency-table" << QJsonObject() << QString("rev-0") << confirmed << access;
        QTest::newRow("watermark is not a reference")
            << "doc-frequency-table" << QJsonObject{{"watermark", "PRIVATE"}} << QString() << confirmed << access;
        QTest::newRow("version 6 watermark")
            << "doc-interval-chart" << QJsonObject{{"watermark", "1ec9414c-232a-6b00-b3c8-9e6bdeced846"}}
            << QString() << confirmed << access;
        QTest::newRow("protection refused") << "doc-frequency-table" << QJsonObject() << QString()
                                            << int(corvalix::testing::FakeHost::Protect::Refused) << access;
        QTest::newRow("protection channel missing") << "doc-interval-chart" << QJsonObject() << QString()
                                                    << int(corvalix::testing::FakeHost::Protect::Missing) << access;
        // The service client reads any other media type as JSON, which these bytes are not.
        QTest::newRow("another media type") << "doc-frequency-table" << QJsonObject{{"contentType", "image/gif"}}
                                            << QString() << confirmed << QString(NativeDocumentView::kGeneric);
        QTest::newRow("PDF bytes sent as a JPEG") << "doc-frequency-table"
                                                  << QJsonObject{{"contentType", "image/jpeg"}} << QString()
                                                  << confirmed << QString(NativeDocumentView::kGeneric);
        QTest::newRow("PNG bytes sent as a WebP") << "doc-interval-chart"
                                                  << QJsonObject{{"contentType", "image/webp"}} << QString()
                                                  << confirmed << QString(NativeDocumentView::kGeneric);
        QTest::newRow("PNG bytes sent as a PDF") << "doc-interval-chart"
                                                 << QJsonObject{{"contentType", "application/pdf"}} << QString()
                                                 << confirmed << QString(NativeDocumentView::kGeneric);
        QTest::newRow("PDF bytes sent as a PNG") << "doc-frequency-table"
                                                 << QJsonObject{{"contentType", "image/png"}} << QString()
                                                 << confirmed << QString(NativeDocumentView::kGeneric);
        // Here the text comes from the service's own refusal and must reach the view unchanged.
        QTest::newRow("service refusal keeps its words") << "stats-sampling-bias" << QJsonObject() << QString()
                                                         << confirmed << QStringLiteral("This lesson has no document.");
    }
    void failures() {
        QFETCH(QString, lesson);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, expected);
        QFETCH(int, protect);
        QFETCH(QString, message);
        // Rows with a fault plant it on the academy for this lesson's document before the view
        // opens.
        if (!fault.isEmpty()) {
            // The revision fault must apply twice because the direct fetch below uses it up once
            // and the view's own fetch needs it again; other faults apply only to the view's
            // fetch.
            fault.insert("times", fault.contains("revision") ? 2 : 1);
            const auto answer = m_service->academy().send(
                "POST", "/_academy/documents/" + lesson.toUtf8() + "/fault", QJsonDocument(fault).toJson(),
                {{"Content-Type", "application/json"}});
            QCOMPARE(answer.status, 200);
        }
        // Fetches the document directly, proving that more than 100 binary bytes arrive labelled
        // rev-999. The view's failure therefore comes from its own revision check, not from a
        // failed download.
        if (fault.contains("revision")) {
            // The bytes do arrive: the service client hands them over with the misstated revision.
            const QString revision =
                QString::fromStdString(m_service->lesson(lesson).at("revision").get<std::string>());
            const Json record = corvalix::testing::awaitTask(
                m_service->api().call(SignedInAcademy::documentPath(lesson, revision)));
            QVERIFY(record.at("bytes").is_binary());
            QVERIFY(record.at("bytes").get_binary().size() > 100);
            QCOMPARE(record.at("revision").get<std::string>(), std::string("rev-999"));
        }
        // Protection is changed only after the direct fetch, so that fetch runs under the
        // Confirmed mode set by init().
        m_service->host().setProtect(corvalix::testing::FakeHost::Protect(protect));
        // Taken before opening, so the test can show that a failed open leaves no page bitmap
        // behind.
        const int before = DocumentBitmap::alive();
        // An empty expected becomes nullopt, so open() falls back to the lesson's revision.
        Opened o = open(lesson, expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        QCOMPARE(o.view->state().error, message);
        // A failure calls back exactly once, with false.
        QCOMPARE(*o.results, std::vector<bool>{false});
        QVERIFY(!o.view->hasImage());
        QCOMPARE(DocumentBitmap::alive(), before);
        QVERIFY(visible(labelWith(o.view, message)));
        // On failure, the canvas, the zoom reset and the progress bar are all hidden, and only the
        // message label shows.
        QVERIFY(!visible(o.view->canvas()));
        QVERIFY(!visible(buttonNamed(o.view, "Reset zoom")));
        QVERIFY(!visible(o.view->findChild<QProgressBar*>()));
    }

    // The second protection check, after decoding: a refusal there shows its own text.
    void protectionLostAfterDecoding() {
        const QString lesson = QStringLiteral("doc-frequency-table");
        int asked = 0;
        // The override answers true on the first protection request and false on every later one,
        // so the check before fetching passes and the one after decoding fails.
        m_service->host().overrideMethod("protect", [&asked](const MethodCall&, const Reply& reply) {
            reply.success(Json(++asked == 1));
        });
        Opened o = open(lesson);
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        // Removed once the view has settled, so later tests get FakeHost's own protect handling
        // again.
        m_service->host().clearOverride("protect");
        QCOMPARE(o.view->state().error, QString(NativeDocumentView::kProtectionUnconfirmed));
        // Exactly two protection requests were made: one before decoding and one after.
        QCOMPARE(asked, 2);
        QCOMPARE(o.view->state().error, QString(NativeDocumentView::kProtectionUnconfirmed));
        QCOMPARE(*o.results, std::vector<bool>{false});
        QVERIFY(!o.view->hasImage());
        // The document stays open until the view goes.
        QVERIFY(o.view->documentOpen());
        // The view is deleted before the window, and o.view is set to null, so nothing is left
        // pointing at the freed view.
        delete o.view;
        o.view = nullptr;
    }

    // The fetch has its own limit: past it the view shows the generic text.
    void fetchLimit() {
        const QString lesson = QStringLiteral("doc-frequency-table");
        const QString revision = QString::fromStdString(m_service->lesson(lesson).at("revision").get<std::string>());
        // The planted slowHead fault delays the answer on the document path by 4000 ms.
        m_service->academy().setFault(QJsonObject{{"kind", "slowHead"},
                                                  {"path", "/api/native/academies/harbor-academy/lessons/" + lesson +
                                                               "/document"},
                                                  {"delayMs", 4000}});  // twenty times the limit
        QWidget window;
        auto results = std::make_shared<std::vector<bool>>();
        // Options passes a fetch limit of 200 ms; the window is never shown, since a fetch
        // time-out needs no painting.
        NativeDocumentView::Options options;
        options.fetchLimit = std::chrono::milliseconds(200);
        auto* view = new NativeDocumentView(
            m_service->api(), SignedInAcademy::documentPath(lesson, revision), revision,
            [results](bool shown) { results->push_back(shown); }, &window, options);
        QTRY_VERIFY_WITH_TIMEOUT(view->settled(), kSettle);
        QCOMPARE(view->state().error, QString(NativeDocumentView::kGeneric));
        QCOMPARE(*results, std::vector<bool>{false});
        QVERIFY(!view->hasImage());
    }

    void zoomSteps() {
        Opened o = open(QStringLiteral("doc-frequency-table"));
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        QToolButton* in = toolNamed(o.view, "Zoom in");
        QToolButton* out = toolNamed(o.view, "Zoom out");
        QVERIFY(in && out);
        // Each Zoom in multiplies by 1.25: 3.814697265625 × 1.25 would be 4.77, so it stops at 4,
        // and a further click stays at 4.
        const std::vector<qreal> expected{1.25, 1.5625, 1.953125, 2.44140625, 3.0517578125, 3.814697265625, 4, 4};
        for (qreal z : expected) {
            in->click();
            QCOMPARE(o.view->zoom(), z);
            // A button step leaves a pure scale, with no translation.
            QCOMPARE(o.view->state().transform, QTransform::fromScale(z, z));
        }
        // A pan is dropped by the next button step.
        o.view->canvas()->panBy(QPointF(-120, -80));
        QVERIFY(o.view->state().transform.dx() < 0);
        // Zoom out divides 4 by 1.25, giving 3.2, and the pan offset is gone from the transform.
        out->click();
        QCOMPARE(o.view->state().transform, QTransform::fromScale(3.2, 3.2));
        buttonNamed(o.view, "Reset zoom")->click();
        QCOMPARE(o.view->state().transform, QTransform());
        // Zoom out at 1 stays at 1; the zoom never goes below 1.
        out->click();
        QCOMPARE(o.view->zoom(), 1.0);
        QCOMPARE(o.view->state().transform, QTransform());
    }

    // Wheel and pinch zoom about their point but never below 1 (nor, here, above 4).
    void gestures_data() {
        QTest::addColumn<qreal>("start");
        QTest::addColumn<qreal>("factor");
        QTest::addColumn<qreal>("zoom");
        // Rows give the starting zoom and the gesture factor: 1.5 × 0.5 = 0.75 is raised to 1, and
        // 3 × 2 = 6 is lowered to 4.
        QTest::newRow("out at 1 stays at 1") << 1.0 << 0.5 << 1.0;
        QTest::newRow("out below 1 stops at 1") << 1.5 << 0.5 << 1.0;
        QTest::newRow("in") << 1.0 << 1.5 << 1.5;
        QTest::newRow("in past 4 stops at 4") << 3.0 << 2.0 << 4.0;
    }
    void gestures() {
        QFETCH(qreal, start);
        QFETCH(qreal, factor);
        QFETCH(qreal, zoom);
        Opened o = open(QStringLiteral("doc-interval-chart"));
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        DocumentCanvas* canvas = o.view->canvas();
        // Starting from zoom 1, a factor of start about the origin sets the zoom to start.
        canvas->zoomAbout(QPointF(0, 0), start);
        QCOMPARE(o.view->zoom(), start);
        canvas->zoomAbout(QPointF(canvas->width() / 2.0, 230), factor);
        QVERIFY(qFuzzyCompare(o.view->zoom(), zoom));
        // The content still covers the box: never panned past its edges.
        const QTransform t = o.view->state().transform;
        QVERIFY(t.dx() <= 0 && t.dy() <= 0);
        // The scaled content is width × zoom wide, so its left edge may move no further left than
        // width × (1 − zoom) if it is to still reach the right side of the box.
        QVERIFY(t.dx() >= canvas->width() * (1 - zoom) - 1e-6);
        // A wheel turn away from the reader at zoom 1 changes nothing.
        buttonNamed(o.view, "Reset zoom")->click();
        const QPointF at(canvas->width() / 2.0, 200);
        // The arguments are position, global position, pixel delta, angle delta, buttons,
        // modifiers, phase and inverted; only the angle delta is non-zero.
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        QCOMPARE(o.view->zoom(), 1.0);
        QWheelEvent towards(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &towards);
        // 240 angle units are two 120-unit notches, and 1.21 is 1.1 squared, one factor of 1.1 per
        // notch.
        QVERIFY(qFuzzyCompare(o.view->zoom(), 1.21));
    }

    void pngShowsOnlyZoomControls() {
        Opened o = open(QStringLiteral("doc-interval-chart"));
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        QCOMPARE(o.view->state().error, QString());
        // A PNG is one image: zoom controls show, but page buttons and any "Page " label do not.
        QCOMPARE(o.view->state().kind, NativeDocumentView::Kind::Png);
        // 480 by 240 is the image's own size, not a page size from documentPagePixels.
        QCOMPARE(o.view->imageSize(), QSize(480, 240));
        QVERIFY(visible(buttonNamed(o.view, "Reset zoom")));
        QVERIFY(visible(toolNamed(o.view, "Zoom in")));
        QVERIFY(visible(toolNamed(o.view, "Zoom out")));
        QVERIFY(!visible(buttonNamed(o.view, "Previous page")));
        QVERIFY(!visible(buttonNamed(o.view, "Next page")));
        for (auto* label : o.view->findChildren<QLabel*>())
            QVERIFY2(!visible(label) || !label->text().startsWith("Page "), qPrintable(label->text()));
        QCOMPARE(*o.results, std::vector<bool>{true});
    }

    // Removing the view while a page is being rasterised: the late bitmap is freed and nothing is told.
    void closedDuringRender() {
        const int alive = DocumentBitmap::alive();
        const int made = DocumentBitmap::made();
        Opened o = open(QStringLiteral("doc-frequency-table"));
        // QPointer turns null when the view is deleted, which the test waits for.
        QPointer<NativeDocumentView> view(o.view);
        bool removed = false;
        // The view itself is the context object, so this connection dies with it. The removed flag
        // makes sure deleteLater is requested only once, on the first rendered signal that arrives
        // while a PDF page is still busy.
        connect(o.view, &NativeDocumentView::rendered, o.view, [&] {
            if (view && view->state().busy && view->state().kind == NativeDocumentView::Kind::Pdf && !removed) {
                removed = true;
                view->deleteLater();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), kSettle);
        QVERIFY(removed);
        // Exactly one bitmap is made after deletion was requested, and it must then be freed,
        // bringing alive back to its starting count.
        QTRY_COMPARE_WITH_TIMEOUT(DocumentBitmap::made(), made + 1, kSettle);
        QTRY_COMPARE(DocumentBitmap::alive(), alive);
        // Deleting the view during rendering means the callback never runs at all, neither with
        // true nor false.
        QVERIFY(o.results->empty());
        // No child widget of the view remains in the window.
        QVERIFY(o.window->findChildren<QWidget*>().isEmpty());
    }

    // Removing a shown view frees its page at once.
    void removalReleases() {
        const int alive = DocumentBitmap::alive();
        Opened o = open(QStringLiteral("doc-sampling-plan"));
        QTRY_VERIFY_WITH_TIMEOUT(o.view->settled(), kSettle);
        // Even for the two-page document, only the page on screen holds a bitmap.
        QCOMPARE(DocumentBitmap::alive(), alive + 1);
        delete o.view;
        // Checked with no event loop turn: delete releases the bitmap synchronously.
        QCOMPARE(DocumentBitmap::alive(), alive);
    }
};

QTEST_MAIN(DocumentViewTest)
#include "test_document_view.moc"
