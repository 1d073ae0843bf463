/*
 * Runs the screen for a learner's timed assessment attempt against the academy's native API. Every
 * user step goes through action(), which refuses while busy, locked or inactive, begins a new
 * generation of the lock's gate and runs a coroutine. After each await, that coroutine checks the
 * page still exists and the generation is unchanged, so a lock or a newer step drops stale
 * results. Service reads are bracketed by protect() calls, and records pass through verified().
 * Answers are written to a device draft before they are posted. An AssessmentFocus is armed while
 * a question is shown, and disarmed or reported when none is.
 */
#include "assessment_attempt.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/kit/failure.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/native_api.h"
#include "app/service/route.h"
#include "assessment_focus.h"
#include "attempt_json.h"

#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace corvalix::app {

namespace aj = attempt_json;

namespace {

// The academy id goes through pathSegment, while relative is appended as given by its caller.
// Every path ends with ?view=learner.
QString routePath(const QString& academyId, const QString& relative) {
    return QStringLiteral("/api/native/academies/") + pathSegment(academyId) + QLatin1Char('/') + relative +
           QStringLiteral("?view=learner");
}

// A free function, not a member, so the focus callback can post through it without capturing the
// page. An answer that is not an object becomes an empty object.
QCoro::Task<Json> postTo(NativeApi* api, QString path, Json body, std::chrono::milliseconds limit) {
    CallOptions options;
    options.method = QStringLiteral("POST");
    options.data = std::move(body);
    auto calling = withTimeout(api->call(std::move(path), std::move(options)), limit);
    Json answer = co_await std::move(calling);
    co_return answer.is_object() ? answer : Json::object();
}

QCoro::Task<> leaveQuietly(std::shared_ptr<AssessmentFocus> focus) {
    if (!focus) co_return;
    try {
        auto leaving = focus->leave();
        co_await std::move(leaving);
    } catch (...) {
        // The unacknowledged event stays sealed on disk and is reported at the next open.
    }
}

QCoro::Task<> disarmQuietly(std::shared_ptr<AssessmentFocus> focus) {
    if (!focus) co_return;
    try {
        auto disarming = focus->disarm();
        co_await std::move(disarming);
    } catch (...) {
        // The event is withdrawn in memory all the same, so it is never reported from this screen.
    }
}

// A non-object record, or one whose watermarkId is missing or not a valid id, raises the
// unverified failure with status 0. A missing key is tested as a null Json.
Json verified(Json record) {
    if (!record.is_object() || !validWatermarkId(record.contains("watermarkId") ? record["watermarkId"] : Json()))
        raiseNativeFailure(QString::fromLatin1(AssessmentAttemptPage::kUnverifiedText), 0);
    return record;
}

// A missing or non-array entry counts as no answer.
Json answerList(const Json& answers, const std::string& key) {
    const Json* v = aj::at(answers, key.c_str());
    return v && v->is_array() ? *v : Json::array();
}

}  // namespace

AssessmentAttemptPage::AssessmentAttemptPage(NativeApi& api, QString accountId, QString academyId,
                                             QString assessmentId, Options options, QWidget* parent)
    : QWidget(parent), m_api(api), m_accountId(std::move(accountId)), m_academyId(std::move(academyId)),
      m_assessmentId(std::move(assessmentId)), m_options(std::move(options)) {
    setWindowTitle(tr("Assessment"));
    // A work object passed in the options is used; otherwise the page creates its own.
    m_work = m_options.work ? m_options.work : ScreenWork::create(api.messenger());
    m_stopwatch.start();
    if (m_options.lifecycle) {
        // Connected before the lock's own handler, so the report starts as the content hides.
        connect(m_options.lifecycle, &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
            if (!AppLifecycle::isForeground(state)) startDetached(leaveQuietly(m_focus));
        });
    }
    // Locking never reports a focus loss: only leaving the foreground or closing does.
    m_lock = new ScreenLock(this, ScreenLock::Hooks{tr(kAwayText), {}, [this](const QString& text) { applyLock(text); }},
                            m_options.lifecycle);
    m_expressionField = new QLineEdit(this);
    m_expressionField->setObjectName(QStringLiteral("expression"));
    m_expressionField->hide();
    m_revalidateTimer.setInterval(m_options.revalidateInterval);
    m_tickTimer.setInterval(m_options.tickInterval);
    connect(&m_revalidateTimer, &QTimer::timeout, this, &AssessmentAttemptPage::revalidate);
    connect(&m_tickTimer, &QTimer::timeout, this, &AssessmentAttemptPage::tick);
    // The first render happens before the timers start and before open() marks the page busy.
    render();
    m_revalidateTimer.start();
    m_tickTimer.start();
    open();
}

AssessmentAttemptPage::~AssessmentAttemptPage() {
    // The gate is invalidated first, so that coroutines still in flight no longer see their
    // generation as current.
    m_lock->gate().invalidate();
    m_revalidateTimer.stop();
    m_tickTimer.stop();
    // m_calculator is a QPointer, so this deletes nothing if the calculator has already gone.
    delete m_calculator.data();
    // The closing report and the lock release run after the widget has gone, after pending writes.
    // Closing counts as leaving only while a question is shown, or while a loss waits for its report.
    std::shared_ptr<AssessmentFocus> focus = m_focus;
    // The focus is copied into the retired task, since the page no longer exists when it runs.
    if (questionShown() || (focus && focus->lossPending()))
        m_work->retire([focus] { return leaveQuietly(focus); });
    else
        m_work->retire([focus] { return disarmQuietly(focus); });
}

// A paused attempt shows its frozen seconds. Otherwise whole seconds elapsed since setClock() are
// subtracted, with the result clamped to 0..1,000,000. Example: 300 seconds and 65,500 ms elapsed
// give 300 − 65 = 235.
int AssessmentAttemptPage::remaining() const {
    if (m_attempt && aj::isTrue(*m_attempt, "paused")) return m_remainingSeconds;
    // An injected clock from the options replaces the page's own stopwatch.
    const qint64 now = m_options.clock ? m_options.clock() : m_stopwatch.elapsed();
    const qint64 elapsed = std::max<qint64>(0, now - m_clockStart) / 1000;
    return static_cast<int>(std::clamp<qint64>(m_remainingSeconds - elapsed, 0, 1000000));
}

void AssessmentAttemptPage::setClock(const Json& attempt) {
    // A missing remainingSeconds counts as 0; the value is clamped to the same range that
    // remaining() uses.
    const auto seconds = aj::integer(attempt, "remainingSeconds").value_or(0);
    m_remainingSeconds = static_cast<int>(std::clamp<long long>(seconds, 0, 1000000));
    m_clockStart = m_options.clock ? m_options.clock() : m_stopwatch.elapsed();
}

QString AssessmentAttemptPage::clockText(int seconds) {
    // Minutes are unpadded and seconds are padded to two digits. Example: 125 gives "2:05", and
    // 3725 gives "62:05".
    return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString AssessmentAttemptPage::statusLine() const {
    int answered = 0;
    // Counts the listed questions that have a non-empty answer list.
    const Json questions = m_attempt ? aj::arrayAt(*m_attempt, "questions") : Json::array();
    if (!questions.empty()) {
        for (const Json& q : questions) {
            const QString id = aj::text(q, "id");
            if (!answerList(m_answers, id.toStdString()).empty()) ++answered;
        }
    } else if (m_answers.is_object()) {
        // The academy lists no questions while the attempt is paused; the saved answers still count.
        for (const auto& [key, value] : m_answers.items())
            if (value.is_array() && !value.empty()) ++answered;
    }
    return clockText(remaining()) + tr(" remaining · ") + QString::number(answered) + tr(" answered");
}

// Compares the union of both objects' keys, with a missing or null value counting as an empty
// array. Example: {"q1":[]} matches {}. ["a","b"] differs from ["b","a"], because dump() keeps
// order. A non-object on either side never matches.
bool AssessmentAttemptPage::sameAnswers(const Json& local, const Json& server) {
    if (!local.is_object() || !server.is_object()) return false;
    const auto valueOf = [](const Json& object, const std::string& key) {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? Json::array() : *it;
    };
    for (const Json* side : {&local, &server}) {
        for (const auto& [key, _] : side->items()) {
            if (valueOf(local, key).dump() != valueOf(server, key).dump()) return false;
        }
    }
    return true;
}

// ---- Service access

QCoro::Task<Json> AssessmentAttemptPage::request(QString relative, QString method, std::optional<Json> body) {
    CallOptions options;
    options.method = std::move(method);
    options.data = std::move(body);
    // The request limit from the options covers the whole call.
    auto calling = withTimeout(m_api.call(routePath(m_academyId, relative), std::move(options)), m_options.requestLimit);
    co_return co_await std::move(calling);
}

QCoro::Task<Json> AssessmentAttemptPage::readAttempt() {
    auto reading = request(QStringLiteral("attempts/") + pathSegment(m_attemptId));
    co_return verified(co_await std::move(reading));
}

// Yields nullopt when the attempt lists no questions. It raises while the lock is inactive.
// m_index is clamped into range: for example 7 with 5 questions becomes 4. The focus event is
// armed and flushed before the question is requested.
QCoro::Task<std::optional<Json>> AssessmentAttemptPage::readQuestion(Json attempt) {
    QPointer<AssessmentAttemptPage> self(this);
    const Json questions = aj::arrayAt(attempt, "questions");
    if (questions.empty()) co_return std::nullopt;
    if (!m_lock->active()) raiseNativeFailure(tr(kReturnText), 0);
    m_index = std::clamp(m_index, 0, static_cast<int>(questions.size()) - 1);
    const QString questionId = aj::text(questions[static_cast<std::size_t>(m_index)], "id");
    const QString relative =
        QStringLiteral("attempts/") + pathSegment(m_attemptId) + QStringLiteral("/questions/") + pathSegment(questionId);
    if (auto focus = m_focus) {
        // Sealed and flushed before the question is even asked for.
        auto arming = focus->arm(attempt);
        co_await std::move(arming);
    }
    // Stops here rather than touch a page that was deleted during arming.
    if (!self) throw std::runtime_error("the screen has closed");
    auto reading = request(relative);
    co_return verified(co_await std::move(reading));
}

QCoro::Task<> AssessmentAttemptPage::protect() {
    // Fails both when the lock is inactive and when the API answers false.
    if (!m_lock->active()) raiseNativeFailure(tr(kProtectionText), 0);
    auto asking = m_api.protect();
    if (!(co_await std::move(asking))) raiseNativeFailure(tr(kProtectionText), 0);
}

QCoro::Task<> AssessmentAttemptPage::checkpoint(Json answers, long long base, long long version) {
    auto writing = m_work->write(m_scope, Json{{"baseVersion", base}, {"version", version}, {"answers", std::move(answers)}});
    co_await std::move(writing);
}

QCoro::Task<Json> AssessmentAttemptPage::calculate(Json requestBody) {
    QPointer<AssessmentAttemptPage> self(this);
    // The generation is captured once. Any await after which the page is gone or the generation
    // has moved ends in the reopen-calculator failure.
    const Generation g = m_lock->gate().generation();
    try {
        auto confirming = protect();
        co_await std::move(confirming);
        if (!self || !m_lock->current(g)) raiseNativeFailure(tr(kReopenCalculator), 0);
        auto asking = request(QStringLiteral("attempts/") + pathSegment(m_attemptId) + QStringLiteral("/calculate"),
                              QStringLiteral("POST"), std::move(requestBody));
        Json answer = co_await std::move(asking);
        if (!self || !m_lock->current(g)) raiseNativeFailure(tr(kReopenCalculator), 0);
        auto again = protect();
        co_await std::move(again);
        if (!self || !m_lock->current(g)) raiseNativeFailure(tr(kReopenCalculator), 0);
        co_return answer.is_object() ? answer : Json::object();
    } catch (...) {
        const auto failure = std::current_exception();
        const FailureInfo info = describeFailure(failure);
        // A refused expression is the calculator's to show; anything else locks the test too.
        if (self && m_lock->current(g) && !(info.native && info.status == 400))
            lock(messageFor(failure, tr(kGenericText)));
        std::rethrow_exception(failure);
    }
}

// ---- Actions

void AssessmentAttemptPage::action(Work work) {
    // m_actionEvents rises both when an action starts and when it ends. A caller that sees it
    // unchanged knows the action was refused.
    if (m_busy || m_locked || !m_lock->active()) return;
    m_busy = true;
    ++m_actionEvents;
    // The generation begun here is the one runAction captures and the work checks.
    m_lock->gate().begin();
    showBusy();
    startDetached(runAction(std::move(work)));
}

QCoro::Task<> AssessmentAttemptPage::runAction(Work work) {
    QPointer<AssessmentAttemptPage> self(this);
    const Generation g = m_lock->gate().generation();
    try {
        auto running = work(g);
        co_await std::move(running);
    } catch (...) {
        // A failure locks the screen only if no newer generation began meanwhile.
        if (self && m_lock->gate().generation() == g) lock(messageFor(std::current_exception(), tr(kGenericText)));
    }
    if (!self) co_return;
    // Busy is cleared and the page re-rendered whether the work succeeded or failed.
    m_busy = false;
    ++m_actionEvents;
    render();
}

void AssessmentAttemptPage::open() {
    // Unlike action(), open() is not refused while locked, so it can reload a locked screen; a
    // successful open clears m_locked.
    if (m_busy || !m_lock->active()) return;
    m_busy = true;
    m_message.clear();
    ++m_actionEvents;
    m_lock->gate().begin();
    render();
    startDetached(runAction([this](Generation) { return runOpen(); }));
}

QCoro::Task<> AssessmentAttemptPage::runOpen() {
    QPointer<AssessmentAttemptPage> self(this);
    const Generation g = m_lock->gate().generation();
    const auto current = [&] { return self && m_lock->current(g); };
    std::shared_ptr<ScreenWork> work = m_work;
    // A work object that cannot store drafts stops the open with its own failure text.
    if (!work->available()) raiseNativeFailure(work->failure().value_or(tr(ScreenWork::kUnavailableText)), 0);
    {
        auto confirming = protect();
        co_await std::move(confirming);
    }
    if (!current()) co_return;
    // With no attempt id yet, a new attempt is started and its id taken from the answer.
    if (m_attemptId.isEmpty()) {
        auto starting = postTo(&m_api,
                               routePath(m_academyId, QStringLiteral("assessments/") + pathSegment(m_assessmentId) +
                                                          QStringLiteral("/attempts")),
                               Json::object(), m_options.requestLimit);
        const Json answer = co_await std::move(starting);
        if (!current()) co_return;
        m_attemptId = pathSegment(aj::text(answer, "id"));
    }
    Json attempt;
    {
        auto reading = readAttempt();
        attempt = co_await std::move(reading);
    }
    if (!self) co_return;
    const QString scope = AttemptDraftStore::scope(m_api.origin().toString(), m_accountId, m_academyId, m_attemptId);
    work->store()->acquire(scope);
    if (!current()) co_return;
    m_scope = scope;
    // The focus is created once per page. Its callback captures copies, not this, so it can still
    // post after the page is gone.
    if (!m_focus) {
        NativeApi* api = &m_api;
        const QString base = QStringLiteral("attempts/") + pathSegment(m_attemptId) + QLatin1Char('/');
        const QString academyId = m_academyId;
        const auto limit = m_options.requestLimit;
        m_focus = AssessmentFocus::create(work, scope, [api, base, academyId, limit](QString kind, Json body) {
            return postTo(api, routePath(academyId, base + kind), std::move(body), limit);
        });
    }
    std::shared_ptr<AssessmentFocus> focus = m_focus;
    {
        auto settling = focus->settle(attempt);
        co_await std::move(settling);
    }
    if (!current()) co_return;
    {
        // The attempt is read again after settling, so the state applied below comes from a
        // reading taken after it.
        auto reading = readAttempt();
        attempt = co_await std::move(reading);
    }
    if (!current()) co_return;
    std::optional<Json> local;
    {
        // Pending writes are drained first, so the local draft read next includes them.
        auto drained = work->drain();
        co_await std::move(drained);
        auto reading = work->store()->read(scope);
        local = co_await std::move(reading);
    }
    if (!current()) co_return;
    std::optional<Json> question;
    {
        auto reading = readQuestion(attempt);
        question = co_await std::move(reading);
    }
    if (!current()) co_return;
    {
        auto confirming = protect();
        co_await std::move(confirming);
    }
    if (!current()) co_return;
    // State is applied only after the final protect() succeeds, so an earlier failure leaves the
    // previous state in place.
    m_attempt = attempt;
    m_questionView = question;
    m_locked = false;
    m_draftVersion = aj::integer(attempt, "draftVersion").value_or(0);
    m_answers = aj::objectAt(attempt, "answers");
    m_localDraft.reset();
    // A local draft is offered only for an attempt in progress whose saved answers differ from the
    // academy's.
    if (local && aj::text(attempt, "status") == QLatin1String("in_progress") &&
        !sameAnswers(aj::objectAt(*local, "answers"), m_answers))
        m_localDraft = local;
    setClock(attempt);
    followArming();
}

// Refreshes the attempt and question under the same protect() bracket, leaving the answers and the
// known version alone.
QCoro::Task<> AssessmentAttemptPage::readAndApply(Generation g) {
    QPointer<AssessmentAttemptPage> self(this);
    const auto current = [&] { return self && m_lock->current(g); };
    {
        auto confirming = protect();
        co_await std::move(confirming);
    }
    if (!current()) co_return;
    auto reading = readAttempt();
    Json attempt = co_await std::move(reading);
    if (!current()) co_return;
    auto asking = readQuestion(attempt);
    std::optional<Json> question = co_await std::move(asking);
    if (!current()) co_return;
    auto again = protect();
    co_await std::move(again);
    if (!current()) co_return;
    m_attempt = std::move(attempt);
    m_questionView = std::move(question);
    setClock(*m_attempt);
    followArming();
}

QCoro::Task<> AssessmentAttemptPage::saveAnswers(Json answers, Generation g) {
    QPointer<AssessmentAttemptPage> self(this);
    const auto current = [&] { return self && m_lock->current(g); };
    // Example with v = 4: the device copy is written as base 4, version 5. The post sends the
    // same. If the academy answers version 5, the device copy is rewritten as base 5, version 5,
    // marking it in step.
    const long long v = m_draftVersion;
    const QString scope = m_scope;
    const QString relative = QStringLiteral("attempts/") + pathSegment(m_attemptId) + QStringLiteral("/draft");
    std::shared_ptr<ScreenWork> work = m_work;
    {
        // The device copy exists before anything is sent.
        auto writing = work->write(scope, Json{{"baseVersion", v}, {"version", v + 1}, {"answers", answers}});
        co_await std::move(writing);
    }
    // The screen shows the local save only if this generation is still current. The remote send
    // goes on as long as the page exists.
    if (current()) {
        m_answers = answers;
        m_localDraft.reset();
        m_message = tr(kSavedLocally);
        render();
    }
    if (!self) co_return;
    {
        auto confirming = protect();
        co_await std::move(confirming);
    }
    if (!current()) co_return;
    auto sending = request(relative, QStringLiteral("POST"),
                           Json{{"answers", answers}, {"baseVersion", v}, {"version", v + 1}});
    const Json answer = co_await std::move(sending);
    const auto w = aj::integer(answer, "version");
    // The throw reaches runAction, which locks the screen if this generation is still current.
    if (!w) throw std::runtime_error("the academy's answer has no version");
    // The academy holds this version from now on, whatever happened to the screen meanwhile, so the
    // known version follows it at once rather than after the local copy is rewritten.
    if (self) m_draftVersion = std::max(m_draftVersion, *w);
    {
        auto writing = work->write(scope, Json{{"baseVersion", *w}, {"version", *w}, {"answers", answers}});
        co_await std::move(writing);
    }
    if (!current()) co_return;
    m_message = tr(kSavedRemotely);
}

void AssessmentAttemptPage::choose(const QString& option, bool checked) {
    if (!m_questionView) return;
    const Json question = aj::objectAt(*m_questionView, "question");
    const std::string id = aj::text(question, "id").toStdString();
    // A question with no id gets no answer; the boxes are reset to the stored answers.
    if (id.empty()) {
        syncOptions();
        return;
    }
    Json list = answerList(m_answers, id);
    // Only multiple choice keeps the other choices. Example: ["a","b"] with "a" unchecked gives
    // ["b"]. A single-answer question with "c" checked gives ["c"], and unchecked gives [].
    if (aj::text(question, "kind") != QLatin1String("multiple_choice")) list = Json::array();
    const std::string text = option.toStdString();
    Json updated = Json::array();
    for (const Json& o : list)
        if (!(o.is_string() && o.get<std::string>() == text)) updated.push_back(o);
    if (checked) updated.push_back(text);
    Json answers = m_answers.is_object() ? m_answers : Json::object();
    answers[id] = std::move(updated);
    const quint64 before = m_actionEvents;
    action([this, answers](Generation g) { return saveAnswers(answers, g); });
    // Refused (an action runs, or the test is locked): the boxes show the answers as they stand.
    if (m_actionEvents == before) syncOptions();
}

void AssessmentAttemptPage::restoreLocal() {
    // Arms the focus for the question that the local draft card was hiding, then saves the local
    // answers as a new version.
    if (!m_localDraft) return;
    const Json answers = aj::objectAt(*m_localDraft, "answers");
    action([this, answers](Generation g) -> QCoro::Task<> {
        QPointer<AssessmentAttemptPage> self(this);
        {
            auto arming = armForShownQuestion();
            co_await std::move(arming);
        }
        if (!self || !m_lock->current(g)) co_return;
        auto saving = saveAnswers(answers, g);
        co_await std::move(saving);
    });
}

QCoro::Task<> AssessmentAttemptPage::armForShownQuestion() {
    // The question was fetched while the local answers card hid it; its event is sealed before it
    // shows.
    std::shared_ptr<AssessmentFocus> focus = m_focus;
    // Nothing is armed without a focus, an attempt or a fetched question.
    if (!focus || !m_attempt || !m_questionView) co_return;
    auto arming = focus->arm(*m_attempt);
    co_await std::move(arming);
}

void AssessmentAttemptPage::discardLocal() {
    // Rewrites the device copy with the academy's answers at the known version, as base and
    // version, and then drops the offer of the local draft.
    action([this](Generation g) -> QCoro::Task<> {
        QPointer<AssessmentAttemptPage> self(this);
        {
            auto arming = armForShownQuestion();
            co_await std::move(arming);
        }
        if (!self || !m_lock->current(g)) co_return;
        auto writing = checkpoint(m_answers, m_draftVersion, m_draftVersion);
        co_await std::move(writing);
        if (self && m_lock->current(g)) m_localDraft.reset();
    });
}

void AssessmentAttemptPage::move(int i) {
    action([this, i](Generation g) -> QCoro::Task<> {
        // The old question is cleared and rendered before the read, so it never shows beside the
        // new index.
        m_index = i;
        m_questionView.reset();
        render();
        auto reading = readAndApply(g);
        co_await std::move(reading);
    });
}

void AssessmentAttemptPage::begin() {
    action([this](Generation g) -> QCoro::Task<> {
        QPointer<AssessmentAttemptPage> self(this);
        {
            auto confirming = protect();
            co_await std::move(confirming);
        }
        if (!self || !m_lock->current(g)) co_return;
        {
            auto starting = request(QStringLiteral("attempts/") + pathSegment(m_attemptId) + QStringLiteral("/begin"),
                                    QStringLiteral("POST"), Json::object());
            co_await std::move(starting);
        }
        if (!self || !m_lock->current(g)) co_return;
        auto reading = readAndApply(g);
        co_await std::move(reading);
    });
}

void AssessmentAttemptPage::pause(bool paused) {
    action([this, paused](Generation g) -> QCoro::Task<> {
        QPointer<AssessmentAttemptPage> self(this);
        // timingVersion is taken before anything changes and sent with the pause request.
        const long long timing = m_attempt ? aj::integer(*m_attempt, "timingVersion").value_or(0) : 0;
        m_questionView.reset();
        render();
        if (paused) {
            // The question is gone from now on: leaving while paused is not a focus loss.
            auto disarming = disarmQuietly(m_focus);
            co_await std::move(disarming);
            if (!self || !m_lock->current(g)) co_return;
        }
        {
            auto confirming = protect();
            co_await std::move(confirming);
        }
        if (!self || !m_lock->current(g)) co_return;
        {
            auto sending = request(QStringLiteral("attempts/") + pathSegment(m_attemptId) + QStringLiteral("/pause"),
                                   QStringLiteral("POST"),
                                   Json{{"paused", paused}, {"timingVersion", timing}, {"answerVersion", m_draftVersion}});
            co_await std::move(sending);
        }
        if (!self || !m_lock->current(g)) co_return;
        auto reading = readAndApply(g);
        co_await std::move(reading);
    });
}

void AssessmentAttemptPage::submit() {
    // Only one confirmation dialog at a time, and none while busy or locked.
    if (m_busy || m_locked || m_submitDialog) return;
    auto* dialog = ConfirmDialog::ask(
        {tr("Submit this attempt?"),
         remaining() > 0 ? tr("Your saved answers will be graded by your academy. Submission cannot be undone.")
                         : tr("Time has ended. Only answers already saved to your academy will be graded."),
         tr("Keep working"), tr("Submit attempt")},
        this);
    dialog->setObjectName(QStringLiteral("submit dialog"));
    connect(dialog, &QDialog::accepted, this, &AssessmentAttemptPage::confirmSubmit);
    m_submitDialog = dialog;
}

void AssessmentAttemptPage::confirmSubmit() {
    // The test may have locked while the dialog was open, so this is checked again.
    if (m_locked) return;
    action([this](Generation g) -> QCoro::Task<> {
        QPointer<AssessmentAttemptPage> self(this);
        {
            auto confirming = protect();
            co_await std::move(confirming);
        }
        if (!self || !m_lock->current(g)) co_return;
        {
            auto sending = request(QStringLiteral("attempts/") + pathSegment(m_attemptId) + QStringLiteral("/submit"),
                                   QStringLiteral("POST"), Json{{"answers", m_answers}, {"expectedVersion", m_draftVersion}});
            co_await std::move(sending);
        }
        if (!self || !m_lock->current(g)) co_return;
        auto reading = readAttempt();
        Json attempt = co_await std::move(reading);
        if (!self || !m_lock->current(g)) co_return;
        auto confirming = protect();
        co_await std::move(confirming);
        if (!self || !m_lock->current(g)) co_return;
        m_attempt = std::move(attempt);
        m_questionView.reset();
        m_localDraft.reset();
        // A submitted attempt keeps no answers or local draft on screen.
        m_answers = Json::object();
        m_message = tr(kSubmitted);
        followArming();
    });
}

// ---- Revalidation, clock, locks

void AssessmentAttemptPage::revalidate() {
    // Only one revalidation runs at a time. m_revalidating is cleared on every path, or stays set
    // only if the page is gone.
    if (m_locked || m_revalidating || !m_lock->active()) return;
    m_revalidating = true;
    startDetached(runRevalidate());
}

QCoro::Task<> AssessmentAttemptPage::runRevalidate() {
    QPointer<AssessmentAttemptPage> self(this);
    const Generation g = m_lock->gate().generation();
    // These snapshots let overlapped() tell whether an action ran during the reading.
    const quint64 actions = m_actionEvents;
    const long long knownVersion = m_draftVersion;
    const bool busyAtStart = m_busy;
    // An action that started or ended meanwhile (or a save answer that moved the known version) owns
    // the newer state: this revalidation's reading, and its failure, are stale.
    const auto overlapped = [&] {
        return busyAtStart || m_busy || actions != m_actionEvents || knownVersion != m_draftVersion;
    };
    try {
        // The time limit wraps the free-standing steps, which may go on after this wait has timed
        // out.
        auto running = withTimeout(revalidationSteps(self), m_options.requestLimit);
        Reading read = co_await std::move(running);
        if (!self) co_return;
        if (!m_lock->current(g) || overlapped()) {
            m_revalidating = false;
            co_return;
        }
        const long long version = aj::integer(read.attempt, "draftVersion").value_or(0);
        // A draft version other than the known one raises a 409 conflict, which the handler below
        // turns into a lock.
        if (version != m_draftVersion) raiseNativeFailure(tr(kConflictText), 409, QStringLiteral("draft_conflict"));
        m_attempt = std::move(read.attempt);
        m_questionView = std::move(read.question);
        setClock(*m_attempt);
        // Once the attempt is no longer in progress, its answers and any local draft are dropped.
        if (aj::text(*m_attempt, "status") != QLatin1String("in_progress")) {
            m_answers = Json::object();
            m_localDraft.reset();
        }
        followArming();
        render();
    } catch (...) {
        if (self && m_lock->gate().generation() == g && !overlapped())
            lock(messageFor(std::current_exception(), tr(kGenericText)));
    }
    if (self) m_revalidating = false;
}

QCoro::Task<AssessmentAttemptPage::Reading> AssessmentAttemptPage::revalidationSteps(QPointer<AssessmentAttemptPage> self) {
    // A free-standing task: it may outlive the revalidation that timed it out, so it checks the
    // screen after every wait.
    Reading read;
    // Thrown after any wait once the page is gone.
    const auto gone = [] { throw std::runtime_error("the screen has closed"); };
    {
        auto confirming = self->protect();
        co_await std::move(confirming);
    }
    if (!self) gone();
    {
        auto reading = self->readAttempt();
        read.attempt = co_await std::move(reading);
    }
    if (!self) gone();
    {
        auto asking = self->readQuestion(read.attempt);
        read.question = co_await std::move(asking);
    }
    if (!self) gone();
    auto again = self->protect();
    co_await std::move(again);
    co_return read;
}

void AssessmentAttemptPage::tick() {
    // Nothing counts down while locked, with no attempt, or before the attempt has begun.
    if (m_locked || !m_attempt || !aj::isTrue(*m_attempt, "begun")) return;
    // When time runs out with a question on screen, the question is hidden once, and the focus is
    // disarmed through followArming(). Later ticks only update the status line.
    if (remaining() == 0 && m_questionView) {
        m_questionView.reset();
        followArming();
        render();
        return;
    }
    updateStatus();
}

void AssessmentAttemptPage::lock(const QString& text) {
    m_lock->lock(text);
}

bool AssessmentAttemptPage::questionShown() const {
    // Every condition must hold: not locked, a question fetched, no local draft card, in progress,
    // begun, not paused, and time left.
    return !m_locked && m_attempt && m_questionView && !m_localDraft &&
           aj::text(*m_attempt, "status") == QLatin1String("in_progress") && aj::isTrue(*m_attempt, "begun") &&
           !aj::isTrue(*m_attempt, "paused") && remaining() > 0;
}

void AssessmentAttemptPage::followArming() {
    // The focus event stands for a question on screen: once none is, it is withdrawn.
    if (m_focus && !questionShown()) startDetached(disarmQuietly(m_focus));
}

void AssessmentAttemptPage::applyLock(const QString& text) {
    // Leaving the window locks while inactive, and its report is already on its way; any other lock
    // hides the question for a reason that is no focus loss.
    const bool away = !m_lock->active();
    m_locked = true;
    m_attempt.reset();
    m_questionView.reset();
    m_localDraft.reset();
    m_answers = Json::object();
    m_message = text;
    if (m_submitDialog) m_submitDialog->close();
    if (!away) followArming();
    render();
}

// Gives an empty array when no attempt is loaded.
Json AssessmentAttemptPage::questionIds() const {
    return m_attempt ? aj::arrayAt(*m_attempt, "questions") : Json::array();
}

}  // namespace corvalix::app
