// The workspace's shared pieces on their own: gate, locks, watermark identifiers and overlays,
// screen lock, attempt summaries, action folding, breakpoints and sidebar entries.
#include "app/common/with_timeout.h"
#include "app/kit/app_lifecycle.h"
#include "app/kit/heading.h"
#include "app/kit/navigator.h"
#include "app/kit/protected_render_gate.h"
#include "app/kit/screen_lock.h"
#include "app/kit/theme.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/failures.h"
#include "app/workspace/assessment_catalogue.h"
#include "app/workspace/locked_access.h"
#include "app/workspace/workspace.h"
#include "app/workspace/workspace_actions.h"

#include <QAccessible>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace corvalix;
using namespace corvalix::app;

namespace {

// An empty code becomes std::nullopt, so a row can tell "no code" apart from a code; the message
// is always the fixed text "text".
std::exception_ptr nativeFailure(int status, const QString& code) {
    return std::make_exception_ptr(
        NativeFailure(QStringLiteral("text"), status, code.isEmpty() ? std::nullopt : std::optional<QString>(code)));
}

}  // namespace

class WorkspacePiecesTest : public QObject {
    Q_OBJECT
private slots:
    // The text scale is global, and widget tests lay out at the default 1.0 unless a row passes a
    // scale itself.
    void initTestCase() { setTextScale(1.0); }

    void gate_data();
    void gate();
    void accessLock_data();
    void accessLock();
    void watermarkId_data();
    void watermarkId();
    void watermarkedLessonRefusesInvalidIdentifier();
    void watermarkCyclesAndMoves();
    void watermarkCycleOutlivesNewIdentifiers_data();
    void watermarkCycleOutlivesNewIdentifiers();
    void watermarkPassesPointerThroughAndIsHidden();
    void staffWatermarkCoversItsParent();
    void screenLockOnLeavingForeground();
    void screenLockDropsResultsOfAGoneScreen();
    void attemptSummary_data();
    void attemptSummary();
    void catalogueOpenButton_data();
    void catalogueOpenButton();
    void actionsFold_data();
    void actionsFold();
    void actionsMenuAtNarrowWidth();
    void compactBreakpoint_data();
    void compactBreakpoint();
    void sidebarEntries_data();
    void sidebarEntries();
    void headingIsReportedAsHeading();
    void lockedCardButtons_data();
    void lockedCardButtons();
};

// Operations: b = begin, i = invalidate, a = setActive(true), x = setActive(false); "n" notes the
// current generation (as a periodic check does) before the rest run.
void WorkspacePiecesTest::gate_data() {
    // Each letter of ops is applied in turn. For example, "nxa" notes 0, setActive(false) raises
    // the generation to 1 and setActive(true) leaves it there, so the noted 0 is no longer
    // admitted.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("generation");
    QTest::addColumn<bool>("notedStillCurrent");
    QTest::newRow("fresh gate admits generation 0") << "n" << true << 0 << true;
    QTest::newRow("begin supersedes the noted work") << "nb" << true << 1 << false;
    QTest::newRow("invalidate supersedes") << "ni" << true << 1 << false;
    QTest::newRow("inactive then active: one higher, dropped") << "nxa" << true << 1 << false;
    QTest::newRow("setActive(true) alone changes nothing") << "na" << true << 0 << true;
    // setActive(false) raises the generation to 1, and the noted 1 is still refused because an
    // inactive gate admits no generation.
    QTest::newRow("inactive gate admits nothing") << "xn" << false << 1 << false;
    // b gives 1, b gives 2, i gives 3, x gives 4, a leaves 4, and n notes 4, which the now active
    // gate admits.
    QTest::newRow("generation only grows") << "bbixan" << true << 4 << true;
}

void WorkspacePiecesTest::gate() {
    QFETCH(QString, ops);
    QFETCH(bool, active);
    QFETCH(int, generation);
    QFETCH(bool, notedStillCurrent);
    ProtectedRenderGate g;
    std::optional<ProtectedRenderGate::Generation> noted;
    ProtectedRenderGate::Generation last = 0;
    // Each step is compared with the one before, so any operation that lowered the generation
    // would fail here.
    for (const QChar op : ops) {
        if (op == u'b') g.begin();
        if (op == u'i') g.invalidate();
        if (op == u'a') g.setActive(true);
        if (op == u'x') g.setActive(false);
        if (op == u'n') noted = g.generation();
        QVERIFY(g.generation() >= last);
        last = g.generation();
    }
    QCOMPARE(g.active(), active);
    QCOMPARE(int(g.generation()), generation);
    // Every row contains an n, and this check guards the dereference below.
    QVERIFY(noted);
    QCOMPARE(g.admits(*noted), notedStillCurrent);
}

void WorkspacePiecesTest::accessLock_data() {
    QTest::addColumn<int>("kind");  // 0 NativeFailure, 1 TimeoutError, 2 runtime_error, 3 ChannelError
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("heading");  // empty: no lock
    QTest::addColumn<bool>("reconnect");
    // The two 401 rows are the only ones expecting reconnect, and 401 takes the reconnect heading
    // even when a code is present.
    QTest::newRow("401 first, whatever the code") << 0 << 401 << "lesson_changed"
                                                  << "Reconnect your account" << true;
    QTest::newRow("401 without code") << 0 << 401 << ""
                                      << "Reconnect your account" << true;
    QTest::newRow("access check") << 0 << 0 << "access_check_unavailable"
                                  << "Learning access could not be confirmed" << false;
    QTest::newRow("lesson changed") << 0 << 409 << "lesson_changed"
                                    << "Your trainer updated this lesson" << false;
    QTest::newRow("watermark") << 0 << 0 << "watermark_unavailable"
                               << "Protected learning is paused" << false;
    QTest::newRow("protection") << 0 << 0 << "protection_unavailable"
                                << "Protected learning is paused" << false;
    // A known code is checked before the status: 404 with protection_unavailable gives the paused
    // heading, not the not-available one.
    QTest::newRow("codes before 404") << 0 << 404 << "protection_unavailable"
                                      << "Protected learning is paused" << false;
    QTest::newRow("403") << 0 << 403 << "not_member"
                         << "This learning is not available to your account" << false;
    QTest::newRow("404") << 0 << 404 << ""
                         << "This learning is not available to your account" << false;
    QTest::newRow("410") << 0 << 410 << "gone"
                         << "This learning is not available to your account" << false;
    // Status and code pairs that nothing maps to produce no lock.
    QTest::newRow("500 no code") << 0 << 500 << ""
                                 << "" << false;
    QTest::newRow("409 other code") << 0 << 409 << "draft_conflict"
                                    << "" << false;
    QTest::newRow("timeout is not a service failure") << 1 << 0 << ""
                                                      << "" << false;
    QTest::newRow("runtime error") << 2 << 0 << ""
                                   << "" << false;
    QTest::newRow("channel error") << 3 << 0 << ""
                                   << "" << false;
}

void WorkspacePiecesTest::accessLock() {
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, heading);
    QFETCH(bool, reconnect);
    std::exception_ptr failure;
    // Kinds 2 and 3 carry the protection_unavailable text in their messages, yet expect no lock,
    // so a lock depends on a NativeFailure's code and not on message text.
    if (kind == 0) failure = nativeFailure(status, code);
    if (kind == 1) failure = std::make_exception_ptr(TimeoutError());
    if (kind == 2) failure = std::make_exception_ptr(std::runtime_error("protection_unavailable"));
    if (kind == 3) failure = std::make_exception_ptr(ChannelError("protection_unavailable", "x"));
    const auto lock = AccessLock::fromFailure(failure);
    QCOMPARE(lock.has_value(), !heading.isEmpty());
    if (!lock) return;
    QCOMPARE(lock->heading, heading);
    QCOMPARE(lock->reconnect, reconnect);
    QVERIFY(!lock->detail.isEmpty());
    // Only these two codes have a required opening sentence; every other lock just needs some
    // detail text.
    if (code == QLatin1String("protection_unavailable"))
        QVERIFY(
            lock->detail.startsWith(QLatin1String("This device could not confirm the required capture protection.")));
    if (code == QLatin1String("watermark_unavailable"))
        QVERIFY(lock->detail.startsWith(QLatin1String("This lesson needs an updated access reference.")));
}

void WorkspacePiecesTest::watermarkId_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    // The first digit of the third group is the version and the first of the fourth group is the
    // variant. Rows accept versions 1, 4 and 5 and variants 8 and b in either case, and refuse
    // versions 0 and 6, variants c and 7, and strings without hyphens, with braces, with a
    // trailing newline or with a non-hex digit.
    QTest::newRow("version 4") << R"("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b")" << true;
    QTest::newRow("version 1") << R"("3f2b8c1e-4a5d-1e6f-9a7b-9c0d1e2f3a4b")" << true;
    QTest::newRow("version 5, variant b") << R"("3f2b8c1e-4a5d-5e6f-ba7b-9c0d1e2f3a4b")" << true;
    QTest::newRow("upper case") << R"("3F2B8C1E-4A5D-4E6F-8A7B-9C0D1E2F3A4B")" << true;
    QTest::newRow("version 6") << R"("3f2b8c1e-4a5d-6e6f-8a7b-9c0d1e2f3a4b")" << false;
    QTest::newRow("version 0") << R"("3f2b8c1e-4a5d-0e6f-8a7b-9c0d1e2f3a4b")" << false;
    QTest::newRow("variant c") << R"("3f2b8c1e-4a5d-4e6f-ca7b-9c0d1e2f3a4b")" << false;
    QTest::newRow("variant 7") << R"("3f2b8c1e-4a5d-4e6f-7a7b-9c0d1e2f3a4b")" << false;
    QTest::newRow("no hyphens") << R"("3f2b8c1e4a5d4e6f8a7b9c0d1e2f3a4b")" << false;
    QTest::newRow("braces") << R"("{3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b}")" << false;
    QTest::newRow("trailing newline") << R"("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b\n")" << false;
    QTest::newRow("not hex") << R"("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4g")" << false;
    QTest::newRow("empty") << R"("")" << false;
    QTest::newRow("null") << "null" << false;
    QTest::newRow("number") << "42" << false;
    QTest::newRow("list") << R"(["3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b"])" << false;
}

void WorkspacePiecesTest::watermarkId() {
    QFETCH(QString, json);
    QFETCH(bool, valid);
    // The row's text is parsed as JSON first, so null, numbers and arrays reach validWatermarkId
    // as values that are not strings.
    QCOMPARE(validWatermarkId(Json::parse(json.toStdString())), valid);
}

void WorkspacePiecesTest::watermarkedLessonRefusesInvalidIdentifier() {
    // The QPointer shows whether the lesson deleted the content widget it was given.
    QPointer<QLabel> secret = new QLabel(QStringLiteral("secret lesson text"));
    WatermarkedLesson lesson(Json("not-a-uuid"), secret, 400);
    QVERIFY(!lesson.showsContent());
    QVERIFY(secret.isNull());  // the content is not kept, not merely hidden
    const auto labels = lesson.findChildren<QLabel*>();
    // Exactly one label remains, the paused notice, so the content label is not kept anywhere in
    // the lesson.
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.front()->text(), QString::fromLatin1(WatermarkedLesson::kPaused));
}

void WorkspacePiecesTest::watermarkCyclesAndMoves() {
    const QString id = QStringLiteral("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b");
    QWidget window;
    window.resize(800, 600);
    auto* layout = new QVBoxLayout(&window);
    // A 40 ms interval lets the test see several moves quickly; the third argument is the lesson's
    // height, checked as 400 below.
    auto* lesson = new WatermarkedLesson(Json(id.toStdString()), new QLabel(QStringLiteral("text")), 400, &window,
                                         std::chrono::milliseconds(40));
    layout->addWidget(lesson);
    QCOMPARE(lesson->height(), 400);
    WatermarkOverlay* overlay = lesson->overlay();
    QVERIFY(overlay);
    QCOMPARE(overlay->labelText(), QStringLiteral("PRIVATE LEARNING\n") + id);
    QVERIFY(!overlay->cycling());  // starts only when first shown
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(overlay->cycling());
    QCOMPARE(overlay->positionIndex(), 0);
    // labelRect is in the overlay's coordinates, so the margin and centre checks are relative to
    // the overlay.
    const QRectF start = overlay->labelRect();
    // Position 0 is towards the top left, inside the 16-unit margin.
    QVERIFY(start.left() >= 16 && start.top() >= 16);
    QVERIFY(start.center().x() < overlay->width() / 2.0 && start.center().y() < overlay->height() / 2.0);
    // The label is at most 240 units wide.
    QVERIFY(start.width() <= 240);
    QSignalSpy moved(overlay, &WatermarkOverlay::positionChanged);
    // The first four emitted indices must be 1, 2, 3 and then 0, so four positions are visited and
    // the cycle wraps back to the start.
    QTRY_VERIFY_WITH_TIMEOUT(moved.count() >= 4, corvalix::testing::kTryLimit);
    QList<int> seen;
    for (int i = 0; i < 4; ++i) seen << moved[i][0].toInt();
    QCOMPARE(seen, (QList<int>{1, 2, 3, 0}));
    // Deleting the overlay's lesson stops its timer with it: nothing fires afterwards.
    QPointer<WatermarkOverlay> gone = overlay;
    // The overlay is the lesson's child, so deleting the lesson deletes the overlay and its timer
    // with it.
    delete lesson;
    QVERIFY(gone.isNull());
}

// A screen's refresh brings a new identifier every time; with one cycle for the screen the label
// keeps moving and shows the newest identifier, whether the screen redraws its overlay or keeps it.
void WorkspacePiecesTest::watermarkCycleOutlivesNewIdentifiers_data() {
    QTest::addColumn<QString>("screen");
    QTest::newRow("lesson drawn again") << "rebuild";
    QTest::newRow("lesson kept, text changed") << "in place";
    QTest::newRow("staff page") << "staff";
}

void WorkspacePiecesTest::watermarkCycleOutlivesNewIdentifiers() {
    QFETCH(QString, screen);
    const QStringList ids{QStringLiteral("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b"),
                          QStringLiteral("0c6b1f4e-2d3a-4b5c-9d6e-7f8a9b0c1d2e"),
                          QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"),
                          QStringLiteral("5e4d3c2b-1a09-4f8e-b7d6-c5b4a3928170")};
    QWidget window;
    window.resize(800, 600);
    auto* layout = new QVBoxLayout(&window);
    // One cycle with a 100 ms interval is shared by every overlay drawn, so an overlay made for a
    // refresh joins the running cycle and does not restart it.
    WatermarkCycle cycle(std::chrono::milliseconds(100));
    QPointer<WatermarkOverlay> overlay;
    QPointer<QWidget> shown;
    // draw deletes the previously shown lesson or page and builds a new one for id. Only the
    // "rebuild" row calls it again on refresh; the other rows change the identifier in place.
    const auto draw = [&](const QString& id) {
        delete shown.data();
        if (screen == QLatin1String("staff")) {
            auto* page = new QWidget(&window);
            layout->addWidget(page);
            overlay = new StaffWatermark(id, page, WatermarkOverlay::kCycle, &cycle);
            shown = page;
        } else {
            auto* lesson = new WatermarkedLesson(Json(id.toStdString()), new QLabel(QStringLiteral("text")), 400,
                                                 &window, WatermarkOverlay::kCycle, &cycle);
            layout->addWidget(lesson);
            overlay = lesson->overlay();
            shown = lesson;
        }
        shown->show();
    };
    // The first screen is drawn before the window is shown, so the cycle starts on the first show.
    draw(ids[0]);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(cycle.running());
    const QString heading = screen == QLatin1String("staff") ? QStringLiteral("PRIVATE ACADEMY\n")
                                                             : QStringLiteral("PRIVATE LEARNING\n");
    // Each refresh comes just as the cycle has moved the label on; what the screen then shows is noted.
    struct Seen {
        int cycleIndex;
        int overlayIndex;
        QString label;
    };
    QList<Seen> seen;
    int wrapped = 0;
    // When the cycle reaches index k (1 to 3) and k−1 refreshes are recorded, ids[k] is applied
    // and the result noted. For example, reaching 1 applies ids[1] and expects {1, 1, heading +
    // ids[1]}. After three refreshes, each return to index 0 counts as a wrap.
    connect(&cycle, &WatermarkCycle::advanced, &window, [&](int index) {
        if (seen.size() == 3) {
            if (index == 0) ++wrapped;
            return;
        }
        // Any other index is ignored, so refresh k happens only at cycle index k.
        if (index != seen.size() + 1) return;
        const QString& id = ids[seen.size() + 1];
        if (screen == QLatin1String("rebuild")) draw(id);
        else overlay->setIdentifier(id);
        seen.append({cycle.index(), overlay->positionIndex(), overlay->labelText()});
    });
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() == 3, corvalix::testing::kTryLimit);
    for (int refresh = 1; refresh <= 3; ++refresh) {
        // Not restarted: the label is where the cycle had taken it, and reads the new identifier.
        QCOMPARE(seen[refresh - 1].cycleIndex, refresh);
        QCOMPARE(seen[refresh - 1].overlayIndex, refresh);
        QCOMPARE(seen[refresh - 1].label, heading + ids[refresh]);
    }
    // The shared cycle keeps the newest identifier.
    QCOMPARE(cycle.identifier(), ids[3]);
    // And it still moves on from there.
    const QRectF before = overlay->labelRect();
    // The test waits for a further wrap and then for the label to leave the position it had after
    // the last refresh.
    QTRY_VERIFY_WITH_TIMEOUT(wrapped >= 1, corvalix::testing::kTryLimit);
    QTRY_VERIFY_WITH_TIMEOUT(overlay->labelRect() != before, corvalix::testing::kTryLimit);
    QCOMPARE(overlay->labelText(), heading + ids[3]);
}

void WorkspacePiecesTest::watermarkPassesPointerThroughAndIsHidden() {
    QWidget window;
    window.resize(600, 500);
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Under the label"));
    // The 300 minimum height keeps the button under the label's area.
    button->setMinimumHeight(300);
    auto* lesson = new WatermarkedLesson(Json("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b"), button, 400, &window);
    layout->addWidget(lesson);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WatermarkOverlay* overlay = lesson->overlay();
    // Click at the centre of the label, which lies over the button.
    const QPoint inOverlay = overlay->labelRect().center().toPoint();
    // The widget at the label's centre must not be the overlay itself, so the click reaches
    // whatever lies beneath it.
    QWidget* hit = window.childAt(overlay->mapTo(&window, inOverlay));
    QVERIFY(hit);
    QVERIFY(hit != overlay);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // The click is sent in hit's own coordinates at the same window point, and exactly one clicked
    // signal shows the button underneath received it.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, overlay->mapTo(&window, inOverlay)));
    QCOMPARE(clicked.count(), 1);

    // The overlay is reported as invisible, with an empty name and no children, so the identifier
    // text is not exposed to assistive technology.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(overlay);
    QVERIFY(a11y);
    QVERIFY(a11y->state().invisible);
    QVERIFY(a11y->text(QAccessible::Name).isEmpty());
    QCOMPARE(a11y->childCount(), 0);
}

void WorkspacePiecesTest::staffWatermarkCoversItsParent() {
    QWidget page;
    page.resize(700, 500);
    auto* watermark = new StaffWatermark(QStringLiteral("3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b"), &page,
                                         std::chrono::milliseconds(40));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The watermark fills its parent and follows a resize; QTRY allows the resize to be handled
    // asynchronously.
    QCOMPARE(watermark->geometry(), page.rect());
    page.resize(900, 640);
    QTRY_COMPARE(watermark->geometry(), page.rect());
    QVERIFY(watermark->labelText().startsWith(QLatin1String("PRIVATE ACADEMY\n")));
    // The staff label is exactly 230 wide.
    QCOMPARE(watermark->labelRect().width(), 230.0);
    QVERIFY(watermark->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(QAccessible::queryAccessibleInterface(watermark)->state().invisible);
    // With the 40 ms interval, the position index reaches 2 within the wait limit.
    QTRY_COMPARE_WITH_TIMEOUT(watermark->positionIndex(), 2, corvalix::testing::kTryLimit);
}

void WorkspacePiecesTest::screenLockOnLeavingForeground() {
    AppLifecycle* lifecycle = AppLifecycle::instance();
    lifecycle->setState(AppLifecycleState::Resumed);
    QWidget screen;
    QStringList applied;
    int extra = 0;
    // The lock takes a message, an extra callback and a callback that applies text, and it listens
    // to the lifecycle.
    auto* lock = new ScreenLock(&screen,
                                {QStringLiteral("Practice is hidden while you are away. Your choices are retained."),
                                 [&] { ++extra; }, [&](const QString& text) { applied << text; }},
                                lifecycle);
    // A generation taken from begin() is current while the app is resumed.
    const auto g = lock->gate().begin();
    QVERIFY(lock->current(g));
    // Each of the four away states deactivates the lock and its gate. Each one calls both
    // callbacks once, which gives 4 of each even though the app was already away after the first.
    for (const auto away : {AppLifecycleState::Inactive, AppLifecycleState::Hidden, AppLifecycleState::Paused,
                            AppLifecycleState::Detached}) {
        lifecycle->setState(away);
        QVERIFY(!lock->active());
        QVERIFY(!lock->gate().active());
    }
    QCOMPARE(applied.size(), 4);
    QCOMPARE(extra, 4);
    QCOMPARE(applied.front(), QStringLiteral("Practice is hidden while you are away. Your choices are retained."));
    // Resuming reactivates the lock without calling either callback. The gate's generation has
    // risen, so only the new generation is current and g is not.
    lifecycle->setState(AppLifecycleState::Resumed);
    QVERIFY(lock->active());
    QVERIFY(lock->gate().active());
    QCOMPARE(applied.size(), 4);  // coming back reloads nothing and keeps the message
    QVERIFY(!lock->current(g));   // work noted before going away stays dropped
    QVERIFY(lock->current(lock->gate().generation()));
}

void WorkspacePiecesTest::screenLockDropsResultsOfAGoneScreen() {
    auto* screen = new QWidget;
    int applied = 0;
    // The lock has no lifecycle and no extra callback; only the callback that applies text is
    // counted.
    auto* lock = new ScreenLock(screen, {QStringLiteral("away"), {}, [&](const QString&) { ++applied; }}, nullptr);
    const auto g = lock->gate().generation();
    QPointer<ScreenLock> guard(lock);
    QVERIFY(lock->current(g));
    delete screen;  // the lock is the screen's child and goes with it
    QVERIFY(guard.isNull());
    // The callback that applies text never ran, because the lock was destroyed with its screen.
    QCOMPARE(applied, 0);
}

void WorkspacePiecesTest::attemptSummary_data() {
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<QStringList>("lines");
    // An in-progress attempt gives one line: "In progress" if begun, otherwise "Not started". Any
    // result is ignored.
    QTest::newRow("in progress, begun") << R"({"number":2,"status":"in_progress","begun":true,"result":{"score":1}})"
                                        << QStringList{"Attempt 2 · In progress"};
    QTest::newRow("in progress, not begun")
        << R"({"number":3,"status":"in_progress","begun":false})" << QStringList{"Attempt 3 · Not started"};
    // With a result, the second line is score / maxScore marks, then the percentage, then Passed
    // or Not passed. For example, 14, 20, 70 and true give "14 / 20 marks · 70% · Passed". The
    // expired status reads "Time ended".
    QTest::newRow("submitted, passed")
        << R"({"number":1,"status":"submitted","result":{"score":14,"maxScore":20,"percentage":70,"passed":true}})"
        << QStringList{"Attempt 1 · Submitted", "14 / 20 marks · 70% · Passed"};
    QTest::newRow("expired, not passed")
        << R"({"number":2,"status":"expired","result":{"score":6,"maxScore":15,"percentage":40,"passed":false}})"
        << QStringList{"Attempt 2 · Time ended", "6 / 15 marks · 40% · Not passed"};
    // A status other than in_progress and expired reads Submitted. Without a result, resultMessage
    // is the second line, and with neither the fixed sentence about a saved submission is used.
    QTest::newRow("other status counts as submitted")
        << R"({"number":4,"status":"graded","resultMessage":"Marked by your trainer."})"
        << QStringList{"Attempt 4 · Submitted", "Marked by your trainer."};
    QTest::newRow("no result, no message")
        << R"({"number":1,"status":"submitted"})"
        << QStringList{"Attempt 1 · Submitted", "Your submission is saved. Results are not available yet."};
    QTest::newRow("expired, message")
        << R"({"number":5,"status":"expired","resultMessage":"Results after the deadline."})"
        << QStringList{"Attempt 5 · Time ended", "Results after the deadline."};
}

void WorkspacePiecesTest::attemptSummary() {
    QFETCH(QString, attempt);
    QFETCH(QStringList, lines);
    QCOMPARE(AssessmentCatalogue::attemptSummary(Json::parse(attempt.toStdString())), lines);
}

void WorkspacePiecesTest::catalogueOpenButton_data() {
    QTest::addColumn<QString>("readiness");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("ready") << "ready" << false << "Open test" << true;
    QTest::newRow("resume") << "resume" << false << "Resume attempt" << true;
    QTest::newRow("closed") << "closed" << false << "Open test" << false;
    QTest::newRow("unsupported") << "unsupported" << false << "Open test" << false;
    QTest::newRow("ready but busy") << "ready" << true << "Open test" << false;
}

void WorkspacePiecesTest::catalogueOpenButton() {
    QFETCH(QString, readiness);
    QFETCH(bool, busy);
    QFETCH(QString, label);
    QFETCH(bool, enabled);
    // A single item with id a1, whose readiness is the row's value.
    const Json items = Json::array(
        {{{"id", "a1"}, {"title", "Quiz"}, {"durationMinutes", 15}, {"readiness", readiness.toStdString()}}});
    QStringList opened;
    // The last callback records the id of any test that is opened.
    AssessmentCatalogue catalogue(items, busy, {}, [&](const QString& id) { opened << id; });
    QPushButton* open = nullptr;
    // The button is found by its expected label: "Resume attempt" for the resume readiness, and
    // "Open test" for every other readiness.
    for (auto* b : catalogue.findChildren<QPushButton*>())
        if (b->text() == label) open = b;
    QVERIFY(open);
    QCOMPARE(open->isEnabled(), enabled);
    QVERIFY(!catalogue.findChildren<QLabel*>().isEmpty());
    open->click();
    // A disabled button emits nothing when clicked, so the disabled rows leave opened empty.
    QCOMPARE(opened, enabled ? QStringList{"a1"} : QStringList{});
}

void WorkspacePiecesTest::actionsFold_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("folds");
    // At scale 1.0 the row folds below 480. At 1280 it folds only when the scaled size passes 20:
    // 14 × 20/14 = 20 stays unfolded, while 14 × 1.5 = 21 folds.
    QTest::newRow("wide, normal text") << 1280 << 1.0 << false;
    QTest::newRow("exactly 480") << 480 << 1.0 << false;
    QTest::newRow("479") << 479 << 1.0 << true;
    QTest::newRow("scale where 14 becomes exactly 20") << 1280 << 20.0 / 14.0 << false;
    QTest::newRow("large text") << 1280 << 1.5 << true;
    QTest::newRow("narrow and large") << 400 << 2.0 << true;
}

void WorkspacePiecesTest::actionsFold() {
    QFETCH(int, width);
    QFETCH(double, scale);
    QFETCH(bool, folds);
    QCOMPARE(WorkspaceActions::folds(width, scale), folds);
}

void WorkspacePiecesTest::actionsMenuAtNarrowWidth() {
    QWidget window;
    // 479 is one below the 480 breakpoint, so the row starts folded into a menu.
    window.resize(479, 400);
    auto* layout = new QVBoxLayout(&window);
    QStringList ran;
    // Publish has no callback and so is disabled, both as a menu entry and later as a button.
    auto* actions = new WorkspaceActions({{QStringLiteral("Reviews"), [&] { ran << "Reviews"; }},
                                          {QStringLiteral("Publish"), {}},
                                          {QStringLiteral("Refresh"), [&] { ran << "Refresh"; }}},
                                         &window);
    layout->addWidget(actions);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(actions->folded());
    QVERIFY(actions->menuButton());
    QCOMPARE(actions->menuButton()->toolTip(), QStringLiteral("Workspace navigation"));
    QCOMPARE(actions->menuButton()->accessibleName(), QStringLiteral("Workspace navigation"));
    // While folded, no push buttons exist; the actions live only in the menu.
    QVERIFY(actions->findChildren<QPushButton*>().isEmpty());
    const auto entries = actions->menu()->actions();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0]->text(), QStringLiteral("Reviews"));
    QCOMPARE(entries[1]->text(), QStringLiteral("Publish"));
    QVERIFY(entries[0]->isEnabled());
    QVERIFY(!entries[1]->isEnabled());
    // Triggering a menu entry runs that action's callback.
    entries[2]->trigger();
    QCOMPARE(ran, QStringList{"Refresh"});
    actions->menu()->ensurePolished();
    // Menu entries are at least 48 units tall.
    QVERIFY(actions->menu()->actionGeometry(entries[0]).height() >= 48);

    // Widening the window unfolds the row, in order, with the disabled button kept.
    window.resize(900, 400);
    // Widening past the breakpoint rebuilds the buttons in their original order, and Publish stays
    // disabled.
    QTRY_VERIFY(!actions->folded());
    const auto buttons = actions->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons[1]->text(), QStringLiteral("Publish"));
    QVERIFY(!buttons[1]->isEnabled());
    buttons[0]->click();
    QCOMPARE(ran, (QStringList{"Refresh", "Reviews"}));
}

void WorkspacePiecesTest::compactBreakpoint_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("compact");
    QTest::newRow("1280") << 1280 << 1.0 << false;
    // The breakpoint scales with text: it is 760 at 1.0 and 1140 (760 × 1.5) at 1.5, where 1139 is
    // compact.
    QTest::newRow("760 is wide") << 760 << 1.0 << false;
    QTest::newRow("759 is compact") << 759 << 1.0 << true;
    QTest::newRow("600") << 600 << 1.0 << true;
    QTest::newRow("1000 at scale 1.5 is wide") << 1140 << 1.5 << false;
    QTest::newRow("1139 at scale 1.5 is compact") << 1139 << 1.5 << true;
}

void WorkspacePiecesTest::compactBreakpoint() {
    QFETCH(int, width);
    QFETCH(double, scale);
    QFETCH(bool, compact);
    QCOMPARE(Workspace::isCompact(width, scale), compact);
}

void WorkspacePiecesTest::sidebarEntries_data() {
    QTest::addColumn<QString>("academy");
    QTest::addColumn<QStringList>("entries");
    // Base entries come first and tail entries last. Any academy adds Certificates, and only the
    // exact lowercase roles owner, admin and instructor add Academy workspace and Recordings. A
    // missing role or "Owner" is treated as a learner.
    const QStringList base{"Home", "Learning", "Assessments"};
    const QStringList tail{"Devices", "Account"};
    QTest::newRow("no academy") << "" << base + tail;
    QTest::newRow("learner") << R"({"id":"a","role":"learner"})" << base + QStringList{"Certificates"} + tail;
    for (const char* role : {"owner", "admin", "instructor"})
        QTest::newRow(role) << QStringLiteral(R"({"id":"a","role":"%1"})").arg(QLatin1String(role))
                            << base + QStringList{"Certificates", "Academy workspace", "Recordings"} + tail;
    QTest::newRow("role missing") << R"({"id":"a"})" << base + QStringList{"Certificates"} + tail;
    QTest::newRow("role in other case") << R"({"id":"a","role":"Owner"})" << base + QStringList{"Certificates"} + tail;
}

void WorkspacePiecesTest::sidebarEntries() {
    QFETCH(QString, academy);
    QFETCH(QStringList, entries);
    // An empty row string stands for no chosen academy.
    const std::optional<Json> chosen =
        academy.isEmpty() ? std::nullopt : std::optional<Json>(Json::parse(academy.toStdString()));
    QCOMPARE(Workspace::sidebarEntriesFor(chosen), entries);
}

void WorkspacePiecesTest::headingIsReportedAsHeading() {
    QWidget window;
    // A Heading is reported with the Heading role and its text as its name; a plain QLabel is not.
    auto* heading = new Heading(QStringLiteral("LEARNING"), &window);
    auto* plain = new QLabel(QStringLiteral("Body"), &window);
    window.show();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(heading);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Heading);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("LEARNING"));
    QVERIFY(QAccessible::queryAccessibleInterface(plain)->role() != QAccessible::Heading);
}

void WorkspacePiecesTest::lockedCardButtons_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("primary");
    QTest::newRow("retry") << false << false << "Check access again";
    QTest::newRow("reconnect") << true << false << "Sign in again";
    QTest::newRow("busy") << false << true << "Check access again";
}

void WorkspacePiecesTest::lockedCardButtons() {
    QFETCH(bool, reconnect);
    QFETCH(bool, busy);
    QFETCH(QString, primary);
    QStringList ran;
    // The callbacks are given in the order back, account, retry.
    LockedAccessCard card(AccessLock{QStringLiteral("Heading"), QStringLiteral("Detail"), reconnect},
                          {[&] { ran << "back"; }, [&] { ran << "account"; }, [&] { ran << "retry"; }}, busy);
    QCOMPARE(card.primaryButton()->text(), primary);
    QCOMPARE(card.accountButton()->accessibleName(), QStringLiteral("Account & recovery"));
    QCOMPARE(card.backButton()->text(), QStringLiteral("Back to dashboard"));
    // The buttons are clicked in the order primary, back, account, and the expected order retry,
    // back, account shows the primary button runs the retry callback, even when it reads "Sign in
    // again".
    for (auto* b : {card.primaryButton(), card.backButton(), card.accountButton()}) {
        QCOMPARE(b->isEnabled(), !busy);
        b->click();
    }
    // When busy, all three buttons are disabled, so none of the clicks runs anything.
    QCOMPARE(ran, busy ? QStringList() : (QStringList{"retry", "back", "account"}));
    bool retained = false;
    for (auto* label : card.findChildren<QLabel*>())
        retained |= label->text() == QLatin1String("Your saved learning progress is retained.");
    QVERIFY(retained);
    // The card has exactly one Heading, and it carries the lock's heading.
    const auto headings = card.findChildren<Heading*>();
    QCOMPARE(headings.size(), 1);
    QCOMPARE(headings.front()->text(), QStringLiteral("Heading"));
}

QTEST_MAIN(WorkspacePiecesTest)
#include "test_workspace_pieces.moc"
