/*
 * Shows a lesson's practice questions to a learner, keeps each choice in a recovery draft scoped
 * to the practice revision, and sends the choices for checking. Every read goes through
 * fetchPractice, which confirms capture protection and checks the payload's shape before the page
 * uses it. open, check and refresh each fetch around their own step and stop if the revision has
 * moved. Each coroutine holds a lock generation and a QPointer and applies its result only while
 * both still hold; the lock's hook clears the practice, result and saved draft. render rebuilds
 * the question widgets when the structure is marked dirty and otherwise only updates them.
 */
#include "practice_page.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/content/native_math_text.h"
#include "app/content/native_rich_lesson.h"
#include "app/kit/failure.h"
#include "app/kit/heading.h"
#include "app/kit/screen_work.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"
#include "app/kit/ui.h"
#include "app/kit/watermarked_lesson.h"
#include "app/learner/option_button.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "app/service/route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace corvalix::app {

namespace {

// The line's confirmations and notes; every other text is a failure the person must act on.
StatusMessage::Kind messageKind(const QString& text) {
    // Texts are matched exactly against the page's constants, so kChoiceSaved shows as success
    // while any unlisted text, such as a lock's failure message, falls through to Error.
    if (text == QLatin1String(PracticePage::kChoiceSaved)) return StatusMessage::Kind::Success;
    if (text == QLatin1String(PracticePage::kNotRecorded)) return StatusMessage::Kind::Information;
    // kChecking is compared as UTF-8, unlike the two Latin-1 texts above.
    if (text == QString::fromUtf8(PracticePage::kChecking)) return StatusMessage::Kind::Progress;
    return StatusMessage::Kind::Error;
}

constexpr int kMaxWidth = 1000;

// Returns an empty string when the object is not an object, lacks the key, or holds a non-string
// there, so a missing title or prompt renders blank instead of throwing.
QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// Returns a reference to a shared static null for any miss, so lookups like
// entryOf(entryOf(record, "answers"), "choices") chain safely through absent levels.
const Json& entryOf(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// A question with no options array counts as zero options; validChoices then rejects any integer
// choice recorded for it.
qsizetype optionCount(const Json& question) {
    const Json& options = entryOf(question, "options");
    return options.is_array() ? static_cast<qsizetype>(options.size()) : 0;
}

// A score or total as the academy sent it.
QString shown(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

// The protected read: confirmation, the GET and the payload checks. Touches nothing of the page, so a
// fetch that outlives its page (after a time-out) is harmless.
QCoro::Task<Json> fetchPractice(NativeApi& api, std::optional<QString> path, bool active) {
    // The order matters: the active check and the protection confirmation come before the path is
    // checked, so a bad id with protection off reports protection, not verification.
    if (!active) raiseNativeFailure(QString::fromLatin1(PracticePage::kProtectionUnavailable), 0);
    const bool confirmed = co_await api.protect();
    if (!confirmed) raiseNativeFailure(QString::fromLatin1(PracticePage::kProtectionUnavailable), 0);
    if (!path) raiseNativeFailure(QString::fromLatin1(PracticePage::kUnverified), 0);
    Json page = co_await api.call(*path);
    // A payload that is not an object, has an invalid watermark id, or lacks a questions array is
    // refused, so later code may call at("questions") without a check.
    if (!page.is_object() || !validWatermarkId(entryOf(page, "watermarkId")) || !entryOf(page, "questions").is_array())
        raiseNativeFailure(QString::fromLatin1(PracticePage::kUnverified), 0);
    co_return page;
}

// Unchosen questions become JSON null: choices {1, none, 0} give [1, null, 0].
Json choicesJson(const PracticePage::Choices& choices) {
    Json list = Json::array();
    for (const auto& c : choices) list.push_back(c ? Json(*c) : Json(nullptr));
    return list;
}

}  // namespace

// Construction builds the fixed shell, starts the refresh timer and, if the work store is usable,
// starts the first open; otherwise it locks straight away and never opens.
PracticePage::PracticePage(NativeApi& api, QString academyId, QString accountId, QString lessonId, QWidget* parent,
                           Options options)
    : QWidget(parent),
      m_api(api),
      m_academyId(std::move(academyId)),
      m_accountId(std::move(accountId)),
      m_lessonId(std::move(lessonId)),
      m_options(std::move(options)),
      m_work(m_options.work ? m_options.work : ScreenWork::create(api.messenger())),
      m_lock(this, ScreenLock::Hooks{QString::fromLatin1(kAway), {}, [this](const QString& text) {
                                         // The lock's hook drops every protected piece of state
                                         // and marks the structure dirty, so the following render
                                         // tears down all question widgets rather than just hiding
                                         // them.
                                         m_state.practice.reset();
                                         m_state.result.reset();
                                         m_state.savedChoices.reset();
                                         m_state.error = text;
                                         m_structureDirty = true;
                                         render();
                                     }}) {
    // The work now lives only in m_work; the copy in the options is dropped.
    m_options.work.reset();
    setWindowTitle(tr(kTitle));

    const ui::CentredColumn page = ui::centredColumn(this, kMaxWidth);
    QWidget* column = page.body;
    QVBoxLayout* layout = page.column;

    m_errorLabel = new StatusMessage(column, 16);
    layout->addWidget(m_errorLabel);

    const LockedRow locked = lockedRow(tr("Reopen practice"), m_api, column);
    m_lockedBox = locked.row;
    m_reopen = locked.reopen;
    // Reopen runs the same open coroutine, which ignores the click while busy, locked or without a
    // usable store.
    connect(m_reopen, &QPushButton::clicked, this, [this] { startDetached(open()); });
    layout->addWidget(m_lockedBox);

    m_practiceBox = new QWidget(column);
    m_practiceLayout = new QVBoxLayout(m_practiceBox);
    m_practiceLayout->setContentsMargins(0, 0, 0, 0);
    m_practiceLayout->setSpacing(16);
    layout->addWidget(m_practiceBox);
    layout->addStretch();

    m_refreshTimer.setInterval(m_options.refreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { startRefresh(); });
    // The timer runs from the start; startRefresh does nothing until a practice has been opened.
    m_refreshTimer.start();

    // The first render shows the locked row, since no practice is loaded yet.
    render();
    if (!m_work->available()) {
        lock(m_work->failure().value_or(QString::fromLatin1(ScreenWork::kUnavailableText)));
        return;
    }
    startDetached(open());
}

// The timer stops and the gate is invalidated before the work is retired, so no new refresh starts
// during teardown.
PracticePage::~PracticePage() {
    m_refreshTimer.stop();
    m_lock.gate().invalidate();
    // The hold on the record is let go only after the last choice has landed.
    m_work->retire();
}

std::optional<QString> PracticePage::path() const {
    // Both ids must pass plainSegment; for "a1" and "l2" this gives
    // /api/native/academies/a1/lessons/l2/practice?view=learner, and for ".." it gives nullopt,
    // which fetchPractice reports as kUnverified.
    if (!plainSegment(m_academyId) || !plainSegment(m_lessonId)) return std::nullopt;
    return QStringLiteral("/api/native/academies/") + m_academyId + QStringLiteral("/lessons/") + m_lessonId +
           QStringLiteral("/practice?view=learner");
}

// Used to build the draft scope: a string revision "r7" gives r7, a number 7 gives 7.
QString PracticePage::revisionText(const Json& revision) {
    if (revision.is_string()) return QString::fromStdString(revision.get<std::string>());
    return QString::fromStdString(revision.dump());
}

// A record is valid only when it has one entry per question and each entry is null or an in-range
// option index; with questions of 3 and 2 options, [2, null] passes while [3, null] and [2] fail.
bool PracticePage::validChoices(const Json& record, const Json& questions) {
    const Json& choices = entryOf(entryOf(record, "answers"), "choices");
    if (!choices.is_array() || !questions.is_array() || choices.size() != questions.size()) return false;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const Json& c = choices[i];
        if (c.is_null()) continue;
        if (!c.is_number_integer()) return false;
        if (c.is_number_unsigned() ? c.get<std::uint64_t>() >= static_cast<std::uint64_t>(optionCount(questions[i]))
                                   : (c.get<std::int64_t>() < 0 || c.get<std::int64_t>() >= optionCount(questions[i])))
            return false;
    }
    return true;
}

QCoro::Task<Json> PracticePage::fetch() {
    // The path and active flag are captured at call time; a fetch abandoned by the time-out cannot
    // touch the page.
    return withTimeout(fetchPractice(m_api, path(), m_lock.active()), m_options.fetchLimit);
}

void PracticePage::setBusy(bool busy) {
    m_state.busy = busy;
    render();
}

void PracticePage::lock(const QString& text) { m_lock.lock(text); }

// Does nothing unless m_lock.shown(); with onlyWhenCurrent it also skips a stale generation.
// Unknown failures show kGeneric.
void PracticePage::fail(std::exception_ptr failure, ProtectedRenderGate::Generation g, bool onlyWhenCurrent) {
    if (!m_lock.shown()) return;
    if (onlyWhenCurrent && !m_lock.current(g)) return;
    lock(messageFor(std::move(failure), QString::fromLatin1(kGeneric)));
}

QCoro::Task<> PracticePage::open() {
    // The shared work pointer is copied below so the store outlives the page across suspensions;
    // self guards every use of this after an await.
    if (m_state.busy || !m_lock.active() || !m_work->available()) co_return;
    QPointer<PracticePage> self(this);
    auto work = m_work;
    const auto g = m_lock.gate().begin();
    setBusy(true);
    try {
        auto firstTask = fetch();
        const Json first = co_await std::move(firstTask);
        // The work is drained before the record is read, so choices already queued for writing are
        // in the read.
        co_await work->drain();
        if (!self) co_return;
        if (m_lock.current(g)) {
            const Json& revision = entryOf(first, "revision");
            // The scope joins origin, account, academy, lesson and revision, so a new revision
            // reads a fresh draft and never restores choices made against other questions.
            const QString scope = AttemptDraftStore::scope(
                m_api.origin().toString(), m_accountId, m_academyId,
                QStringLiteral("practice:") + m_lessonId + QLatin1Char(':') + revisionText(revision));
            if (m_state.scope != scope) {
                // A change of scope releases the hold on the old draft before the new one is
                // acquired.
                work->store()->release();
                m_state.scope = scope;
            }
            work->store()->acquire(scope);
            auto readTask = work->store()->read(scope);
            const std::optional<Json> record = co_await std::move(readTask);
            if (!self) co_return;
            // A draft that does not fit these questions is kept and reported, not shown.
            if (record && !validChoices(*record, first.at("questions")))
                raiseNativeFailure(QString::fromLatin1(kRecoveryMalformed), 0);
            auto secondTask = fetch();
            Json second = co_await std::move(secondTask);
            if (!self) co_return;
            // The second fetch makes sure the questions did not change while the draft was read; a
            // different revision fails the whole open.
            if (entryOf(second, "revision") != revision)
                raiseNativeFailure(QString::fromLatin1(kChangedWhileOpening), 0);
            if (m_lock.current(g)) {
                const qsizetype count = static_cast<qsizetype>(second.at("questions").size());
                m_state.practice = std::move(second);
                // Choices start empty; any saved draft waits in savedChoices until the learner
                // restores it.
                m_state.choices.assign(static_cast<std::size_t>(count), std::nullopt);
                m_state.savedChoices = record;
                m_state.result.reset();
                m_state.error.clear();
                m_structureDirty = true;
            }
        }
    } catch (...) {
        // A failure after a later lock (leaving the window, another failure) leaves that lock's text.
        if (self) fail(std::current_exception(), g, true);
    }
    if (self) setBusy(false);
}

// Copies the saved choices into the live ones, turning any non-integer entry into no choice, and
// clears savedChoices, which unblocks choose and check.
void PracticePage::restore() {
    if (m_state.busy || !m_state.practice || !m_state.savedChoices) return;
    const Json& saved = entryOf(entryOf(*m_state.savedChoices, "answers"), "choices");
    Choices choices;
    for (const Json& c : saved) choices.push_back(c.is_number_integer() ? std::optional<int>(c.get<int>()) : std::nullopt);
    m_state.choices = std::move(choices);
    m_state.savedChoices.reset();
    render();
}

QCoro::Task<> PracticePage::choose(int question, int option) {
    // Choosing is refused while a saved draft awaits restoring or before a scope exists, so a new
    // write cannot overwrite an unrestored draft.
    if (m_state.busy || !m_state.practice || m_state.savedChoices || !m_state.scope) co_return;
    if (question < 0 || static_cast<std::size_t>(question) >= m_state.choices.size()) co_return;
    Choices next = m_state.choices;
    next[static_cast<std::size_t>(question)] = option;
    const auto g = m_lock.gate().generation();
    QPointer<PracticePage> self(this);
    auto work = m_work;
    setBusy(true);
    // The version rises for each attempt, even one whose write later fails, so each record written
    // carries a higher version than any before.
    m_state.version += 1;
    const Json record = {{"baseVersion", 0}, {"version", m_state.version}, {"answers", {{"choices", choicesJson(next)}}}};
    try {
        auto writeTask = work->write(*m_state.scope, record);
        co_await std::move(writeTask);
        if (!self) co_return;
        if (m_lock.current(g)) {
            // The choice appears only after its write has finished, so a shown choice is always a
            // saved one.
            m_state.choices = std::move(next);
            m_state.result.reset();
            m_state.error = QString::fromLatin1(kChoiceSaved);
        }
    } catch (...) {
        // The chain carries on with later writes by itself; this choice is not shown.
        if (self && m_lock.current(g)) lock(QString::fromLatin1(kChoiceNotSaved));
    }
    if (self) setBusy(false);
}

QCoro::Task<> PracticePage::check() {
    if (m_state.busy || !m_state.practice || m_state.savedChoices) co_return;
    // Revision and answers are copied before the lock below, so the check sends exactly what was
    // on screen.
    const Json revision = entryOf(*m_state.practice, "revision");
    const Json answers = choicesJson(m_state.choices);
    QPointer<PracticePage> self(this);
    lock(QString::fromLatin1(kChecking));
    setBusy(true);
    const auto g = m_lock.gate().generation();
    try {
        auto beforeTask = fetch();
        const Json before = co_await std::move(beforeTask);
        if (!self) co_return;
        // A changed revision before posting, or a lock in the meantime, stops the check before
        // anything is sent.
        if (entryOf(before, "revision") != revision || !m_lock.current(g))
            raiseNativeFailure(QString::fromLatin1(kChangedBeforeCheck), 0);
        CallOptions post;
        post.method = QStringLiteral("POST");
        post.data = Json{{"revision", revision}, {"answers", answers}};
        const std::optional<QString> target = path();
        if (!target) raiseNativeFailure(QString::fromLatin1(kUnverified), 0);
        // The post has its own time-out, checkLimit, separate from the read limit used by fetch.
        auto postTask = withTimeout(m_api.call(*target, std::move(post)), m_options.checkLimit);
        Json result = co_await std::move(postTask);
        if (!self) co_return;
        auto afterTask = fetch();
        Json after = co_await std::move(afterTask);
        if (!self) co_return;
        // The fetch after the post confirms the answers were checked against the same revision;
        // otherwise the result is discarded.
        if (entryOf(after, "revision") != revision) raiseNativeFailure(QString::fromLatin1(kChangedDuringCheck), 0);
        if (m_lock.current(g)) {
            m_state.practice = std::move(after);
            m_state.result = std::move(result);
            // The result is kept for display only; kNotRecorded tells the learner this practice is
            // not recorded.
            m_state.error = QString::fromLatin1(kNotRecorded);
            m_structureDirty = true;
        }
    } catch (...) {
        if (self) fail(std::current_exception(), g, true);
    }
    if (self) setBusy(false);
}

// The refreshing flag is checked here as well as in refresh, so a timer tick during a refresh does
// not even start a coroutine.
void PracticePage::startRefresh() {
    if (!m_state.practice || m_state.refreshing) return;
    startDetached(refresh());
}

QCoro::Task<> PracticePage::refresh() {
    if (!m_state.practice || m_state.refreshing) co_return;
    QPointer<PracticePage> self(this);
    const auto g = m_lock.gate().generation();
    const Json revision = entryOf(*m_state.practice, "revision");
    m_state.refreshing = true;
    try {
        auto task = fetch();
        Json fresh = co_await std::move(task);
        if (!self) co_return;
        if (m_lock.current(g) && m_state.practice) {
            // Same revision: the fresh payload, with its new watermark id, replaces the old and
            // the overlay is updated in place. A different revision locks the page.
            if (entryOf(fresh, "revision") == revision) {
                m_state.practice = std::move(fresh);
                render();
            } else {
                lock(QString::fromLatin1(kChangedByTrainer));
            }
        }
    } catch (...) {
        if (self) fail(std::current_exception(), g, true);
    }
    // The flag is cleared on every path, including failure, so the next tick can refresh again.
    if (self) m_state.refreshing = false;
}

// Returns null for any index outside the built grid, including before the first build.
QPushButton* PracticePage::optionButton(int question, int option) const {
    if (question < 0 || static_cast<std::size_t>(question) >= m_optionButtons.size()) return nullptr;
    const auto& row = m_optionButtons[static_cast<std::size_t>(question)];
    if (option < 0 || static_cast<std::size_t>(option) >= row.size()) return nullptr;
    return row[static_cast<std::size_t>(option)];
}

QLabel* PracticePage::feedbackLabel(int question) const {
    if (question < 0 || static_cast<std::size_t>(question) >= m_feedback.size()) return nullptr;
    return m_feedback[static_cast<std::size_t>(question)];
}

// Tears down any previous practice and, if one is loaded, builds the title, restore card, lesson
// content, questions and check row from the current payload.
void PracticePage::buildPractice() {
    // Widgets of the previous practice are hidden at once, so nothing protected outlives a lock; they
    // are deleted later because one of them may be the button whose click got here.
    while (QLayoutItem* item = m_practiceLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Every cached widget pointer is cleared before building, so updatePractice never reaches a
    // widget from a previous practice.
    m_title = nullptr;
    m_savedCard = nullptr;
    m_restoreButton = nullptr;
    m_watermarked = nullptr;
    m_optionButtons.clear();
    m_feedback.clear();
    m_score = nullptr;
    m_checkButton = nullptr;
    m_structureDirty = false;
    if (!m_state.practice) return;
    const Json& practice = *m_state.practice;
    const Json& questions = practice.at("questions");

    auto* title = new Heading(textOf(practice, "title"), m_practiceBox);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    ui::setPixelFont(title, 28, QFont::DemiBold);
    m_practiceLayout->addWidget(title);
    m_title = title;
    auto* subtitle = ui::text(tr(kSubtitle), 14, QFont::Normal, m_practiceBox);
    subtitle->setProperty("muted", true);
    m_practiceLayout->addWidget(subtitle);

    m_savedCard = ui::card(m_practiceBox);
    auto* savedRow = new QHBoxLayout(m_savedCard);
    savedRow->setContentsMargins(16, 12, 16, 12);
    auto* savedText = ui::text(tr(kSavedCard), 16, QFont::Normal, m_savedCard);
    savedText->setWordWrap(true);
    savedRow->addWidget(savedText, 1);
    m_restoreButton = ui::button(tr("Restore saved choices"), ui::Variant::Filled, m_savedCard);
    connect(m_restoreButton, &QPushButton::clicked, this, [this] { restore(); });
    savedRow->addWidget(m_restoreButton);
    m_practiceLayout->addWidget(m_savedCard);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const Json& document = entryOf(practice, "document");
    // A document object is shown as a rich lesson; otherwise the plain body text is shown as math
    // text.
    if (document.is_object()) column->addWidget(new NativeRichLesson(document, content));
    else column->addWidget(new NativeMathText(textOf(practice, "body"), lessonBodyStyle(), content));

    const ThemeColours colours = themeColours();
    for (std::size_t q = 0; q < questions.size(); ++q) {
        const Json& question = questions[q];
        TextStyle promptStyle;
        promptStyle.size = 19;
        promptStyle.weight = 600;
        // Questions are numbered from 1 in the prompt text.
        auto* prompt = new NativeMathText(QString::number(q + 1) + QStringLiteral(". ") + textOf(question, "prompt"),
                                          promptStyle.mergedOver(ambientTextStyle()), content);
        column->addWidget(prompt);
        std::vector<QPushButton*> buttons;
        const Json& options = entryOf(question, "options");
        if (options.is_array()) {
            for (std::size_t o = 0; o < options.size(); ++o) {
                // A non-string option still gets a button with no text, so option indexes stay
                // aligned with the payload.
                const QString text = options[o].is_string() ? QString::fromStdString(options[o].get<std::string>())
                                                            : QString();
                auto* button = new OptionButton(text, colours.surfaceVariant, content);
                const int qi = static_cast<int>(q);
                const int oi = static_cast<int>(o);
                // The indexes are captured by value; the button's position in m_optionButtons
                // matches the option index sent to choose.
                connect(button, &QPushButton::clicked, this, [this, qi, oi] { startDetached(choose(qi, oi)); });
                column->addWidget(button);
                buttons.push_back(button);
            }
        }
        // One row and one feedback label are pushed per question, even with no options, so
        // question indexes stay aligned.
        m_optionButtons.push_back(std::move(buttons));
        auto* feedback = ui::text({}, 15, QFont::DemiBold, content);
        feedback->setTextFormat(Qt::PlainText);
        column->addWidget(feedback);
        m_feedback.push_back(feedback);
    }
    // The questions flow in the page's one scroll area, so the check and the score follow them.
    m_watermarked = new WatermarkedLesson(entryOf(practice, "watermarkId"), content, WatermarkedLesson::kFlow,
                                          m_practiceBox, m_options.watermarkCycle);
    m_practiceLayout->addWidget(m_watermarked);

    m_score = ui::text({}, 18, QFont::DemiBold, m_practiceBox);
    m_score->setTextFormat(Qt::PlainText);
    m_practiceLayout->addWidget(m_score);
    auto* checkRow = new QHBoxLayout;
    m_checkButton = ui::button(tr("Check choices"), ui::Variant::Filled, m_practiceBox);
    connect(m_checkButton, &QPushButton::clicked, this, [this] { startDetached(check()); });
    checkRow->addWidget(m_checkButton);
    checkRow->addStretch();
    auto* checkBox = new QWidget(m_practiceBox);
    checkBox->setLayout(checkRow);
    checkRow->setContentsMargins(0, 0, 0, 0);
    m_practiceLayout->addWidget(checkBox);
}

void PracticePage::updatePractice() {
    // Called only after buildPractice has run for this practice, so the cached widgets below are
    // valid.
    const Json& practice = *m_state.practice;
    // A refresh brings a new reference for the same questions: the label changes where it stands.
    if (m_watermarked && m_watermarked->overlay()) m_watermarked->overlay()->setIdentifier(textOf(practice, "watermarkId"));
    const bool waiting = m_state.savedChoices.has_value();
    m_savedCard->setVisible(waiting);
    // Options stay disabled while a saved draft waits, so the learner must restore it first.
    m_restoreButton->setEnabled(!m_state.busy);
    const Json& correct = m_state.result ? entryOf(*m_state.result, "correct") : Json();
    for (std::size_t q = 0; q < m_optionButtons.size(); ++q) {
        // -1 for no choice: GCC's -O2 flow analysis misreads an optional<int> copied out of the vector.
        const int chosen = q < m_state.choices.size() ? m_state.choices[q].value_or(-1) : -1;
        for (std::size_t o = 0; o < m_optionButtons[q].size(); ++o) {
            auto* button = static_cast<OptionButton*>(m_optionButtons[q][o]);
            button->setChosen(chosen == static_cast<int>(o));
            button->setEnabled(!m_state.busy && !waiting);
        }
        // A short list or a null entry gives no feedback for that question.
        QString feedback;
        // A true entry reads Correct; false or any non-boolean reads Try again: [true, false,
        // null] gives Correct, Try again and no text.
        if (correct.is_array() && q < correct.size() && !correct[q].is_null())
            feedback = correct[q].is_boolean() && correct[q].get<bool>() ? tr("Correct") : tr("Try again");
        m_feedback[q]->setText(feedback);
        m_feedback[q]->setVisible(!feedback.isEmpty());
    }
    if (m_state.result) {
        m_score->setText(tr("Practice score: ") + shown(entryOf(*m_state.result, "score")) + QStringLiteral(" / ") +
                         shown(entryOf(*m_state.result, "total")));
    }
    m_score->setVisible(m_state.result.has_value());
    // Checking needs at least one chosen option as well as an idle page with no draft waiting.
    const bool answered = std::any_of(m_state.choices.begin(), m_state.choices.end(), [](const auto& c) { return c.has_value(); });
    m_checkButton->setEnabled(!m_state.busy && !waiting && answered);
}

void PracticePage::render() {
    m_errorLabel->setMessage(messageKind(m_state.error), m_state.error);
    const bool shown = m_state.practice.has_value();
    m_lockedBox->setVisible(!shown);
    m_reopen->setEnabled(!m_state.busy);
    // The build runs when the structure is marked dirty or when a practice is shown before its
    // widgets exist, as on the first successful open.
    if (m_structureDirty || (shown && !m_watermarked)) buildPractice();
    m_practiceBox->setVisible(shown);
    if (shown) updatePractice();
    emit rendered();
}

}  // namespace corvalix::app
