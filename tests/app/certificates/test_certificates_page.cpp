// Certificates against the dev academy with FakeHost, and the certificate drawing on its own.
#include "app/kit/watermarked_lesson.h"
#include "app/learner/certificate_canvas.h"
#include "app/learner/certificates_page.h"
#include "app/service/native_api.h"
#include "await_task.h"
#include "signed_in_academy.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace corvalix;
using namespace corvalix::app;
using namespace corvalix::testing;

namespace {

// How many milliseconds the polled checks wait for the page to settle; the value is generous
// because each case waits on a dev academy.
constexpr int kSettle = 60000;
// Ids the dev academy is expected to hold: an issued certificate, an assessment the learner may
// claim, and an assessment with no passing attempt.
constexpr auto kLenaCertificate = "4f0c2b8e-7d1a-4c3e-9b5f-2a6d8e1c0f47";
constexpr auto kEligible = "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90";
constexpr auto kNotEligible = "5d1e8a47-92c3-4b6f-8e0d-3f7a9c2b1e64";

// Fault paths are matched without the query.
QString base() { return QStringLiteral("/api/native/academies/harbor-academy/certificates"); }

// A stand-in certificate answer for one id.
QJsonObject certificateFault(const QString& id, const QString& verifyUrl) {
    // The certificate's own body, carrying whatever verifyUrl the case passes in, so verify can be
    // shown to ignore it.
    QJsonObject answer{{QStringLiteral("watermarkId"), QStringLiteral("7d0f3c1a-2b4e-4f6a-9c8d-1e2f3a4b5c6d")},
                       {QStringLiteral("title"), QStringLiteral("T")},
                       {QStringLiteral("template"), QJsonObject()},
                       {QStringLiteral("values"), QJsonObject()},
                       {QStringLiteral("verifyUrl"), verifyUrl}};
    // The fault wraps that body in a 200 answer on the certificate's path under base().
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("answer")},
                       {QStringLiteral("status"), 200},
                       {QStringLiteral("times"), 0},
                       {QStringLiteral("path"), base() + QLatin1Char('/') + id},
                       {QStringLiteral("json"), answer}};
}

// A claim source in the shape claim takes; the title is filler.
Json source(const char* kind, const char* id) { return {{"kind", kind}, {"id", id}, {"title", "x"}}; }

// Paints a certificate into a transparent image, so cases can compare pixels or whole images
// without a page.
QImage drawn(const Json& certificateTemplate, const Json& values) {
    QImage image(936, 662, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    CertificateCanvas::paint(painter, QRectF(0, 0, CertificateCanvas::kWidth, CertificateCanvas::kHeight),
                             certificateTemplate, values);
    // Ending the painter finishes the drawing before the image is returned.
    painter.end();
    return image;
}

}  // namespace

// Each page case signs in afresh with start(), builds the page through makePage, then checks its
// state(), texts and buttons; faults set on the academy shape what the academy answers.
class CertificatesPageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SignedInAcademy> m_academy;

    // Must run before makePage or setFault, because both go through m_academy.
    void start() { m_academy = std::make_unique<SignedInAcademy>(); }
    // Builds, shows and settles a page. The caller's options are kept, apart from the refresh
    // interval and a fetch limit left at its default.
    std::unique_ptr<CertificatesPage> makePage(CertificatesPage::Options options = {}) {
        options.refreshInterval = std::chrono::hours(1);  // tests run each refresh themselves
        // A limit only a hang reaches, unless the test chose its own: a loaded machine answers slowly.
        if (options.fetchLimit == CertificatesPage::Options{}.fetchLimit) options.fetchLimit = std::chrono::seconds(60);
        auto page = std::make_unique<CertificatesPage>(m_academy->api(), QStringLiteral("harbor-academy"), nullptr,
                                                       options);
        page->resize(1280, 800);
        page->show();
        // Returning only after the first load has finished lets every case read state() straight
        // away.
        waitIdle(*page);
        return page;
    }
    static void waitIdle(CertificatesPage& page) {
        // Polls until busy clears, and fails the case if kSettle runs out first.
        QTRY_VERIFY_WITH_TIMEOUT(!page.state().busy, kSettle);
    }
    void setFault(const QByteArray& json) {
        // Malformed JSON gives an empty QJsonObject here, not an error.
        m_academy->academy().setFault(QJsonDocument::fromJson(json).object());
    }

private slots:
    // Every case takes a fresh academy: the next one starts while this one is in use.
    void initTestCase() { DevAcademy::keepSpare(true); }
    // Dropping the academy after each case lets the next start() take a fresh one.
    void cleanup() { m_academy.reset(); }

    // ---- the drawing ------------------------------------------------------------------------------

    void fontCap_data() {
        QTest::addColumn<QString>("kind");
        // length is only a count: the text measured is that many letters.
        QTest::addColumn<int>("length");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("drawn");
        QTest::newRow("value of 28") << "value" << 28 << 30.0 << 30.0;
        // A value longer than 28 characters is capped at 21, and from 43 characters at 16. The cap
        // only ever lowers a size, so 12 stays 12, and text blocks keep their own size.
        QTest::newRow("value of 29") << "value" << 29 << 30.0 << 21.0;
        QTest::newRow("value of 42") << "value" << 42 << 30.0 << 21.0;
        QTest::newRow("value of 43") << "value" << 43 << 30.0 << 16.0;
        QTest::newRow("small value of 43 stays small") << "value" << 43 << 12.0 << 12.0;
        QTest::newRow("text of 43 never capped") << "text" << 43 << 30.0 << 30.0;
        QTest::newRow("text of 29 never capped") << "text" << 29 << 30.0 << 30.0;
    }
    void fontCap() {
        QFETCH(QString, kind);
        QFETCH(int, length);
        QFETCH(double, fontSize);
        QFETCH(double, drawn);
        const Json block = {{"kind", kind.toStdString()}, {"value", "course"}, {"fontSize", fontSize}};
        // The block's value is the same in every row, so the drawn size follows the length of the
        // text passed in.
        QCOMPARE(CertificateCanvas::fontSizeFor(block, QString(length, QLatin1Char('a'))), drawn);
    }

    void capCountsCharactersNotCodeUnits() {
        // 28 characters outside the basic plane are 56 UTF-16 units; still no cap.
        QString text;
        // Each added character is one code point but two UTF-16 units, so a count of units would
        // reach 56 and pass the 28 cap.
        for (int i = 0; i < 28; ++i) text += QString::fromUcs4(U"\U0001D400", 1);
        QCOMPARE(CertificateCanvas::fontSizeFor(Json{{"kind", "value"}, {"fontSize", 30}}, text), 30.0);
    }

    // The colours each theme must resolve to; anything other than a known theme name falls back to
    // gold.
    void themes_data() {
        QTest::addColumn<QByteArray>("theme");
        QTest::addColumn<uint>("frame");
        QTest::addColumn<uint>("tint");
        QTest::newRow("ocean") << QByteArray(R"("ocean")") << 0xFF337F87u << 0xFFE7F6F3u;
        QTest::newRow("slate") << QByteArray(R"("slate")") << 0xFF45576Eu << 0xFFEEF1F5u;
        QTest::newRow("gold") << QByteArray(R"("gold")") << 0xFFD1B880u << 0xFFF7F0DFu;
        QTest::newRow("unknown draws gold") << QByteArray(R"("violet")") << 0xFFD1B880u << 0xFFF7F0DFu;
        // A JSON number where a name belongs is treated like an unknown name.
        QTest::newRow("not a text draws gold") << QByteArray("7") << 0xFFD1B880u << 0xFFF7F0DFu;
    }
    void themes() {
        QFETCH(QByteArray, theme);
        QFETCH(uint, frame);
        QFETCH(uint, tint);
        const auto colours = CertificateCanvas::themeFor(Json::parse(theme.toStdString()));
        QCOMPARE(uint(colours.frame), frame);
        QCOMPARE(uint(colours.tint), tint);
        // The drawing uses them: the frame at the edge, white at the paper's left, the tint at its right.
        const QImage image = drawn(Json{{"theme", Json::parse(theme.toStdString())}, {"blocks", Json::array()}}, Json::object());
        // Both x 5 and x 13 must match exactly, while the pixel at x 922 may be off from the tint
        // by up to 2 in each channel.
        QCOMPARE(image.pixel(5, 300), frame);
        QCOMPARE(image.pixel(13, 300), 0xFFFFFFFFu);
        const QColor right = QColor::fromRgba(image.pixel(922, 300));
        const QColor expected = QColor::fromRgba(tint);
        QVERIFY(qAbs(right.red() - expected.red()) <= 2 && qAbs(right.green() - expected.green()) <= 2 &&
                qAbs(right.blue() - expected.blue()) <= 2);
    }

    // A value block whose key is missing from values gives empty text and leaves the picture
    // identical, pixel for pixel, to one without the block.
    void missingValueDrawsNothing() {
        const Json without = {{"theme", "slate"}, {"blocks", Json::array()}};
        Json with = without;
        with["blocks"].push_back(
            {{"kind", "value"}, {"value", "nickname"}, {"x", 10}, {"y", 40}, {"width", 80}, {"fontSize", 30}});
        const Json values = {{"learner", "Lena Ortiz"}};
        QVERIFY(CertificateCanvas::blockText(with["blocks"][0], values).isEmpty());
        QCOMPARE(drawn(with, values), drawn(without, values));
        // The same block with the value present does draw.
        const Json named = {{"nickname", "Lena"}};
        // This check rules out a block that never draws at all.
        QVERIFY(drawn(with, named) != drawn(without, named));
    }

    void fonts_data() {
        // Each family name maps to a requested font and a style hint, so a system without that
        // font still picks one of the right kind.
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<int>("hint");
        QTest::newRow("serif") << "serif" << "Georgia" << int(QFont::Serif);
        QTest::newRow("mono") << "mono" << "Consolas" << int(QFont::Monospace);
        QTest::newRow("anything else") << "sans" << "Arial" << int(QFont::SansSerif);
    }
    void fonts() {
        QFETCH(QString, family);
        QFETCH(QString, requested);
        QFETCH(int, hint);
        // The pixel size comes from the second argument, and the weight from the block's weight
        // field.
        const QFont font = CertificateCanvas::blockFont(Json{{"fontFamily", family.toStdString()}, {"weight", "bold"}}, 21);
        QCOMPARE(font.family(), requested);
        QCOMPARE(int(font.styleHint()), hint);
        QCOMPARE(font.pixelSize(), 21);
        QCOMPARE(font.weight(), QFont::Bold);
        // Only mono is checked against the resolved font, where having a fixed pitch matters
        // whichever font is found.
        if (family == QLatin1String("mono")) QVERIFY(QFontInfo(font).fixedPitch());
    }

    void arialIsLiberationSans() {
        // An empty block asks for Arial; where Liberation Sans is installed, font matching must
        // resolve Arial to it.
        const QFont font = CertificateCanvas::blockFont(Json::object(), 16);
        const QString resolved = QFontInfo(font).family();
        if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
            QSKIP("Liberation Sans is not installed");
        QCOMPARE(resolved, QStringLiteral("Liberation Sans"));
    }

    // steppedZoom multiplies the scale by kZoomStep and clamps it. The panned case below shows the
    // step is 1.25, so four steps from 1 give 1.25^4 = 2.44140625, ten more stop at the cap of 4,
    // and twenty steps down stop at 1.
    void zoomSteps() {
        QTransform t;
        for (int i = 0; i < 4; ++i) t = PanZoomView::steppedZoom(t, PanZoomView::kZoomStep);
        QCOMPARE(t.m11(), 2.44140625);
        QCOMPARE(t.m22(), 2.44140625);
        for (int i = 0; i < 10; ++i) t = PanZoomView::steppedZoom(t, PanZoomView::kZoomStep);
        QCOMPARE(t.m11(), 4.0);
        for (int i = 0; i < 20; ++i) t = PanZoomView::steppedZoom(t, 1 / PanZoomView::kZoomStep);
        QCOMPARE(t.m11(), 1.0);
        // A step drops any pan.
        const QTransform panned(2, 0, 0, 2, -100, -50);
        // A scale of 2 stepped once gives 2.5, and the translation of -100, -50 is gone.
        const QTransform stepped = PanZoomView::steppedZoom(panned, PanZoomView::kZoomStep);
        QCOMPARE(stepped, QTransform::fromScale(2.5, 2.5));
    }

    // The subtitle is the kind, a middle dot and the date part of issuedAt. With no issuedAt the
    // date is empty, but the separator stays.
    void subtitle_data() {
        QTest::addColumn<QByteArray>("certificate");
        QTest::addColumn<QString>("text");
        QTest::newRow("date and time") << QByteArray(R"({"kind": "course", "issuedAt": "2026-11-20T10:00:00Z"})")
                                       << QStringLiteral("course \u00b7 2026-11-20");
        QTest::newRow("date only") << QByteArray(R"({"kind": "assessment", "issuedAt": "2026-11-20"})")
                                   << QStringLiteral("assessment \u00b7 2026-11-20");
        QTest::newRow("missing") << QByteArray(R"({"kind": "course"})") << QStringLiteral("course \u00b7 ");
    }
    void subtitle() {
        QFETCH(QByteArray, certificate);
        QFETCH(QString, text);
        QCOMPARE(CertificatesPage::subtitle(Json::parse(certificate.toStdString())), text);
    }

    // ---- the page against the academy --------------------------------------------------------------

    void listShowsAchievementsAndSources() {
        // Checks the dev academy's seeded data: issued certificates with their subtitles and
        // claimable sources, four certificates in all.
        start();
        auto page = makePage();
        // On failure, the page's message is printed to show why no data arrived.
        QVERIFY2(page->state().data, qPrintable(page->state().message));
        QCOMPARE(page->windowTitle(), QStringLiteral("Certificates"));
        const QStringList texts = page->texts();
        QVERIFY(texts.contains(QStringLiteral("Your achievements")));
        QVERIFY(texts.contains(QString::fromUtf8(CertificatesPage::kRules)));
        QVERIFY(texts.contains(QStringLiteral("Statistics Foundations")));
        QVERIFY(texts.contains(QStringLiteral("course \u00b7 2026-11-20")));
        QVERIFY(texts.contains(QStringLiteral("Claim a certificate")));
        QVERIFY(texts.contains(QStringLiteral("Statistics checkpoint 1")));
        QVERIFY(texts.contains(QStringLiteral("Sampling quiz")));
        QVERIFY(!texts.contains(QString::fromUtf8(CertificatesPage::kNoneYet)));
        QCOMPARE(page->state().data->at("certificates").size(), std::size_t(4));
    }

    void emptyListSaysSo() {
        start();
        // An answer with no certificates and no sources makes the page show its empty-list text.
        setFault(R"({"kind": "answer", "path": "/api/native/academies/harbor-academy/certificates", "status": 200,
                     "json": {"watermarkId": "7d0f3c1a-2b4e-4f6a-9c8d-1e2f3a4b5c6d", "certificates": [], "sources": []}})");
        auto page = makePage();
        QVERIFY(page->texts().contains(QString::fromUtf8(CertificatesPage::kNoneYet)));
    }

    void opensOneCertificate() {
        start();
        auto page = makePage();
        awaitTask(page->open(QString::fromLatin1(kLenaCertificate)));
        QVERIFY2(page->state().data, qPrintable(page->state().message));
        QVERIFY(page->canvas());
        QVERIFY(page->watermarked()->showsContent());
        const QStringList texts = page->texts();
        QVERIFY(texts.contains(QStringLiteral("Statistics Foundations")));
        QVERIFY(texts.contains(QString::fromUtf8(CertificatesPage::kVerifyHint)));
        // The verify address shown is built from the academy origin and the certificate id.
        QVERIFY(texts.contains(m_academy->academy().origin().toString() + QStringLiteral("/certificates/verify/") +
                               QLatin1String(kLenaCertificate)));
        for (const char* b : {"All certificates", "Zoom in", "Zoom out", "Fit certificate", "Verify certificate"})
            QVERIFY2(page->button(QString::fromLatin1(b)), b);
        QVERIFY(page->canvas()->certificateTemplate().at("theme") == Json("ocean"));
        // "All certificates" goes back to the list.
        page->button(QStringLiteral("All certificates"))->click();
        // Going back loads the list again, so the case waits for it; afterwards no certificate id
        // is selected.
        QTRY_VERIFY_WITH_TIMEOUT(!page->state().busy && page->state().data, kSettle);
        QVERIFY(!page->state().certificateId);
        QVERIFY(page->state().data->contains("certificates"));
    }

    void zoomButtonsStepWithinBounds() {
        start();
        auto page = makePage();
        awaitTask(page->open(QString::fromLatin1(kLenaCertificate)));
        // A gesture zoom of 2 and a pan leave a translation in the transform, which the button
        // steps must then drop.
        page->canvas()->zoomAbout(QPointF(100, 100), 2);
        page->canvas()->panBy(QPointF(-40, -30));
        QVERIFY(page->state().zoom.dx() != 0);
        for (int i = 0; i < 4; ++i) page->button(QStringLiteral("Zoom in"))->click();
        // The gesture's zoom of 2 went on from there, and the pan was dropped.
        QCOMPARE(page->state().zoom.dx(), 0.0);
        // Fit returns the zoom to the identity transform.
        page->button(QStringLiteral("Fit certificate"))->click();
        QCOMPARE(page->state().zoom, QTransform());
        for (int i = 0; i < 4; ++i) page->zoomIn();
        // The page's zoom and the canvas transform must agree. Five more steps reach the cap of 4,
        // and twelve steps down land on the floor of 1.
        QCOMPARE(page->state().zoom.m11(), 2.44140625);
        QCOMPARE(page->canvas()->transform().m11(), 2.44140625);
        for (int i = 0; i < 5; ++i) page->zoomIn();
        QCOMPARE(page->state().zoom.m11(), 4.0);
        for (int i = 0; i < 12; ++i) page->zoomOut();
        QCOMPARE(page->state().zoom.m11(), 1.0);
    }

    void refreshKeepsZoomPanAndWatermark() {
        start();
        auto page = makePage();
        awaitTask(page->open(QString::fromLatin1(kLenaCertificate)));
        // Two steps and a pan give a transform with a negative translation to carry across the
        // refresh.
        page->zoomIn();
        page->zoomIn();
        page->canvas()->panBy(QPointF(-60, -20));
        const QTransform zoom = page->state().zoom;
        QVERIFY(zoom.dx() < 0);
        auto* canvas = page->canvas();
        auto* overlay = page->watermarked()->overlay();
        const QString identifier = overlay->identifier();
        // The refresh must update in place: the same canvas, overlay and zoom, while the overlay
        // takes the new answer's watermarkId, which must differ from the one it showed before.
        awaitTask(page->refresh());
        QVERIFY(page->state().data);
        QCOMPARE(page->canvas(), canvas);
        QCOMPARE(page->watermarked()->overlay(), overlay);
        QCOMPARE(page->state().zoom, zoom);
        QCOMPARE(canvas->transform(), zoom);
        QVERIFY(overlay->identifier() != identifier);
        QCOMPARE(overlay->identifier(), QString::fromStdString(page->state().data->at("watermarkId").get<std::string>()));
    }

    // A claim that fails after the learner left the window keeps the away text: the first lock's
    // text stays.
    void aClaimFailingAfterLeavingKeepsTheAwayText() {
        start();
        CertificatesPage::Options options;
        // The claim gives up after half a second while the host holds the POST for three seconds,
        // so the claim fails after the pause below.
        options.claimLimit = std::chrono::milliseconds(500);
        auto page = makePage(options);
        QJsonObject slow{{"kind", "slowHead"}, {"delayMs", 3000}, {"method", "POST"},
                         {"path", base() + QStringLiteral("/assessment/") + QLatin1String(kEligible)}};
        m_academy->academy().setFault(slow);
        auto claiming = page->claim(source("assessment", kEligible));
        // Pausing locks the page with the away text while the claim is still pending.
        page->lifecycleChanged(AppLifecycleState::Paused);
        awaitTask(std::move(claiming));
        QCOMPARE(page->state().message, QString::fromLatin1(CertificatesPage::kAway));
        page->lifecycleChanged(AppLifecycleState::Resumed);
    }

    void claimIssuesOnceAndVerificationKnowsIt() {
        start();
        auto page = makePage();
        awaitTask(page->claim(source("assessment", kEligible)));
        QVERIFY2(page->state().certificateId, qPrintable(page->state().message));
        const QString id = *page->state().certificateId;
        // An issued id must be a lower-case version-4 UUID.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        QVERIFY(page->state().message.isEmpty());
        QVERIFY(page->canvas());
        QVERIFY(page->state().data->at("title") == Json("Statistics checkpoint 1"));
        // A second claim answers the same certificate.
        awaitTask(page->showAll());
        awaitTask(page->claim(source("assessment", kEligible)));
        QCOMPARE(*page->state().certificateId, id);
        // The public page knows it.
        const auto verification = m_academy->academy().send("GET", "/certificates/verify/" + id.toLatin1());
        QCOMPARE(verification.status, 200);
        QVERIFY(verification.body.contains("Statistics checkpoint 1"));
        // It is on the list now, and its source is no longer offered.
        awaitTask(page->showAll());
        // The four seeded certificates plus this one make five, and the claimed source is no
        // longer offered.
        QCOMPARE(page->state().data->at("certificates").size(), std::size_t(5));
        for (const Json& s : page->state().data->at("sources")) QVERIFY(s.at("id") != Json(kEligible));
    }

    void claimRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("protect");
        QTest::addColumn<QString>("message");
        // Each row sets the host's protection answer and the message expected; in every row no
        // data is left and the reopen button is enabled.
        QTest::newRow("not yet eligible") << "assessment" << kNotEligible << int(FakeHost::Protect::Confirmed)
                                          << "Sampling quiz has no passing attempt yet. Pass it, then check "
                                             "eligibility again.";
        QTest::newRow("protection refused") << "assessment" << kEligible << int(FakeHost::Protect::Refused)
                                            << QString::fromLatin1(CertificatesPage::kProtectionUnavailable);
        // A traversal id must be refused before any request is sent; the request log below checks
        // this.
        QTest::newRow("id that is not a plain segment") << "assessment" << "../../devices"
                                                        << int(FakeHost::Protect::Confirmed)
                                                        << QString::fromLatin1(CertificatesPage::kUnverified);
    }
    void claimRefusals() {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(int, protect);
        QFETCH(QString, message);
        start();
        auto page = makePage();
        m_academy->host().setProtect(static_cast<FakeHost::Protect>(protect));
        // Clearing the log first leaves only the requests made by this claim.
        m_academy->academy().clearRequests();
        awaitTask(page->claim(Json{{"kind", kind.toStdString()}, {"id", id.toStdString()}}));
        QCOMPARE(page->state().message, message);
        QVERIFY(!page->state().data);
        QVERIFY(!page->state().busy);
        QVERIFY(page->button(QStringLiteral("Reopen certificates"))->isEnabled());
        // No request target may contain the traversal's destination.
        for (const auto& [method, target] : m_academy->academy().requests()) QVERIFY(!target.contains("devices"));
    }

    void claimWithoutIdEndsOnTheRefreshedList() {
        start();
        auto page = makePage();
        // The claim POST answers 200 with no id, so the page has no certificate to open and
        // reloads the list instead.
        setFault(R"({"kind": "answer", "method": "POST", "status": 200, "json": {},
                     "path": "/api/native/academies/harbor-academy/certificates/assessment/0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90"})");
        m_academy->academy().clearRequests();
        awaitTask(page->claim(source("assessment", kEligible)));
        QVERIFY2(page->state().data, qPrintable(page->state().message));
        QVERIFY(!page->state().certificateId);
        QVERIFY(page->state().data->contains("certificates"));
        QVERIFY(page->state().message.isEmpty());
        const auto requests = m_academy->academy().requests();
        QVERIFY(!requests.isEmpty());
        // The last request must be that list reload, with the learner view query.
        QCOMPARE(requests.last().first, QByteArray("GET"));
        QCOMPARE(requests.last().second, base().toLatin1() + "?view=learner");
    }

    void awayLockReopensTheSameCertificate() {
        start();
        auto page = makePage();
        // A second certificate; its slate theme tells it apart from the ocean one after reopening.
        awaitTask(page->open(QString::fromLatin1("c7e2f4a9-1b3d-4e56-a7b8-9c0d1e2f3a4b")));
        QVERIFY(page->canvas());
        // Pausing clears the data and the canvas instead of only hiding them.
        page->lifecycleChanged(AppLifecycleState::Paused);
        QCOMPARE(page->state().message, QString::fromLatin1(CertificatesPage::kAway));
        QVERIFY(!page->state().data);
        QVERIFY(!page->canvas());
        page->lifecycleChanged(AppLifecycleState::Resumed);
        // Reopen must return to the certificate that was open, not to the list.
        page->button(QStringLiteral("Reopen certificates"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page->state().busy && page->state().data, kSettle);
        QCOMPARE(*page->state().certificateId, QStringLiteral("c7e2f4a9-1b3d-4e56-a7b8-9c0d1e2f3a4b"));
        QVERIFY(page->canvas()->certificateTemplate().at("theme") == Json("slate"));
    }

    void verifyOpensOnlyTheIdAddress() {
        start();
        // The certificate's own "verifyUrl" points elsewhere; only the id-built address is opened.
        m_academy->academy().setFault(certificateFault(QString::fromLatin1(kLenaCertificate),
                                                       QStringLiteral("https://elsewhere.example/phish")));
        auto page = makePage();
        awaitTask(page->open(QString::fromLatin1(kLenaCertificate)));
        QVERIFY(page->state().data);
        m_academy->host().launched.clear();  // the sign-in's own page
        awaitTask(page->verify());
        // Exactly one launch is expected, the address built from the id; the answer's verifyUrl is
        // never opened.
        QCOMPARE(m_academy->host().launched,
                 QStringList{m_academy->academy().origin().toString() + QStringLiteral("/certificates/verify/") +
                             QLatin1String(kLenaCertificate)});
    }

    void verifyWithAnInvalidIdLaunchesNothing() {
        start();
        // An upper-case id fails the id check, but the fault still lets it load, so only verify's
        // own check stands before a launch.
        const QString upper = QString::fromLatin1(kLenaCertificate).toUpper();
        m_academy->academy().setFault(certificateFault(upper, QStringLiteral("x")));
        auto page = makePage();
        awaitTask(page->open(upper));
        QVERIFY(page->state().data);
        m_academy->host().launched.clear();  // the sign-in's own page
        awaitTask(page->verify());
        // The refusal is only a message, not a lock: the data stays and nothing is launched.
        QCOMPARE(page->state().message, QStringLiteral("Invalid certificate."));
        QVERIFY(page->state().data);  // no lock
        QVERIFY(m_academy->host().launched.isEmpty());
    }

    void fetchFailuresLock_data() {
        QTest::addColumn<int>("protect");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("message");
        // Each row makes the first list fetch fail in a different way and expects the matching
        // lock text.
        QTest::newRow("protection refused, as on the Linux host")
            << int(FakeHost::Protect::Refused) << QByteArray() << QString::fromLatin1(CertificatesPage::kProtectionUnconfirmed);
        QTest::newRow("bad watermark")
            << int(FakeHost::Protect::Confirmed)
            << QByteArray(R"({"kind": "answer", "status": 200, "json": {"watermarkId": "x", "certificates": []}})")
            << QString::fromLatin1(CertificatesPage::kUnverified);
        QTest::newRow("service failure")
            << int(FakeHost::Protect::Confirmed)
            << QByteArray(R"({"kind": "error", "status": 403, "error": "Certificates are closed for now.", "code": "closed"})")
            << QStringLiteral("Certificates are closed for now.");
        // Held ten times the page's limit, so a loaded machine still reaches that limit first.
        QTest::newRow("time-out") << int(FakeHost::Protect::Confirmed)
                                  << QByteArray(R"({"kind": "slowHead", "delayMs": 5000})")
                                  << QString::fromLatin1(CertificatesPage::kGeneric);
    }
    void fetchFailuresLock() {
        QFETCH(int, protect);
        QFETCH(QByteArray, fault);
        QFETCH(QString, message);
        start();
        m_academy->host().setProtect(static_cast<FakeHost::Protect>(protect));
        if (!fault.isEmpty()) {
            QJsonObject f = QJsonDocument::fromJson(fault).object();
            // Faults are matched on the path without its query, so the list path covers the page's
            // list fetch.
            f.insert(QStringLiteral("path"), base());
            m_academy->academy().setFault(f);
        }
        CertificatesPage::Options options;
        // A short limit only where the limit is what is tested: a loaded machine may take longer
        // than that to answer the other rows.
        if (QByteArray(QTest::currentDataTag()) == "time-out") options.fetchLimit = std::chrono::milliseconds(500);
        auto page = makePage(options);
        // A failed first load locks the page with no data and offers both reopen and account
        // recovery.
        QCOMPARE(page->state().message, message);
        QVERIFY(!page->state().data);
        QVERIFY(page->button(QStringLiteral("Reopen certificates")));
        QVERIFY(page->button(QStringLiteral("Account & recovery")));
    }

    void lateRefreshFailureAfterAnotherOpenDoesNotLock() {
        start();
        auto page = makePage();
        // The list path fails with a 500, while the single-certificate path is left alone.
        QJsonObject f = QJsonDocument::fromJson(R"({"kind": "error", "status": 500, "error": "Broken.", "code": "x"})").object();
        f.insert(QStringLiteral("path"), base());
        m_academy->academy().setFault(f);
        // The failing refresh starts first but is awaited only after the open; its late failure
        // must not lock the certificate now shown.
        auto refreshing = page->refresh();
        awaitTask(page->open(QString::fromLatin1(kLenaCertificate)));
        awaitTask(std::move(refreshing));
        QVERIFY(page->state().data);
        QVERIFY(page->canvas());
        QVERIFY(page->state().message.isEmpty());
    }
};

QTEST_MAIN(CertificatesPageTest)
#include "test_certificates_page.moc"
