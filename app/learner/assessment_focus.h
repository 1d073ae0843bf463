#pragma once

#include "app/common/completion.h"
#include "app/kit/screen_work.h"
#include "embedding/json.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// The academy's focus rule for one open attempt: the report of a focus loss is written ahead of
// time, sealed, before each question is shown; it is sent when the window really loses the
// foreground or the test closes; and whatever was left unreported is reported and settled when the
// attempt opens again. Held through a shared pointer so the closing report outlives the screen.
class AssessmentFocus : public std::enable_shared_from_this<AssessmentFocus> {
public:
    // POSTs the attempt's "focus" or "presence" route and answers the reply as a JSON object.
    using Report = std::function<QCoro::Task<Json>(QString kind, Json body)>;

    static constexpr const char* kPendingCheckStart =
        "The connection interrupted your focus check. Content remains locked while the server confirms the ";
    static constexpr const char* kPendingCheckEnd = "-second rule. Reopen shortly; saved answers are retained.";

    static std::shared_ptr<AssessmentFocus> create(std::shared_ptr<ScreenWork> work, QString scope, Report report);

    // Before every question fetch: seals a fresh unacknowledged event once per timing version while
    // a rule applies and the attempt runs.
    QCoro::Task<> arm(Json attempt);
    // The window left the foreground or the test closed. Concurrent calls share one report.
    QCoro::Task<> leave();
    // On opening: reports what was left unreported, asks the academy to settle the return and clears
    // the record. With no rule in force it only clears a stale record.
    QCoro::Task<> settle(Json attempt);
    // The question stopped being shown for a reason other than leaving the window (a lock, a pause,
    // time ending, submission): an armed event that was never reported is withdrawn, so neither a
    // later leave nor the next open reports it. A reported event, or one whose report is on its way,
    // stays for the return to be settled.
    QCoro::Task<> disarm();

    const std::optional<Json>& event() const { return m_event; }
    // The held event is a loss whose report has not got through yet.
    bool lossPending() const;
    bool leaving() const { return m_leaving != nullptr; }

    static bool ruleInForce(const Json& attempt);

private:
    struct LeaveOperation {
        Completion done;
        std::exception_ptr error;
    };

    AssessmentFocus(std::shared_ptr<ScreenWork> work, QString scope, Report report);
    QCoro::Task<> runLeave();
    QCoro::Task<std::optional<Json>> heldOrStored();
    QCoro::Task<> hold(Json event);

    std::shared_ptr<ScreenWork> m_work;
    QString m_scope;
    Report m_report;
    std::shared_ptr<LeaveOperation> m_leaving;
    std::optional<Json> m_event;
    // Withdrawn events: never reported from the disk either, should clearing it have failed.
    QStringList m_withdrawn;
    quint64 m_epoch = 0;
    QString m_lost;  // the event a leave took up  // moves at every disarm, so an arm still sealing is withdrawn too
};

}  // namespace corvalix::app
