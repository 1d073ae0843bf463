// The attempt screen's views: locked, result, start and running, rebuilt from the screen's state.
#include "assessment_attempt.h"

#include "app/common/detached.h"
#include "app/content/native_math_text.h"
#include "app/kit/heading.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/native_api.h"
#include "app/workspace/assessment_catalogue.h"
#include "attempt_json.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace corvalix::app {

namespace aj = attempt_json;

namespace {

// An option's whole row answers a click as its check box does, so the target is the row, not the
// 20-pixel box alone.
class OptionRow : public QWidget {
public:
    // The cursor marks the whole row as clickable; until setBox attaches a box, releases on the
    // row do nothing.
    explicit OptionRow(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }
    void setBox(QCheckBox* box) { m_box = box; }

protected:
    // Accepting the left press is what makes Qt send this row the matching release; presses with
    // other buttons stay unaccepted and go on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }
    // The box is clicked only if the release lands inside the row, so dragging off the row cancels
    // like a button would. Going through click() sends the change through the box's toggled
    // signal, the same path as a direct click, and a disabled box, as on a busy page, ignores the
    // row.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_box &&
            m_box->isEnabled())
            m_box->click();
    }

private:
    // Guarded pointer: it becomes null when the box is deleted with a rebuilt view, so a late
    // release never reaches a freed box.
    QPointer<QCheckBox> m_box;
};

// Saving and submission confirmations; every other text is a failure or a lock.
StatusMessage::Kind messageKind(const QString& text) {
    // Matching is on exact text, so any message equal to none of the three constants, the empty
    // message included, gets the Error kind.
    if (text == QString::fromUtf8(AssessmentAttemptPage::kSavedLocally)) return StatusMessage::Kind::Progress;
    if (text == QLatin1String(AssessmentAttemptPage::kSavedRemotely) ||
        text == QLatin1String(AssessmentAttemptPage::kSubmitted))
        return StatusMessage::Kind::Success;
    return StatusMessage::Kind::Error;
}

// Hiding removes it from the screen at once, detaching stops the page's findChild lookups from
// finding it, and deferred deletion lets a handler still running inside it, such as the click that
// caused a re-render, return first.
void retire(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Plain-text format keeps server strings such as titles, rules and results from being read as rich
// text; the size goes through scaled().
QLabel* plain(const QString& value, int size, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = ui::text(value, scaled(size), weight, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The object name is the key render() and showBusy() use to find the focused control again after a
// rebuild; findChild returns the first match, so a repeated name would send focus to the first
// widget with it.
QPushButton* actionButton(const QString& text, ui::Variant variant, QWidget* parent, const char* name) {
    auto* button = ui::button(text, variant, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(text);
    return button;
}

}  // namespace

// The button has no parent, so the caller takes ownership. The button is the connection's context,
// so the handler stops with it; the account call runs detached and nothing waits for its result.
QWidget* AssessmentAttemptPage::takeBarActions() {
    auto* button = actionButton(tr("Account recovery"), ui::Variant::Text, nullptr, "account recovery");
    NativeApi* api = &m_api;
    connect(button, &QPushButton::clicked, button, [api] { startDetached(openAccountQuietly(*api)); });
    return button;
}

// Pops only if this page is the navigator's top screen, so a button on a covered screen cannot pop
// another one; the search stops at the nearest navigator either way, and with none the page only
// hides.
void AssessmentAttemptPage::closeScreen() {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) {
            if (navigator->topScreen() == this) navigator->pop();
            return;
        }
    }
    hide();
}

void AssessmentAttemptPage::updateStatus() {
    // Crossing to or from zero changes the structure (question, calculator and pause button go,
    // the time-ended note appears), so that needs a full render; any other tick only rewrites the
    // status line.
    const bool ended = remaining() == 0;
    if (ended != m_timeShownEnded) {
        render();
        return;
    }
    if (m_statusLabel) {
        m_statusLabel->setText(statusLine());
        m_statusLabel->setAccessibleName(m_statusLabel->text());
    }
}

void AssessmentAttemptPage::render() {
    // The frame is built once: busy bar, message, then the scroll area that takes the rest; later
    // renders only swap the scroll area's widget.
    if (!m_layout) {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(24, 16, 24, 16);
        m_layout->setSpacing(12);
        m_progress = new QProgressBar(this);
        m_progress->setObjectName(QStringLiteral("busyProgress"));
        // A 0..0 range turns the bar into an indeterminate busy animation.
        m_progress->setRange(0, 0);
        m_progress->setTextVisible(false);
        m_progress->setAccessibleName(tr("Working"));
        m_progress->setMaximumHeight(4);
        m_layout->addWidget(m_progress);
        m_messageLabel = new StatusMessage(this, 15);
        m_messageLabel->setObjectName(QStringLiteral("message"));
        m_layout->addWidget(m_messageLabel);
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("attemptScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        m_layout->addWidget(scroll, 1);
    }
    // Keep the keyboard where it was across the rebuild, or where it was when the action began.
    QString focusName;
    // Read before anything is rebuilt, while the old control still exists.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focusName = focused->objectName();
    // showBusy disabled the controls, which moves focus off them, so once the action is over its
    // saved name wins; exchange clears it so it is used once.
    if (!m_busy && !m_focusAfterAction.isEmpty()) focusName = std::exchange(m_focusAfterAction, QString());

    m_progress->setVisible(m_busy);
    m_messageLabel->setMessage(messageKind(m_message), m_message);
    m_messageLabel->setAccessibleName(m_message);

    // Revalidations and saves change the clock, the counts and the answers: the shown controls are
    // updated where they are, so a press on an option is never lost to a rebuild in its middle.
    const QString key = viewKey();
    // An unchanged key means the same structure, so values are patched into the existing widgets.
    if (m_view && key == m_viewKey) {
        updateInPlace();
        if (!focusName.isEmpty()) {
            // Widgets that already have focus are left alone.
            if (auto* target = findChild<QWidget*>(focusName);
                target && target->isEnabled() && target->isVisible() && !target->hasFocus())
                target->setFocus();
        }
        emit changed();
        return;
    }
    m_viewKey = key;

    // Running needs an unlocked page, an in_progress status and a begun attempt.
    const bool running = !m_locked && m_attempt && aj::text(*m_attempt, "status") == QLatin1String("in_progress") &&
                         aj::isTrue(*m_attempt, "begun");
    const bool paused = m_attempt && aj::isTrue(*m_attempt, "paused");
    const int left = remaining();
    m_timeShownEnded = left == 0;
    // The same test buildRunning uses to show the panel; when it fails the panel is retired, and
    // its destructor returns the expression field to this page.
    const bool wantCalculator =
        running && aj::isTrue(*m_attempt, "calculator") && !paused && left > 0 && !m_localDraft;
    if (!wantCalculator && m_calculator) {
        AssessmentCalculator* old = m_calculator;
        m_calculator = nullptr;
        retire(old);
    }
    // A kept panel is moved onto the page before the old view is retired, so it is not deleted
    // with that view; buildRunning moves it into the new one.
    if (m_calculator) {
        m_calculator->hide();
        m_calculator->setParent(this);
    }

    auto* scroll = findChild<QScrollArea*>(QStringLiteral("attemptScroll"));
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("attemptView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The old label goes with the old view; only the running branch sets it again, so otherwise
    // updateStatus has no label to touch.
    m_statusLabel = nullptr;

    if (m_locked) {
        auto* card = ui::card(view);
        auto* c = new QVBoxLayout(card);
        c->setContentsMargins(20, 20, 20, 20);
        c->setSpacing(10);
        auto* heading = new Heading(tr("Your saved work is retained"), card);
        ui::setPixelFont(heading, scaled(22), QFont::DemiBold);
        heading->setAccessibleName(heading->text());
        c->addWidget(heading);
        c->addWidget(plain(tr("Protected content is locked until current access is confirmed. Return to the dashboard "
                              "to reconnect your account if needed."),
                           16, card));
        auto* row = new QHBoxLayout;
        auto* reopen = actionButton(tr("Reopen attempt"), ui::Variant::Filled, card, "reopen");
        // Marked as an action control, so it is disabled while the page is busy.
        actionControl(reopen, true);
        connect(reopen, &QPushButton::clicked, this, &AssessmentAttemptPage::open);
        auto* back = actionButton(tr("Return to dashboard"), ui::Variant::Outlined, card, "return");
        connect(back, &QPushButton::clicked, this, &AssessmentAttemptPage::closeScreen);
        row->addWidget(reopen);
        row->addWidget(back);
        row->addStretch();
        c->addLayout(row);
        layout->addWidget(card);
    } else if (m_attempt) {
        const Json& a = *m_attempt;
        const QString policy = aj::text(a, "focusPolicy");
        // Focus information is shown unless the policy is empty or "off".
        if (!policy.isEmpty() && policy != QLatin1String("off")) {
            const QString rule = aj::text(a, "focusRule");
            auto* ruleLabel = plain(rule.isEmpty() ? tr("Follow your academy focus rules.") : rule, 15, view);
            ruleLabel->setObjectName(QStringLiteral("focus rule"));
            layout->addWidget(ruleLabel);
            // A missing count shows 0; the object name lets updateInPlace change the text without
            // a rebuild.
            auto* count = plain(tr("Recorded focus events: ") + QString::number(aj::integer(a, "focusCount").value_or(0)),
                                15, view);
            count->setObjectName(QStringLiteral("focus count"));
            layout->addWidget(count);
        }
        auto* title = new Heading(aj::text(a, "title"), view);
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        ui::setPixelFont(title, scaled(24), QFont::DemiBold);
        title->setAccessibleName(title->text());
        layout->addWidget(title);

        const QString status = aj::text(a, "status");
        // Any status but in_progress is treated as finished and shows the result.
        if (status != QLatin1String("in_progress")) {
            const Json* result = aj::at(a, "result");
            QString line;
            if (result && result->is_object()) {
                // Reads as "score / maxScore marks · percentage% · Passed" or "Not passed", each
                // number formatted by displayText.
                line = displayText(result->value("score", Json())) + QStringLiteral(" / ") +
                       displayText(result->value("maxScore", Json())) + tr(" marks · ") +
                       displayText(result->value("percentage", Json())) + QStringLiteral("% · ") +
                       (aj::isTrue(*result, "passed") ? tr("Passed") : tr("Not passed"));
            } else {
                // Without a result object the server's message is shown, or the submitted text
                // when it is empty.
                const QString message = aj::text(a, "resultMessage");
                line = message.isEmpty() ? tr(kSubmitted) : message;
            }
            auto* resultLabel = plain(line, 18, view, QFont::Medium);
            resultLabel->setObjectName(QStringLiteral("result"));
            layout->addWidget(resultLabel);
            auto* back = actionButton(tr("Back to assessments"), ui::Variant::Filled, view, "back to assessments");
            connect(back, &QPushButton::clicked, this, &AssessmentAttemptPage::closeScreen);
            layout->addWidget(back, 0, Qt::AlignLeft);
        } else if (!aj::isTrue(a, "begun")) {
            const Json* minutes = aj::at(a, "durationMinutes");
            // A missing duration is shown as 0 minutes.
            layout->addWidget(plain((minutes ? displayText(*minutes) : QStringLiteral("0")) +
                                        tr(" minutes. The timer starts when you select Begin test and continues when "
                                           "this window is closed or loses focus."),
                                    16, view));
            auto* instructions = plain(aj::text(a, "instructions"), 16, view);
            instructions->setObjectName(QStringLiteral("instructions"));
            layout->addWidget(instructions);
            auto* start = actionButton(tr("Begin test"), ui::Variant::Filled, view, "begin");
            actionControl(start, true);
            connect(start, &QPushButton::clicked, this, &AssessmentAttemptPage::begin);
            layout->addWidget(start, 0, Qt::AlignLeft);
        } else {
            buildRunning(layout);
        }
    }
    // The stretch keeps the content at the top when it is shorter than the viewport.
    layout->addStretch();

    // Saves and revalidations re-render the page: keep the reader where they were, not back at the
    // top.
    QScrollBar* bar = scroll->verticalScrollBar();
    // Read before the swap, since setting a new widget resets the bar.
    const int kept = bar->value();
    if (QWidget* previous = scroll->takeWidget()) retire(previous);
    scroll->setWidget(view);
    m_view = view;
    // The bar's range is not updated until layout runs, so setValue alone would clamp to the old
    // range; the code lays out now and sets the range from the new content height. For example,
    // content 1800 high in a 600 viewport gives 0..1200, and a kept 900 is restored; shorter
    // content clamps to its new maximum.
    if (kept > 0) {
        view->layout()->activate();
        const int width = scroll->viewport()->width();
        const int height = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
        bar->setRange(0, std::max(0, height - scroll->viewport()->height()));
        bar->setValue(kept);
    }

    // Focus is restored only after the new view is in place and visible.
    if (!focusName.isEmpty()) {
        if (auto* target = findChild<QWidget*>(focusName); target && target->isEnabled() && target->isVisible())
            target->setFocus();
    }
    emit changed();
}

// The properties keep a control's own availability apart from the busy state, so updateInPlace and
// showBusy can switch busy on and off without losing which controls were unavailable, such as
// Previous on the first question.
void AssessmentAttemptPage::actionControl(QWidget* control, bool available) {
    control->setProperty("actionControl", true);
    control->setProperty("available", available);
    control->setEnabled(!m_busy && available);
}

// Any difference in the dumped JSON triggers a full rebuild, so only fields that change the
// structure belong here.
QString AssessmentAttemptPage::viewKey() const {
    // Everything the view's structure is built from; the clock, the focus count, the watermark
    // reference and the chosen options are updated in place.
    Json key = Json::object();
    key["locked"] = m_locked;
    if (!m_locked && m_attempt) {
        const Json& a = *m_attempt;
        for (const char* field : {"status", "begun", "paused", "allowPause", "calculator", "focusPolicy", "focusRule",
                                  "title", "instructions", "durationMinutes", "result", "resultMessage"}) {
            const Json* value = aj::at(a, field);
            key[field] = value ? *value : Json();
        }
        // Only the number of questions matters, not their content.
        key["questions"] = aj::arrayAt(a, "questions").size();
        // Only whether time is left, not the seconds, so ticks do not rebuild.
        key["timeLeft"] = remaining() > 0;
        key["index"] = m_index;
        if (m_localDraft) {
            // The card's text depends on whether the device copy builds on the known version.
            key["localDraft"] = *m_localDraft;
            key["draftVersion"] = m_draftVersion;
        }
        // The whole question object is included, so moving to another question rebuilds; only the
        // watermark's validity counts, since the identifier itself is set in place.
        if (m_questionView) {
            key["question"] = aj::objectAt(*m_questionView, "question");
            key["watermarkValid"] = validWatermarkId(aj::at(*m_questionView, "watermarkId")
                                                         ? *aj::at(*m_questionView, "watermarkId")
                                                         : Json());
        }
    }
    return QString::fromStdString(key.dump());
}

void AssessmentAttemptPage::updateInPlace() {
    // Kept in step for updateStatus's comparison.
    m_timeShownEnded = remaining() == 0;
    if (m_statusLabel) {
        m_statusLabel->setText(statusLine());
        m_statusLabel->setAccessibleName(m_statusLabel->text());
    }
    if (m_attempt) {
        if (auto* count = m_view->findChild<QLabel*>(QStringLiteral("focus count")))
            count->setText(tr("Recorded focus events: ") +
                           QString::number(aj::integer(*m_attempt, "focusCount").value_or(0)));
    }
    if (m_questionView && m_cycle) {
        const Json* watermark = aj::at(*m_questionView, "watermarkId");
        // A missing or non-string watermark leaves the previous identifier shown.
        if (watermark && watermark->is_string()) m_cycle->setIdentifier(QString::fromStdString(watermark->get<std::string>()));
    }
    syncOptions();
    // Restores each control from its stored availability, now that busy may have changed.
    for (QWidget* control : m_view->findChildren<QWidget*>())
        if (control->property("actionControl").toBool())
            control->setEnabled(!m_busy && control->property("available").toBool());
}

// Ticks come from m_answers under the current question's id; with no question view or no list
// every option box is unticked.
void AssessmentAttemptPage::syncOptions() {
    if (!m_view) return;
    Json chosen = Json::array();
    if (m_questionView) {
        const std::string id = aj::text(aj::objectAt(*m_questionView, "question"), "id").toStdString();
        const Json* list = aj::at(m_answers, id.c_str());
        if (list && list->is_array()) chosen = *list;
    }
    for (auto* box : m_view->findChildren<QCheckBox*>()) {
        const QVariant option = box->property("optionText");
        // Only option boxes carry optionText; other check boxes are skipped.
        if (!option.isValid()) continue;
        const Json text = option.toString().toStdString();
        // Matching is on the exact option text stored as a JSON string.
        const bool ticked = std::find(chosen.begin(), chosen.end(), text) != chosen.end();
        if (box->isChecked() == ticked) continue;
        // The page set it: not a choice of the learner's.
        const QSignalBlocker quiet(box);
        box->setChecked(ticked);
    }
}

// An action starting changes only the progress bar and the action controls: switching them off in
// place spares a full rebuild (question, options and their formulas) on every choice.
void AssessmentAttemptPage::showBusy() {
    // With no built view yet there is nothing to disable in place, so it falls back to a full
    // render.
    if (!m_view || !m_progress) {
        render();
        return;
    }
    // Saved now because disabling the focused control moves focus away; render restores it when
    // the action ends.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        m_focusAfterAction = focused->objectName();
    m_progress->setVisible(true);
    for (QWidget* control : m_view->findChildren<QWidget*>())
        if (control->property("actionControl").toBool()) control->setEnabled(false);
    emit changed();
}

void AssessmentAttemptPage::buildRunning(QVBoxLayout* layout) {
    QWidget* view = layout->parentWidget();
    const Json& a = *m_attempt;
    const bool paused = aj::isTrue(a, "paused");
    const int left = remaining();

    auto* status = plain(statusLine(), 18, view, QFont::DemiBold);
    status->setObjectName(QStringLiteral("status"));
    status->setAccessibleName(status->text());
    // Kept so updateStatus and updateInPlace can refresh the clock without a rebuild.
    m_statusLabel = status;
    layout->addWidget(status);

    if (paused) {
        layout->addWidget(plain(tr("Your attempt is paused. The server has preserved your remaining time and saved answers."),
                                16, view));
        auto* resume = actionButton(tr("Resume test"), ui::Variant::Filled, view, "resume");
        actionControl(resume, true);
        connect(resume, &QPushButton::clicked, this, [this] { pause(false); });
        layout->addWidget(resume, 0, Qt::AlignLeft);
    } else if (aj::isTrue(a, "allowPause") && !m_localDraft && left > 0) {
        auto* pauseButton = actionButton(tr("Pause test"), ui::Variant::Outlined, view, "pause");
        actionControl(pauseButton, true);
        connect(pauseButton, &QPushButton::clicked, this, [this] { pause(true); });
        layout->addWidget(pauseButton, 0, Qt::AlignLeft);
    }

    if (m_localDraft) buildLocalCard(layout);

    if (left == 0) {
        auto* ended = plain(tr("Time has ended. Submit to receive the result of your server-saved answers."), 16, view,
                            QFont::Medium);
        ended->setObjectName(QStringLiteral("time ended"));
        layout->addWidget(ended);
    }

    // The question is shown only while time is left, no local draft is pending and the attempt is
    // not paused.
    if (m_questionView && left > 0 && !m_localDraft && !paused) layout->addWidget(buildQuestion());

    // Same condition as wantCalculator in render. The field and memory belong to the page, so the
    // expression and memory survive a new panel; the page is passed as the field's home.
    if (aj::isTrue(a, "calculator") && !paused && left > 0 && !m_localDraft) {
        if (!m_calculator) {
            m_calculator = new AssessmentCalculator(
                m_expressionField, m_calculatorMemory, [this](Json request) { return calculate(std::move(request)); },
                this, view);
        }
        m_calculator->setParent(view);
        m_calculator->show();
        layout->addWidget(m_calculator);
    }

    auto* review = actionButton(tr("Review submission"), ui::Variant::Filled, view, "review submission");
    // Review stays visible but unavailable while a local draft is pending or the attempt is
    // paused.
    actionControl(review, !m_localDraft && !paused);
    connect(review, &QPushButton::clicked, this, &AssessmentAttemptPage::submit);
    layout->addWidget(review, 0, Qt::AlignLeft);
}

void AssessmentAttemptPage::buildLocalCard(QVBoxLayout* layout) {
    QWidget* view = layout->parentWidget();
    auto* card = ui::card(view);
    card->setObjectName(QStringLiteral("local answers"));
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(20, 16, 20, 16);
    c->setSpacing(10);
    auto* heading = new Heading(tr("Unsynced answers found on this device"), card);
    ui::setPixelFont(heading, scaled(18), QFont::DemiBold);
    heading->setAccessibleName(heading->text());
    c->addWidget(heading);
    // Restoring is offered only when the draft was based on the version the page knows.
    const bool sameBase = aj::integer(*m_localDraft, "baseVersion") == m_draftVersion;
    const bool paused = m_attempt && aj::isTrue(*m_attempt, "paused");
    if (sameBase) {
        c->addWidget(plain(tr("Review by restoring your saved local choices, then sync them to your academy."), 16, card));
    } else {
        c->addWidget(plain(tr("The academy has a different saved version. Local recovery is preserved; automatic "
                              "overwrite is blocked."),
                           16, card));
    }
    auto* row = new ui::FlowLayout(nullptr, 8);
    // Restore also needs time left and a running attempt; discard is always offered.
    if (sameBase && remaining() > 0 && !paused) {
        auto* restore = actionButton(tr("Restore and sync local answers"), ui::Variant::Filled, card, "restore");
        actionControl(restore, true);
        connect(restore, &QPushButton::clicked, this, &AssessmentAttemptPage::restoreLocal);
        row->addWidget(restore);
    }
    auto* discard =
        actionButton(tr("Discard local recovery and keep academy answers"), ui::Variant::Outlined, card, "discard");
    actionControl(discard, true);
    connect(discard, &QPushButton::clicked, this, &AssessmentAttemptPage::discardLocal);
    row->addWidget(discard);
    c->addLayout(row);
    layout->addWidget(card);
}

QWidget* AssessmentAttemptPage::buildQuestion() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const Json question = aj::objectAt(*m_questionView, "question");
    const Json questions = questionIds();
    const int count = static_cast<int>(questions.size());
    const Json* marks = aj::at(question, "marks");
    const Json* negative = aj::at(question, "negativeMarks");
    // For m_index 2 of 5 questions the header starts "Question 3 of 5"; missing marks or negative
    // marks show as 0.
    auto* header = plain(tr("Question ") + QString::number(m_index + 1) + tr(" of ") + QString::number(count) +
                             QStringLiteral(" · ") + (marks ? displayText(*marks) : QStringLiteral("0")) + tr(" marks · ") +
                             (negative ? displayText(*negative) : QStringLiteral("0")) + tr(" negative marks"),
                         15, box, QFont::Medium);
    header->setObjectName(QStringLiteral("question header"));
    layout->addWidget(header);

    auto* content = new QWidget;
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(16, 16, 16, 16);
    c->setSpacing(10);
    auto* prompt = new NativeMathText(aj::text(question, "prompt"), std::nullopt, content);
    prompt->setObjectName(QStringLiteral("prompt"));
    c->addWidget(prompt);
    const std::string id = aj::text(question, "id").toStdString();
    const Json* chosen = aj::at(m_answers, id.c_str());
    // Only string options are numbered, so names run option 1, option 2 and so on among them;
    // these names are the focus keys across rebuilds.
    int n = 0;
    for (const Json& option : aj::arrayAt(question, "options")) {
        if (!option.is_string()) continue;
        const QString text = QString::fromStdString(option.get<std::string>());
        auto* rowWidget = new OptionRow(content);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(12);
        auto* box = new QCheckBox(rowWidget);
        rowWidget->setBox(box);
        box->setObjectName(QStringLiteral("option %1").arg(++n));
        box->setAccessibleName(NativeMathText::spoken(text));
        // Ticked when the option's JSON value appears in the stored answer list for this question
        // id.
        const bool ticked = chosen && chosen->is_array() &&
                            std::find(chosen->begin(), chosen->end(), option) != chosen->end();
        box->setChecked(ticked);
        // Lets syncOptions match the box to stored answers later.
        box->setProperty("optionText", text);
        actionControl(box, true);
        // Whatever changed the box (a click, Space, or an assistive technology's own toggle action),
        // the page follows its checked state.
        connect(box, &QCheckBox::toggled, this, [this, text](bool checked) { choose(text, checked); });
        row->addWidget(box, 0, Qt::AlignVCenter);
        auto* label = new NativeMathText(text, std::nullopt, rowWidget);
        label->setHiddenFromAccessibility(true);  // the check box carries the name
        // The label lets mouse events through so the OptionRow receives them and clicks the box.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, 1);
        c->addWidget(rowWidget);
    }
    c->addStretch();
    const Json* watermark = aj::at(*m_questionView, "watermarkId");
    const QString identifier = watermark && watermark->is_string() ? QString::fromStdString(watermark->get<std::string>())
                                                                     : QString();
    // One cycle for the screen's life: a new question's identifier changes the label in place.
    if (!m_cycle) m_cycle = new WatermarkCycle(m_options.watermarkCycle, this);
    m_cycle->setIdentifier(identifier);
    // The question flows in the page's one scroll area, with the navigation right below it.
    auto* lesson = new WatermarkedLesson(watermark ? *watermark : Json(), content, WatermarkedLesson::kFlow, box,
                                         m_options.watermarkCycle, m_cycle);
    lesson->setObjectName(QStringLiteral("question"));
    layout->addWidget(lesson);

    auto* nav = new QHBoxLayout;
    auto* previous = actionButton(tr("Previous"), ui::Variant::Outlined, box, "previous");
    // Previous is available from the second question and Next up to the second to last; with a
    // single question both are unavailable.
    actionControl(previous, m_index > 0);
    connect(previous, &QPushButton::clicked, this, [this] { move(m_index - 1); });
    auto* next = actionButton(tr("Next"), ui::Variant::Outlined, box, "next");
    actionControl(next, m_index < count - 1);
    connect(next, &QPushButton::clicked, this, [this] { move(m_index + 1); });
    nav->addWidget(previous);
    nav->addWidget(next);
    nav->addStretch();
    layout->addLayout(nav);
    return box;
}

}  // namespace corvalix::app
