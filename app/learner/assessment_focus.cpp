/*
 * Carries one attempt's focus event between three places: the held copy in m_event, the sealed
 * focus record that the screen work keeps for the scope, and the academy's "focus" and "presence"
 * routes reached through the Report callback. arm seals a fresh unacknowledged event before a
 * question is shown. leave reports the held or stored event once and re-seals it as acknowledged.
 * disarm withdraws an event that was never reported. settle, on reopening, adopts or finishes
 * whatever was left and then clears the record. An epoch counter and the list of withdrawn ids
 * stop a withdrawn event from being reported later. Each coroutine keeps the object alive across
 * its awaits through shared_from_this.
 */
#include "assessment_focus.h"

#include "app/kit/failure.h"
#include "app/service/native_api.h"
#include "attempt_json.h"

namespace corvalix::app {

namespace aj = attempt_json;

// Every coroutine below calls shared_from_this, which needs an owning shared_ptr, so the object is
// only ever built here. The constructor is private, so std::make_shared cannot reach it and plain
// new is used instead.
std::shared_ptr<AssessmentFocus> AssessmentFocus::create(std::shared_ptr<ScreenWork> work, QString scope, Report report) {
    return std::shared_ptr<AssessmentFocus>(new AssessmentFocus(std::move(work), std::move(scope), std::move(report)));
}

AssessmentFocus::AssessmentFocus(std::shared_ptr<ScreenWork> work, QString scope, Report report)
    : m_work(std::move(work)), m_scope(std::move(scope)), m_report(std::move(report)) {}

// An empty policy text counts as no rule, and so does "off". Any other policy value puts the rule
// in force.
bool AssessmentFocus::ruleInForce(const Json& attempt) {
    const QString policy = aj::text(attempt, "focusPolicy");
    return !policy.isEmpty() && policy != QLatin1String("off");
}

// The event is sealed on disk first and only then held in memory. If the write throws, m_event
// keeps its old value, so the held copy never runs ahead of the stored one.
QCoro::Task<> AssessmentFocus::hold(Json event) {
    // Keeps this object alive across the await even if the screen has dropped its pointer
    // meanwhile.
    auto self = shared_from_this();
    auto writing = m_work->writeFocus(m_scope, event);
    co_await std::move(writing);
    m_event = std::move(event);
}

// Prefers the in-memory event. Otherwise it reads the sealed record and accepts it only if it is
// an object whose id was not withdrawn in this session.
QCoro::Task<std::optional<Json>> AssessmentFocus::heldOrStored() {
    // A copy: QCoro's co_return moves from an lvalue it is given.
    if (m_event) co_return std::optional<Json>(*m_event);
    auto self = shared_from_this();
    // Reads wait for writes already on their way, so they see the newest record.
    auto drained = m_work->drain();
    co_await std::move(drained);
    // Without a store there is nothing to read, and that counts as no event.
    if (!m_work->store()) co_return std::nullopt;
    auto reading = m_work->store()->readFocus(m_scope);
    std::optional<Json> stored = co_await std::move(reading);
    if (stored && stored->is_object() && !m_withdrawn.contains(aj::text(*stored, "id"))) co_return stored;
    co_return std::nullopt;
}

QCoro::Task<> AssessmentFocus::arm(Json attempt) {
    auto self = shared_from_this();
    // Arming needs a rule in force and an attempt that has begun, is "in_progress" and is not
    // paused. If any condition fails, it returns without touching the record.
    if (!ruleInForce(attempt)) co_return;
    if (!aj::isTrue(attempt, "begun") || aj::text(attempt, "status") != QLatin1String("in_progress") ||
        aj::isTrue(attempt, "paused"))
        co_return;
    // A missing timingVersion counts as 0, so it is compared alike against a held event that also
    // carries 0.
    const long long timing = aj::integer(attempt, "timingVersion").value_or(0);
    if (m_event && aj::integer(*m_event, "timingVersion") == timing) co_return;  // one event per timing version
    const Json state = aj::objectAt(attempt, "focusState");
    // A fresh request id names the event. It carries the focus state's version and the attempt's
    // focusSeconds threshold. It starts unacknowledged, meaning no report has gone out for it yet.
    Json event{{"id", requestId().toStdString()},
               {"timingVersion", timing},
               {"version", aj::integer(state, "version").value_or(0)},
               {"seconds", aj::integer(attempt, "focusSeconds").value_or(0)},
               {"acknowledged", false}};
    // The epoch is taken before the write. disarm bumps m_epoch, so a different value after the
    // await means a disarm ran while this event was being sealed.
    const quint64 epoch = m_epoch;
    auto writing = m_work->writeFocus(m_scope, event);
    co_await std::move(writing);
    if (epoch != m_epoch) {
        // Withdrawn while it was being sealed: the question it was for is not shown.
        m_withdrawn << aj::text(event, "id");
        // Writing an empty Json replaces the record just sealed. disarm and settle use the same
        // clearing step.
        auto clearing = m_work->writeFocus(m_scope, Json());
        co_await std::move(clearing);
        co_return;
    }
    m_event = std::move(event);
}

// True only for an unacknowledged held event whose id equals m_lost, the id runLeave took up
// before sending its report. An empty m_lost never matches, so an event that no leave has taken up
// is never pending.
bool AssessmentFocus::lossPending() const {
    return m_event && !aj::isTrue(*m_event, "acknowledged") && !m_lost.isEmpty() && aj::text(*m_event, "id") == m_lost;
}

QCoro::Task<> AssessmentFocus::disarm() {
    auto self = shared_from_this();
    // While a leave is running it owns the event, so disarm does nothing, not even bump the epoch.
    if (m_leaving) co_return;
    // Bumped before the checks below, so an arm still awaiting its write withdraws its own event
    // even when nothing is held yet.
    ++m_epoch;
    // There is nothing to withdraw when no event is held or it is already acknowledged. A loss
    // whose report failed also stays, so that settle can retry it.
    if (!m_event || aj::isTrue(*m_event, "acknowledged") || lossPending()) co_return;
    m_withdrawn << aj::text(*m_event, "id");
    m_event.reset();
    auto clearing = m_work->writeFocus(m_scope, Json());
    co_await std::move(clearing);
}

// Runs at most one leave at a time. The first caller creates a LeaveOperation and runs runLeave.
// Callers that arrive meanwhile wait on the same completion and rethrow the same error, so one
// report serves all of them.
QCoro::Task<> AssessmentFocus::leave() {
    auto self = shared_from_this();
    if (auto running = m_leaving) {
        co_await running->done.wait();
        if (running->error) std::rethrow_exception(running->error);
        co_return;
    }
    auto operation = std::make_shared<LeaveOperation>();
    m_leaving = operation;
    try {
        auto leaving = runLeave();
        co_await std::move(leaving);
    } catch (...) {
        operation->error = std::current_exception();
    }
    // m_leaving is reset before done completes, so waiters that resume already see leaving() as
    // false.
    if (m_leaving == operation) m_leaving.reset();
    operation->done.complete();
    // After the waiters are released, this caller gets the error too.
    if (operation->error) std::rethrow_exception(operation->error);
}

QCoro::Task<> AssessmentFocus::runLeave() {
    auto self = shared_from_this();
    auto finding = heldOrStored();
    std::optional<Json> event = co_await std::move(finding);
    // No report is sent when there is no event or it is already acknowledged.
    if (!event || aj::isTrue(*event, "acknowledged")) co_return;
    // From here on the event stands for a real loss, reported now or, failing that, at the next open.
    m_lost = aj::text(*event, "id");
    // With seconds 0 or missing, the body holds only eventId and timingVersion and goes to the
    // "focus" route. With a threshold such as 10, it goes to "presence" with phase "leave" and the
    // event's version as expectedVersion.
    const long long seconds = aj::integer(*event, "seconds").value_or(0);
    Json body{{"eventId", (*event)["id"]}, {"timingVersion", aj::integer(*event, "timingVersion").value_or(0)}};
    if (seconds > 0) {
        body["phase"] = "leave";
        body["expectedVersion"] = aj::integer(*event, "version").value_or(0);
    }
    auto reporting = m_report(seconds < 1 ? QStringLiteral("focus") : QStringLiteral("presence"), std::move(body));
    co_await std::move(reporting);
    // The event is re-sealed as acknowledged only after the report returns. If the report throws,
    // the event stays unacknowledged with m_lost set; lossPending then reports it and settle
    // retries it at the next open.
    Json acknowledged = *event;
    acknowledged["acknowledged"] = true;
    auto holding = hold(std::move(acknowledged));
    co_await std::move(holding);
}

QCoro::Task<> AssessmentFocus::settle(Json attempt) {
    auto self = shared_from_this();
    if (auto running = m_leaving) co_await running->done.wait();  // its failure is left to the next step
    // Loads the stored record when nothing is held, so a loss left by an earlier session is picked
    // up here.
    if (!m_event) {
        auto finding = heldOrStored();
        m_event = co_await std::move(finding);
    }
    if (!ruleInForce(attempt)) {
        // No rule in force (perhaps switched off since): a stale record is cleared, nothing reported.
        if (m_event) {
            auto clearing = m_work->writeFocus(m_scope, Json());
            co_await std::move(clearing);
            m_event.reset();
        }
        co_return;
    }
    const Json state = aj::objectAt(attempt, "focusState");
    const Json* pending = aj::at(state, "pending");
    // With no local event but a pending entry in the academy's focus state, the event is rebuilt
    // from that entry and sealed as already acknowledged. The academy knows of the loss, so only
    // the return is left to settle.
    if (!m_event && pending && pending->is_object()) {
        Json adopted{{"id", aj::text(*pending, "id").toStdString()},
                     {"timingVersion", aj::integer(*pending, "timingVersion").value_or(0)},
                     {"version", aj::integer(state, "version").value_or(0)},
                     {"seconds", aj::integer(attempt, "focusSeconds").value_or(0)},
                     {"acknowledged", true}};
        auto holding = hold(std::move(adopted));
        co_await std::move(holding);
    }
    if (!m_event) co_return;
    // Only an attempt still in progress has a return to settle. Otherwise the record is simply
    // cleared below.
    if (aj::text(attempt, "status") == QLatin1String("in_progress")) {
        const long long seconds = aj::integer(*m_event, "seconds").value_or(0);
        // An unreported event is marked waitForThreshold when a seconds rule applies. That mark
        // later sends phase "check" instead of "return".
        if (!aj::isTrue(*m_event, "acknowledged")) {
            Json marked = *m_event;
            marked["waitForThreshold"] = seconds > 0;
            auto holding = hold(std::move(marked));
            co_await std::move(holding);
        }
        // leave reports the event if it was unacknowledged and holds it again as acknowledged. For
        // an event already acknowledged it returns at once.
        auto leaving = leave();
        co_await std::move(leaving);
        // With a seconds rule, the academy is asked to close the absence. If its reply still
        // carries a pending entry in its state, a failure is raised naming the threshold; for
        // example, 10 gives "...confirms the 10-second rule...".
        if (seconds > 0) {
            const Json& e = *m_event;
            Json body{{"eventId", e["id"]},
                      {"timingVersion", aj::integer(e, "timingVersion").value_or(0)},
                      {"expectedVersion", aj::integer(e, "version").value_or(0)},
                      {"phase", aj::isTrue(e, "waitForThreshold") ? "check" : "return"}};
            auto reporting = m_report(QStringLiteral("presence"), std::move(body));
            const Json reply = co_await std::move(reporting);
            const Json* replyState = aj::at(reply, "state");
            const Json* replyPending = replyState && replyState->is_object() ? aj::at(*replyState, "pending") : nullptr;
            if (replyPending && !replyPending->is_null())
                raiseNativeFailure(QLatin1String(kPendingCheckStart) + QString::number(seconds) +
                                       QLatin1String(kPendingCheckEnd),
                                   0);
        }
    }
    // The sealed record is cleared before the held copy, the same disk-first order that hold
    // keeps.
    auto clearing = m_work->writeFocus(m_scope, Json());
    co_await std::move(clearing);
    m_event.reset();
}

}  // namespace corvalix::app
