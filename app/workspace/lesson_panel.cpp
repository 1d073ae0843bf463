/*
 * Shows one lesson record in the workspace: title, watermarked content, watermark text and a row
 * of action buttons rebuilt from the record and workspace state. Content depends on the record: an
 * empty area for an invalid watermark reference, text plus a document view reporting its shown
 * revision for a file, a live summary, or plain text. installLessonPanel reuses the last panel
 * when only completion or sessions changed. Completing posts through a workspace task and confirms
 * only if the same lesson and revision are still shown. The other buttons navigate to screens
 * built by the supplied factories.
 */
#include "lesson_panel.h"

#include "app/common/detached.h"
#include "app/content/native_document_view.h"
#include "app/kit/heading.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/failures.h"
#include "app/service/native_api.h"
#include "app/service/route.h"
#include "live_lesson_summary.h"
#include "workspace.h"

#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

namespace {

// Empty unless the object holds a string under the key.
QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Only a JSON boolean true counts.
bool isTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A key holding null counts as absent, so "linkedAssessmentId": null adds no button.
bool present(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// The file field must be an object; a string or null there means no file.
bool hasFile(const Json& lesson) {
    const auto it = lesson.find("file");
    return it != lesson.end() && it->is_object();
}

// The record without what the periodic check refreshes.
Json identity(Json lesson) {
    // Dropping these keys makes two records that differ only in completion or sessions compare
    // equal in shows(), so a periodic refresh reuses the panel.
    if (lesson.is_object()) {
        for (const char* key : {"completed", "canComplete", "sessions"}) lesson.erase(key);
    }
    return lesson;
}

QString accountIdOf(const WorkspaceState& state) {
    // No profile or no account id gives an empty id, which is still passed on to the screens.
    return state.profile ? textOf(state.profile->value("account", Json::object()), "id") : QString();
}

QCoro::Task<> completeLesson(QPointer<Workspace> workspace, QPointer<LessonPanel> panel, QString academyId,
                             QString lessonId, QString revision) {
    // Each guarded-pointer check after a suspension ends the task quietly if the workspace or
    // panel was deleted meanwhile.
    if (!workspace) co_return;
    NativeApi& api = workspace->api();
    // Completion is posted only after protect() succeeds; a refusal leaves the task as a
    // NativeFailure with the code protection_unavailable.
    const bool protectedNow = co_await api.protect();
    if (!protectedNow)
        throw NativeFailure(QString::fromLatin1(LessonPanel::kProtectionUnavailable), 0,
                            QStringLiteral("protection_unavailable"));
    if (!workspace) co_return;
    CallOptions post;
    post.method = QStringLiteral("POST");
    // The revision sent is the one captured when the button was pressed, not whatever is shown
    // when the task runs.
    post.data = Json{{"revision", revision.toStdString()}};
    // Built in its own statement: a braced list must not live across a suspension (GCC 12).
    const QString path = nativeRoute({QStringLiteral("academies"), academyId, QStringLiteral("lessons"), lessonId,
                                      QStringLiteral("complete")}) +
                         QStringLiteral("?view=learner");
    // The response body is not read; the call finishing without throwing is taken as success.
    co_await api.call(path, post);
    if (!workspace || !panel) co_return;
    // Only the record that was completed, if it is still the one shown.
    const auto& shown = workspace->state().resource;
    if (!shown || textOf(*shown, "id") != lessonId || textOf(*shown, "revision") != revision) co_return;
    if (textOf(panel->lesson(), "id") != lessonId || textOf(panel->lesson(), "revision") != revision) co_return;
    // confirmCompleted sets a local flag, so the button reads Completed before any refreshed
    // record reports completed true.
    panel->confirmCompleted();
}

}  // namespace

QString LessonPanel::documentPath(const Workspace& workspace, const QString& lessonId, const QString& revision) {
    // encodeURIComponent's set: unreserved characters and !*'() stay as they are.
    const QString base = workspace.academyPath({QStringLiteral("lessons"), lessonId, QStringLiteral("document")});
    // An empty base stays an empty path rather than becoming a bare revision query.
    if (base.isEmpty()) return {};
    // Example: revision "r 1/2" is appended as "&revision=r%201%2F2".
    return base + QStringLiteral("&revision=") + QString::fromLatin1(QUrl::toPercentEncoding(revision, "!*'()"));
}

LessonPanel::LessonPanel(Workspace& workspace, const Json& lesson, Screens screens, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_screens(std::move(screens)), m_lesson(lesson) {
    setObjectName(QStringLiteral("lessonPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* title = new Heading(textOf(lesson, "title"), this);
    title->setWordWrap(true);
    ui::setPixelFont(title, scaled(28), QFont::DemiBold);
    column->addWidget(title);

    // Kept as raw JSON, because both the validity check and the string test below judge this
    // value.
    const Json watermarkId = lesson.value("watermarkId", Json());
    const bool file = hasFile(lesson);
    QWidget* content = nullptr;
    // Nothing under an invalid reference is built, so no document is fetched for it.
    if (!validWatermarkId(watermarkId)) {
        content = new QWidget;
    } else if (file) {
        content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(16);
        stack->addWidget(lessonText(lesson, content));
        const QString revision = textOf(lesson, "revision");
        // The callback can outlive the workspace, so it holds a guarded pointer and does nothing
        // once the workspace is gone.
        QPointer<Workspace> owner(&workspace);
        m_document = new NativeDocumentView(
            workspace.api(), documentPath(workspace, textOf(lesson, "id"), revision), revision,
            [owner, revision](bool shown) {
                // Reporting the revision when shown and nullopt otherwise is what lets
                // renderActions offer completion only for the document revision actually
                // displayed.
                if (owner) owner->setRenderedRevision(shown ? std::optional<QString>(revision) : std::nullopt);
            },
            content);
        stack->addWidget(m_document);
    } else if (textOf(lesson, "kind") == QLatin1String("live")) {
        // m_live is set only here, so refresh passes sessions on only for live lessons.
        content = m_live = new LiveLessonSummary(lesson);
    } else {
        content = lessonText(lesson);
    }
    // The workspace's cycle keeps the label moving on schedule across redraws and new identifiers.
    WatermarkCycle* cycle =
        watermarkId.is_string() ? workspace.lessonWatermarkCycle(textOf(lesson, "watermarkId")) : nullptr;
    m_watermarked = new WatermarkedLesson(watermarkId, content, file ? 620 : 400, this, WatermarkOverlay::kCycle, cycle);
    column->addWidget(m_watermarked);

    auto* mark = ui::text(textOf(lesson, "watermark"), scaled(12), QFont::Normal, this);
    mark->setProperty("muted", true);
    column->addWidget(mark);

    m_actions = new QWidget(this);
    // The layout is owned by m_actions, and actions() and action() read the buttons back from it
    // in order.
    new ui::FlowLayout(m_actions);
    column->addWidget(m_actions);
    renderActions();
}

// Example: the same lesson with completed switched from false to true compares equal, while a new
// revision does not.
bool LessonPanel::shows(const Json& lesson) const { return identity(m_lesson) == identity(lesson); }

void LessonPanel::refresh(const Json& lesson) {
    const Json sessions = lesson.value("sessions", Json());
    // Sessions reach the live summary only when they differ from what it already holds.
    if (m_live && sessions != m_live->sessions()) m_live->setSessions(sessions);
    // The record is stored before renderActions so the buttons follow its new completed and
    // canComplete flags.
    m_lesson = lesson;
    renderActions();
}

QStringList LessonPanel::actions() const {
    QStringList texts;
    // Only QPushButton items are listed, in layout order; other items are skipped.
    for (int i = 0; i < m_actions->layout()->count(); ++i)
        if (auto* button = qobject_cast<QPushButton*>(m_actions->layout()->itemAt(i)->widget())) texts << button->text();
    return texts;
}

QPushButton* LessonPanel::action(const QString& text) const {
    for (int i = 0; i < m_actions->layout()->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(m_actions->layout()->itemAt(i)->widget());
        if (button && button->text() == text) return button;
    }
    return nullptr;
}

void LessonPanel::renderActions() {
    auto* flow = m_actions->layout();
    // Every button is removed and rebuilt on each call rather than updated in place.
    while (QLayoutItem* item = flow->takeAt(0)) {
        // Later, not now: the button may be the one whose click led here.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    // With the workspace gone the row is left empty.
    if (!m_workspace) return;
    const WorkspaceState& state = m_workspace->state();
    const bool busy = state.busy;
    // Each button starts disabled while the workspace is busy and calls the given member on click.
    auto add = [&](const QString& text, ui::Variant variant, void (LessonPanel::*action)()) {
        QPushButton* button = ui::button(text, variant, m_actions);
        button->setEnabled(!busy);
        connect(button, &QPushButton::clicked, this, action);
        flow->addWidget(button);
        return button;
    };

    const bool practiceReady = isTrue(m_lesson, "practiceReady");
    // When both come, the label follows practice and the target the linked test.
    if (practiceReady || present(m_lesson, "linkedAssessmentId"))
        add(practiceReady ? tr("Open practice") : tr("Start or resume linked test"), ui::Variant::Outlined,
            &LessonPanel::openLinked);
    if (present(m_lesson, "media")) add(tr("Open recording"), ui::Variant::Outlined, &LessonPanel::openRecording);
    if (textOf(m_lesson, "kind") == QLatin1String("assignment"))
        add(tr("Open assignment"), ui::Variant::Outlined, &LessonPanel::openAssignment);

    const QString revision = textOf(m_lesson, "revision");
    // A lesson without a file counts as current; with a file, the workspace's rendered revision
    // must equal this record's, e.g. "r3" and "r3", or no completion button appears.
    const bool documentCurrent = !hasFile(m_lesson) || state.renderedRevision == revision;
    if (isTrue(m_lesson, "canComplete") && documentCurrent) {
        // m_completedHere covers the gap between a successful post and a refreshed record that
        // reports completed.
        const bool completed = isTrue(m_lesson, "completed") || m_completedHere;
        if (completed) {
            // Shown but disabled, so the state is visible while a second completion cannot start.
            add(tr("Completed"), ui::Variant::Filled, &LessonPanel::markComplete)->setEnabled(false);
        } else {
            add(tr("Mark complete"), ui::Variant::Filled, &LessonPanel::markComplete);
        }
    }
}

void LessonPanel::markComplete() {
    // The same busy and academy checks as the buttons guard a click that arrives after the state
    // changed.
    if (!m_workspace || m_workspace->state().busy || !m_workspace->state().academy) return;
    if (isTrue(m_lesson, "completed") || m_completedHere) return;
    QPointer<Workspace> workspace(m_workspace);
    QPointer<LessonPanel> panel(this);
    const QString academyId = textOf(*m_workspace->state().academy, "id");
    const QString lessonId = textOf(m_lesson, "id");
    const QString revision = textOf(m_lesson, "revision");
    // Ids are copied now and the panel travels as a guarded pointer, since the panel may be
    // replaced or deleted before the task finishes.
    m_workspace->start([workspace, panel, academyId, lessonId, revision]() -> QCoro::Task<> {
        return completeLesson(workspace, panel, academyId, lessonId, revision);
    });
}

void LessonPanel::confirmCompleted() {
    m_completedHere = true;
    renderActions();
}

void LessonPanel::openLinked() {
    const QString linked = textOf(m_lesson, "linkedAssessmentId");
    // Practice opens only when there is no linked assessment id; with one, the linked test opens
    // even if practiceReady is set.
    openOver(linked.isEmpty() ? Opened::Practice : Opened::LinkedTest);
}
void LessonPanel::openRecording() { openOver(Opened::Recording); }
void LessonPanel::openAssignment() { openOver(Opened::Assignment); }

void LessonPanel::openOver(Opened kind) {
    if (!m_workspace || m_workspace->state().busy || !m_workspace->state().academy) return;
    const WorkspaceState& state = m_workspace->state();
    // Captured now: navigating drops the lesson, and this panel with it.
    const QString academyId = textOf(*state.academy, "id");
    const QString accountId = accountIdOf(state);
    const QString lessonId = textOf(m_lesson, "id");
    const QString assessmentId = textOf(m_lesson, "linkedAssessmentId");
    const Screens screens = m_screens;
    // A screen factory that is not supplied makes the press do nothing.
    const bool available = (kind == Opened::LinkedTest && screens.assessmentAttempt) ||
                           (kind == Opened::Practice && screens.practice) ||
                           (kind == Opened::Recording && screens.recording) ||
                           (kind == Opened::Assignment && screens.assignment);
    if (!available) return;
    QPointer<Workspace> workspace(m_workspace);
    // Later, outside the button's click: the navigation below deletes this panel.
    QTimer::singleShot(0, m_workspace, [=] {
        if (!workspace) return;
        workspace->navigate(QStringLiteral("Learning"));
        NativeApi& api = workspace->api();
        QWidget* screen = nullptr;
        QString title;
        // The factories differ in argument order: practice and recording take academy before
        // account, the linked test and assignment take account first.
        switch (kind) {
        case Opened::LinkedTest:
            screen = screens.assessmentAttempt(api, accountId, academyId, assessmentId);
            title = tr("Assessment");
            break;
        case Opened::Practice:
            screen = screens.practice(api, academyId, accountId, lessonId);
            title = tr("Practice quiz");
            break;
        case Opened::Recording:
            screen = screens.recording(api, academyId, accountId, lessonId);
            title = tr("Your recording");
            break;
        case Opened::Assignment:
            screen = screens.assignment(api, accountId, academyId, lessonId);
            title = tr("Assignment");
            break;
        }
        Navigator* navigator = workspace->navigator();
        // A factory returning null opens nothing; a built screen with no navigator to take it is
        // deleted here.
        if (!screen) return;
        if (!navigator) {
            delete screen;
            return;
        }
        // Back from an assignment returns to its lesson too, where the learner opened it.
        const bool reload = kind == Opened::LinkedTest || kind == Opened::Practice || kind == Opened::Assignment;
        // Runs when the pushed screen is left; it reloads the lesson only for the reload kinds and
        // only while the same academy is still open.
        navigator->push(screen, title, [workspace, academyId, lessonId, reload] {
            if (!reload || !workspace || !workspace->state().academy) return;
            if (textOf(*workspace->state().academy, "id") != academyId) return;
            Workspace* owner = workspace.data();
            const QString path = owner->academyPath({QStringLiteral("lessons"), lessonId});
            owner->start([owner, path] { return owner->load(path, QStringLiteral("Lesson")); });
        });
    });
}

void installLessonPanel(Workspace& workspace, LessonPanel::Screens screens) {
    // Shared so every call of the factory sees the panel returned last; the guarded pointer turns
    // null once that panel is deleted.
    auto current = std::make_shared<QPointer<LessonPanel>>();
    workspace.setLessonPanel([current, screens](Workspace& owner, const Json& lesson) -> QWidget* {
        // A record with the same identity refreshes and returns the existing panel, keeping its
        // document view; any other record builds a new panel.
        if (LessonPanel* shown = *current; shown && shown->shows(lesson)) {
            shown->refresh(lesson);
            return shown;
        }
        auto* panel = new LessonPanel(owner, lesson, screens);
        *current = panel;
        return panel;
    });
}

}  // namespace corvalix::app
