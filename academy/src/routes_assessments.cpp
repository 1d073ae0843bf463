// Timed tests: attempts with a server clock, saved answers with versions, grading from the answer
// key, focus and presence reports, and the calculator.
#include "calculator.h"
#include "crypto.h"
#include "learning_model.h"
#include "server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace academy {

namespace {

using Steady = TestClock;  // the steady clock, unless a test holds it
using std::chrono::milliseconds;

// One question as loaded from the data file. `options` stays raw JSON, and `checkAnswers` looks up
// each chosen string among its elements. `key` is the set of option texts that earns full marks,
// and grading compares the learner's chosen set with it for an exact match.
struct QuestionDef {
    std::string id, kind, prompt;
    Json options = Json::array();
    std::set<std::string> key;
    double marks = 0, negativeMarks = 0;
};

// A test's settings, built once by `load` and only read afterwards. `priorAttempts` maps an
// account to attempts made before these records. Both `start` and `describe` count a learner's
// used attempts as the larger of that number and the highest attempt number held here.
struct TestDef {
    std::string id, academy, title, instructions, focusPolicy, focusRule;
    double durationMinutes = 0;
    bool allowPause = false, calculator = false;
    long long focusSeconds = 0;
    double passPercentage = 50;
    int allowance = 3;
    std::map<std::string, int> priorAttempts;
    std::vector<QuestionDef> questions;
    // An empty policy and "off" both mean no focus rule. `focus` then refuses reports, and
    // `recordOf` hides every focus field.
    bool focusRuleOn() const { return !focusPolicy.empty() && focusPolicy != "off"; }
    // A linear search by id that returns `nullptr` for an unknown id. Callers turn that into a 404
    // or an `invalid_answers` error.
    const QuestionDef* question(const std::string& qid) const {
        for (const auto& q : questions)
            if (q.id == qid) return &q;
        return nullptr;
    }
};

// A presence "leave" that waits for its "return" or "check". `since` is when the leave arrived,
// and `quietSince` is the attempt's last contact before that request. `timingVersion` is the
// client's value, echoed back in the focus state.
struct Pending {
    std::string id;
    long long timingVersion = 0;
    Steady::time_point since, quietSince;
};

// One learner's attempt. Its clock has two forms. While not begun or while paused, `frozenMs`
// holds the time left. While running, `deadline` is the steady-clock instant it ends. `begin` and
// `pause` move the time between the two forms and bump `timingVersion`, while each accepted answer
// save raises `draftVersion`.
struct AttemptState {
    std::string id, testId, account;
    int number = 1;
    // Stays "in_progress" until `submit` sets "submitted" or "expired". After that, `requireOpen`
    // refuses every change.
    std::string status = "in_progress";
    bool begun = false, paused = false;
    Steady::time_point deadline;
    long long frozenMs = 0;  // remaining time while not begun or paused
    long long draftVersion = 0, timingVersion = 0;
    Json answers = Json::object();
    Json result;  // null until graded
    std::string resultMessage;
    // `focusVersion` rises on every change to the count or to the pending leave, so a client can
    // tell newer focus states from older ones.
    long long focusCount = 0, focusVersion = 0;
    std::optional<Pending> pending;
    std::set<std::string> reported;  // focus and presence events already counted or opened
    bool holdPending = false;        // fault control: the service keeps its check open
    Json reports = Json::array();    // "focus" or "presence:<phase>", in arrival order, for inspection
    // `find` sets `lastSeen` on each touching request. Focus and presence reports never advance
    // it.
    Steady::time_point lastSeen = Steady::now();
    Steady::time_point lastSeenBefore = lastSeen;  // lastSeen before the request being answered
};

// Yields a value only when the key exists and holds a JSON integer. A float or a string counts as
// absent, which callers answer with 400.
std::optional<long long> integerAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

// Like `integerAt`: a missing key or a non-string value gives `nullopt`.
std::optional<std::string> textAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

HttpError badRequest() { return {400, "The request could not be read.", "invalid_request"}; }

// Holds the tests and the attempts behind one mutex. Each method that reads or changes them takes
// the lock first, and the private helpers expect it to be held already.
class Assessments {
public:
    // The document is kept after loading so `reset` can rebuild the same tests and starting
    // attempts from it.
    explicit Assessments(Json doc) : m_doc(std::move(doc)) { load(); }

    // The attempts as they stand, for the saved world; a running clock is kept as the time left.
    Json save() {
        std::lock_guard lock(m_mutex);
        const auto now = Steady::now();
        Json out = Json::array();
        for (const auto& [id, a] : m_attempts) {
            // A running attempt stores the time to its deadline, clamped at zero. For example, a
            // deadline 90 s away saves `leftMs` 90000. A frozen attempt stores `frozenMs` as is.
            const bool running = a.begun && !a.paused && a.status == "in_progress";
            const long long left =
                running ? std::max<long long>(0, std::chrono::duration_cast<milliseconds>(a.deadline - now).count())
                        : a.frozenMs;
            out.push_back({{"id", a.id},
                           {"testId", a.testId},
                           {"account", a.account},
                           {"number", a.number},
                           {"status", a.status},
                           {"begun", a.begun},
                           {"paused", a.paused},
                           {"leftMs", left},
                           {"frozenMs", a.frozenMs},
                           {"draftVersion", a.draftVersion},
                           {"timingVersion", a.timingVersion},
                           {"answers", a.answers},
                           {"result", a.result},
                           {"resultMessage", a.resultMessage},
                           {"focusCount", a.focusCount},
                           {"focusVersion", a.focusVersion},
                           {"reported", a.reported},
                           {"reports", a.reports}});
        }
        return out;
    }

    // Every entry is parsed before the lock is taken, and the whole map is swapped in at the end.
    // A malformed entry therefore throws from `at` or `get` before any current attempt is
    // replaced. `pending`, `holdPending` and the last-seen times are not read and keep their
    // defaults.
    void restore(const Json& saved) {
        const auto now = Steady::now();
        std::map<std::string, AttemptState> all;
        for (const Json& j : saved) {
            AttemptState a;
            a.id = j.at("id").get<std::string>();
            a.testId = j.at("testId").get<std::string>();
            a.account = j.at("account").get<std::string>();
            a.number = j.at("number").get<int>();
            a.status = j.at("status").get<std::string>();
            a.begun = j.at("begun").get<bool>();
            a.paused = j.at("paused").get<bool>();
            a.frozenMs = j.at("frozenMs").get<long long>();
            // The deadline is measured from the moment of restoring, so time spent while saved is
            // not charged. It matters only for a running attempt; a frozen one reads `frozenMs`.
            a.deadline = now + milliseconds(j.at("leftMs").get<long long>());
            a.draftVersion = j.at("draftVersion").get<long long>();
            a.timingVersion = j.at("timingVersion").get<long long>();
            a.answers = j.at("answers");
            a.result = j.at("result");
            a.resultMessage = j.at("resultMessage").get<std::string>();
            a.focusCount = j.at("focusCount").get<long long>();
            a.focusVersion = j.at("focusVersion").get<long long>();
            a.reported = j.at("reported").get<std::set<std::string>>();
            a.reports = j.at("reports");
            all.emplace(a.id, std::move(a));
        }
        std::lock_guard lock(m_mutex);
        m_attempts = std::move(all);
    }

    // Drops every attempt, including restored ones and ones started since, then reloads tests and
    // starting attempts from the kept document.
    void reset() {
        std::lock_guard lock(m_mutex);
        m_attempts.clear();
        m_tests.clear();
        load();
    }

    // Returns the learner's in-progress attempt for the test if one exists; otherwise creates the
    // next attempt. For example, with prior 1 and an attempt numbered 2 here, `used` is 2, so an
    // allowance of 3 creates attempt 3. Once that attempt finishes, the next start gets a 409.
    std::string start(const std::string& academyId, const std::string& testId, const std::string& account) {
        std::lock_guard lock(m_mutex);
        const auto test = m_tests.find(testId);
        if (test == m_tests.end() || test->second.academy != academyId)
            throw HttpError{404, "This test is not available.", "assessment_not_found"};
        int used = 0;
        const auto prior = test->second.priorAttempts.find(account);
        if (prior != test->second.priorAttempts.end()) used = prior->second;
        for (auto& [id, a] : m_attempts) {
            if (a.testId != testId || a.account != account) continue;
            // The learner's running attempt is resumed; never a second one beside it.
            if (a.status == "in_progress") return id;
            used = std::max(used, a.number);
        }
        if (used >= test->second.allowance)
            throw HttpError{409, "No attempts remain for this test.", "attempts_exhausted"};
        AttemptState a;
        a.id = randomUuid();
        a.testId = testId;
        a.account = account;
        a.number = used + 1;
        // The clock does not run yet: the full duration waits in `frozenMs` until `begin`. For
        // example, 1.5 minutes gives 90000 ms.
        a.frozenMs = static_cast<long long>(test->second.durationMinutes * 60000.0);
        const std::string id = a.id;
        m_attempts.emplace(id, std::move(a));
        return id;
    }

    Json record(const std::string& academyId, const std::string& attemptId, const std::string& account) {
        std::lock_guard lock(m_mutex);
        auto [a, t] = find(academyId, attemptId, account);
        return recordOf(a, t, Steady::now());
    }

    // Serves a question only while the attempt is running with time left. An unknown question id
    // and a closed attempt answer with the same 404. The answer key is never included, and each
    // delivery gets a fresh `watermarkId`.
    Json question(const std::string& academyId, const std::string& attemptId, const std::string& account,
                  const std::string& questionId) {
        std::lock_guard lock(m_mutex);
        auto [a, t] = find(academyId, attemptId, account);
        const QuestionDef* q = t.question(questionId);
        if (!q || !contentOpen(a, Steady::now()))
            throw HttpError{404, "This question is not available.", "question_not_found"};
        return {{"watermarkId", randomUuid()},
                {"question",
                 {{"id", q->id},
                  {"kind", q->kind},
                  {"prompt", q->prompt},
                  {"options", q->options},
                  {"marks", q->marks},
                  {"negativeMarks", q->negativeMarks}}}};
    }

    // Turns the frozen time into a deadline from now and bumps `timingVersion`, so sessions
    // holding the old timing version get a conflict on `pause`.
    void begin(const std::string& academyId, const std::string& attemptId, const std::string& account) {
        std::lock_guard lock(m_mutex);
        auto [a, t] = find(academyId, attemptId, account);
        requireOpen(a);
        if (a.begun) return;  // a repeated begin changes nothing
        a.begun = true;
        a.deadline = Steady::now() + milliseconds(a.frozenMs);
        ++a.timingVersion;
    }

    // The body needs `paused` as a boolean and both versions as integers, checked before the lock
    // is taken. Both versions must match the attempt, so a session that missed another session's
    // timing change or answer save is refused before toggling.
    void pause(const std::string& academyId, const std::string& attemptId, const std::string& account,
               const Json& body) {
        const auto paused = body.find("paused");
        const auto timing = integerAt(body, "timingVersion");
        const auto answerVersion = integerAt(body, "answerVersion");
        if (paused == body.end() || !paused->is_boolean() || !timing || !answerVersion) throw badRequest();
        std::lock_guard lock(m_mutex);
        auto [a, t] = find(academyId, attemptId, account);
        requireOpen(a);
        if (!t.allowPause) throw HttpError{403, "This test cannot be paused.", "pause_not_allowed"};
        if (!a.begun) throw HttpError{409, "Begin the test before pausing it.", "attempt_not_begun"};
        if (*timing != a.timingVersion)
            throw HttpError{409, "The attempt's timing changed in another session. Reopen the attempt to continue.",
                            "timing_conflict"};
        if (*answerVersion != a.draftVersion) throw draftConflict();
        const auto now = Steady::now();
        // Asking for the state the attempt is already in changes nothing and leaves
        // `timingVersion` as it was.
        if (paused->get<bool>() == a.paused) return;
        // Resuming starts a new deadline from the stored `frozenMs`. Pausing stores the time left
        // into `frozenMs`.
        if (a.paused) {
            a.deadline = now + milliseconds(a.frozenMs);
            a.paused = false;
        } else {
            // An attempt whose time has run out cannot be paused, so its zero time is never
            // frozen.
            if (remainingMs(a, now) == 0) throw timeEnded();
            a.frozenMs = remainingMs(a, now);
            a.paused = true;
        }
        ++a.timingVersion;
    }

    // Optimistic saving: `baseVersion` must equal the saved version, and `version` must be exactly
    // one more. For example, with saved version 4, a body with base 4 and version 5 returns 5. A
    // second tab still sending base 4 then gets `draft_conflict`. Answers are validated before the
    // version check, so malformed answers give 400 even from a stale session.
    long long draft(const std::string& academyId, const std::string& attemptId, const std::string& account,
                    const Json& body) {
        const auto base = integerAt(body, "baseVersion");
        const auto version = integerAt(body, "version");
        const auto answers = body.find("answers");
        if (!base || !version || answers == body.end()) throw badRequest();
        std::lock_guard lock(m_mutex);
        auto [a, t] = find(academyId, attemptId, account);
        requireOpen(a);
        checkAnswers(t, *answers);
        if (*base != a.draftVersion) throw draftConflict();
        if (*version != *base + 1) throw badRequest();
        if (!a.begun) throw HttpError{409, "Begin the test before answering.", "attempt_not_begun"};
        if (a.paused) throw HttpError{409, "Your attempt is paused. Resume it to change answers.", "attempt_paused"};
        if (remainingMs(a, Steady::now()) == 0) throw timeEnded();
        // The whole answers object replaces the saved one; nothing is merged.
        a.answers = *answers;
        a.draftVersion = *version;
        return a.draftVersion;
    }

    // The body's answers are validated, but grading always reads the saved `a.answers`. The
    // expected version must match the saved one unless time has ended.
    void submit(const std::string& academyId, const std::string& attemptId, const std::string& account,
                const Json& body) {
        const auto expected = integerAt(body, "expectedVersion");
        const auto answers = body.find("answers");
        if (!expected || answers == body.end()) throw badRequest();
        std::lock_guard lock(m_mutex);
        auto [a, t] = find(academyId, attemptId, account);
        requireOpen(a);
        checkAnswers(t, *answers);
        // Only a running clock can end here. A paused or unbegun attempt is submitted normally,
        // with the version check.
        const bool ended = a.begun && !a.paused && remainingMs(a, Steady::now()) == 0;
        // After time ends only what the academy saved counts, whatever the client still holds.
        if (!ended && *expected != a.draftVersion) throw draftConflict();
        grade(a, t);
        a.status = ended ? "expired" : "submitted";
        a.paused = false;
        // Clearing the pending leave means a later "return" for it no longer changes anything.
        a.pending.reset();
    }

    // The attempt and test checks happen under the lock. The body is read and the expression
    // evaluated after the lock is released. Because of this order, a closed or non-running attempt
    // answers 409 even when the body is malformed.
    Json calculate(const std::string& academyId, const std::string& attemptId, const std::string& account,
                   const Json& body) {
        CalculatorInput input;
        {
            std::lock_guard lock(m_mutex);
            auto [a, t] = find(academyId, attemptId, account);
            requireOpen(a);
            if (!t.calculator) throw HttpError{403, "This test does not offer a calculator.", "calculator_not_allowed"};
            if (!contentOpen(a, Steady::now()))
                throw HttpError{409, "The calculator is available while the test is running.", "attempt_not_running"};
        }
        const auto expression = textAt(body, "expression");
        const auto mode = textAt(body, "mode");
        const auto ans = body.find("ans");
        const auto memory = body.find("memory");
        // `mode` must be exactly "deg" or "rad"; `ans` and `memory` may be any JSON number,
        // integer or not.
        if (!expression || !mode || (*mode != "deg" && *mode != "rad") || ans == body.end() || !ans->is_number() ||
            memory == body.end() || !memory->is_number())
            throw badRequest();
        input.expression = *expression;
        input.radians = *mode == "rad";
        input.ans = ans->get<double>();
        input.memory = memory->get<double>();
        // A `CalculatorError` becomes a 400 response carrying the calculator's own message.
        try {
            const CalculatorResult result = academy::calculate(input);
            return {{"display", result.display}, {"value", result.value}};
        } catch (const CalculatorError& e) {
            throw HttpError{400, e.message, "invalid_expression"};
        }
    }

    // "focus" and "presence" reports. A report already received answers the current state, so a
    // client that repeats one after a lost answer is never refused.
    Json focus(const std::string& academyId, const std::string& attemptId, const std::string& account,
               const std::string& kind, const Json& body) {
        // `eventId` must be 1 to 128 characters, and `timingVersion` an integer. Both are checked
        // before the lock is taken.
        const auto eventId = textAt(body, "eventId");
        const auto timing = integerAt(body, "timingVersion");
        if (!eventId || eventId->empty() || eventId->size() > 128 || !timing) throw badRequest();
        std::lock_guard lock(m_mutex);
        const auto now = Steady::now();
        // `find` is called with `touch` false: `lastSeenBefore` still takes `lastSeen`, but
        // reports never advance `lastSeen`. A leave's `quietSince` therefore stays the time of the
        // last touching request. There is no open-attempt check here; the status checks below make
        // reports on a closed attempt change nothing.
        auto [a, t] = find(academyId, attemptId, account, false);
        if (!t.focusRuleOn()) throw HttpError{409, "This test has no focus rule.", "focus_not_required"};
        // At most 1000 entries are kept. Each entry is the kind, then ":" and the phase when
        // present, then "|" and the body's keys joined by commas. For example, "presence:leave|"
        // followed by the key names.
        if (a.reports.size() < 1000) {
            std::string entry = kind + (body.contains("phase") ? ":" + textAt(body, "phase").value_or("?") : "") + "|";
            for (const auto& [key, _] : body.items()) entry += key + ",";
            // Removes the trailing comma. The body always holds `eventId` by this point, so at
            // least one key was appended.
            entry.pop_back();
            a.reports.push_back(entry);
        }
        if (kind == "focus") {
            // The insert succeeds only for an unseen event id, so a repeated report returns the
            // current state without counting twice. Losses count only while the attempt is in
            // progress.
            if (a.reported.insert(*eventId).second && a.status == "in_progress") {
                ++a.focusCount;
                ++a.focusVersion;
            }
            return stateOf(a);
        }
        const auto phase = textAt(body, "phase");
        // The phase is checked after the report is logged, so an invalid phase still leaves an
        // entry in `reports` before the 400.
        if (!phase || (*phase != "leave" && *phase != "return" && *phase != "check")) throw badRequest();
        if (*phase == "leave") {
            // A new leave replaces any earlier pending one. `since` is now, and `quietSince` is
            // the last touching request before this report.
            if (a.reported.insert(*eventId).second && a.status == "in_progress") {
                a.pending = Pending{*eventId, *timing, now, a.lastSeenBefore};
                ++a.focusVersion;
            }
            return stateOf(a);
        }
        // Only the pending leave with this exact id is closed, and only while no fault hold is
        // set. An absence of at least `focusSeconds` adds one loss. For example, with 10 s, a
        // leave at t=0 and a return at t=12 counts, while a return at t=7 closes the leave without
        // counting. An unmatched id returns the state unchanged.
        if (a.pending && a.pending->id == *eventId && !a.holdPending) {
            // A check follows a leave reported late (the client ended while away): the absence is
            // counted from the last time the academy heard from the attempt.
            const auto from = *phase == "check" ? std::min(a.pending->quietSince, a.pending->since) : a.pending->since;
            // Example for "check": last contact at t=-5, the leave arriving at t=0 and the check
            // at t=6 measure from t=-5, giving 11 s, which counts.
            if (now - from >= std::chrono::seconds(t.focusSeconds)) ++a.focusCount;
            a.pending.reset();
            ++a.focusVersion;
        }
        return stateOf(a);
    }

    // A catalogue entry from the attempts this academy really holds: readiness, counts and recent
    // attempts. History from before these records (the data's prior attempts) stays as the catalogue
    // lists it. Tests this model does not run, and closed or unsupported ones, are left alone.
    void describe(const std::string& academyId, const std::string& account, Json& item) {
        const auto id = textAt(item, "id");
        const auto readiness = textAt(item, "readiness");
        // Only items marked "ready" or "resume" are recomputed, and only for tests of this
        // academy; any other item is returned untouched.
        if (!id || !readiness || (*readiness != "ready" && *readiness != "resume")) return;
        std::lock_guard lock(m_mutex);
        const auto test = m_tests.find(*id);
        if (test == m_tests.end() || test->second.academy != academyId) return;
        const TestDef& t = test->second;
        int prior = 0;
        if (const auto p = t.priorAttempts.find(account); p != t.priorAttempts.end()) prior = p->second;
        std::vector<const AttemptState*> own;
        for (const auto& [attemptId, a] : m_attempts)
            if (a.testId == t.id && a.account == account) own.push_back(&a);
        // Highest attempt number first, so `recent` lists the newest attempt at the top.
        std::sort(own.begin(), own.end(), [](const auto* x, const auto* y) { return x->number > y->number; });
        int used = prior;
        bool inProgress = false;
        std::set<long long> numbers;
        Json recent = Json::array();
        for (const AttemptState* a : own) {
            used = std::max(used, a->number);
            inProgress = inProgress || a->status == "in_progress";
            numbers.insert(a->number);
            Json entry = {{"number", a->number}, {"status", a->status}, {"begun", a->begun}};
            if (!a->result.is_null()) entry["result"] = a->result;
            if (!a->resultMessage.empty()) entry["resultMessage"] = a->resultMessage;
            recent.push_back(std::move(entry));
        }
        // Listed entries are kept only for numbers within the prior history that no attempt held
        // here already covers, and they follow the real attempts.
        const auto listed = item.find("recentAttempts");
        if (listed != item.end() && listed->is_array()) {
            for (const auto& entry : *listed) {
                const auto number = entry.is_object() ? integerAt(entry, "number") : std::nullopt;
                if (number && *number <= prior && !numbers.count(*number)) recent.push_back(entry);
            }
        }
        // For example, an allowance of 3 with prior 1 and finished attempts 2 and 3 gives `used` 3
        // and `left` 0, so the item becomes "closed".
        const int left = std::max(0, t.allowance - used);
        item["recentAttempts"] = std::move(recent);
        item["attemptsUsed"] = used;
        item["attemptsRemaining"] = left;
        item["allowance"] = t.allowance;
        // An attempt in progress outranks an exhausted allowance, so its resume line still shows.
        if (inProgress) {
            item["readiness"] = "resume";
            item["readinessMessage"] = "You have an attempt in progress.";
        } else if (left == 0) {
            item["readiness"] = "closed";
            item["readinessMessage"] = "No attempts remain for this test.";
        } else {
            item["readiness"] = "ready";
            item["readinessMessage"] = left == 1 ? "One attempt left." : "Ready when you are.";
        }
    }

    // Fault-only controls.
    Json inspect(const std::string& attemptId) {
        std::lock_guard lock(m_mutex);
        // The attempt is found by id alone, with no account or academy check.
        auto& a = byId(attemptId);
        return {{"id", a.id},
                {"status", a.status},
                {"draftVersion", a.draftVersion},
                {"answers", a.answers},
                {"timingVersion", a.timingVersion},
                {"remainingSeconds", seconds(remainingMs(a, Steady::now()))},
                {"focusCount", a.focusCount},
                {"pending", a.pending ? Json(a.pending->id) : Json()},
                {"reported", a.reported.size()},
                {"reports", a.reports}};
    }
    // Writes `frozenMs` when the clock is stopped; otherwise moves the deadline. `timingVersion`
    // is not changed.
    void setRemaining(const std::string& attemptId, long long secondsLeft) {
        std::lock_guard lock(m_mutex);
        auto& a = byId(attemptId);
        if (a.paused || !a.begun) a.frozenMs = secondsLeft * 1000;
        else a.deadline = Steady::now() + std::chrono::seconds(secondsLeft);
    }
    // Raising the saved version makes a client's next draft or submit, still based on the old
    // version, fail with `draft_conflict`.
    void bumpDraft(const std::string& attemptId) {
        std::lock_guard lock(m_mutex);
        ++byId(attemptId).draftVersion;
    }
    // While the hold is set, no "return" or "check" closes the pending leave.
    void holdPending(const std::string& attemptId, bool hold) {
        std::lock_guard lock(m_mutex);
        byId(attemptId).holdPending = hold;
    }
    // The attempt a learner has in progress for a test, for fault controls and tests.
    std::string current(const std::string& testId, const std::string& account) {
        std::lock_guard lock(m_mutex);
        for (auto& [id, a] : m_attempts)
            if (a.testId == testId && a.account == account && a.status == "in_progress") return id;
        throw HttpError{404, "No attempt is in progress.", "attempt_not_found"};
    }

private:
    // References into `m_tests` and `m_attempts`, usable only while the lock is held and neither
    // map is changed.
    struct Found {
        AttemptState& attempt;
        const TestDef& test;
    };

    // An unknown attempt, another account's attempt and another academy's attempt all give the
    // same 404. `lastSeenBefore` is updated on every call, whether or not `touch` is set.
    Found find(const std::string& academyId, const std::string& attemptId, const std::string& account,
               bool touch = true) {
        const auto it = m_attempts.find(attemptId);
        if (it == m_attempts.end() || it->second.account != account)
            throw HttpError{404, "This attempt is not available.", "attempt_not_found"};
        const TestDef& t = m_tests.at(it->second.testId);
        if (t.academy != academyId) throw HttpError{404, "This attempt is not available.", "attempt_not_found"};
        auto& a = it->second;
        a.lastSeenBefore = a.lastSeen;
        if (touch) a.lastSeen = Steady::now();
        return {a, t};
    }

    // Looks up by id alone, with no owner or academy check; only the fault controls call it.
    AttemptState& byId(const std::string& attemptId) {
        const auto it = m_attempts.find(attemptId);
        if (it == m_attempts.end()) throw HttpError{404, "This attempt is not available.", "attempt_not_found"};
        return it->second;
    }

    static HttpError draftConflict() {
        return {409, "Saved answers changed in another session. Reopen to review recovery before editing.",
                "draft_conflict"};
    }
    static HttpError timeEnded() {
        return {409, "Time has ended. Only answers already saved to your academy will be graded.", "attempt_expired"};
    }
    static void requireOpen(const AttemptState& a) {
        if (a.status != "in_progress") throw HttpError{409, "This attempt is already submitted.", "attempt_closed"};
    }

    // Clamped at zero, so an attempt past its deadline reads 0 rather than a negative time.
    static long long remainingMs(const AttemptState& a, Steady::time_point now) {
        if (!a.begun || a.paused) return std::max(0LL, a.frozenMs);
        return std::max(0LL, static_cast<long long>(std::chrono::duration_cast<milliseconds>(a.deadline - now).count()));
    }
    // Rounds up. For example, 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives 2, so a clock shows
    // 0 only when no time at all is left.
    static long long seconds(long long ms) { return (ms + 999) / 1000; }

    // Questions are served only while the learner may answer them.
    static bool contentOpen(const AttemptState& a, Steady::time_point now) {
        return a.status == "in_progress" && a.begun && !a.paused && remainingMs(a, now) > 0;
    }

    // The answers must be an object mapping known question ids to arrays of distinct strings, each
    // found among that question's options. Questions other than "multiple_choice" accept at most
    // one option. An empty array is accepted, and grading treats it as unanswered.
    static void checkAnswers(const TestDef& t, const Json& answers) {
        const HttpError invalid{400, "The answers could not be read.", "invalid_answers"};
        if (!answers.is_object()) throw invalid;
        for (const auto& [qid, chosen] : answers.items()) {
            const QuestionDef* q = t.question(qid);
            if (!q || !chosen.is_array()) throw invalid;
            if (q->kind != "multiple_choice" && chosen.size() > 1) throw invalid;
            std::set<std::string> seen;
            for (const auto& option : chosen) {
                if (!option.is_string() || !seen.insert(option.get<std::string>()).second) throw invalid;
                if (std::find(q->options.begin(), q->options.end(), option) == q->options.end()) throw invalid;
            }
        }
    }

    // A question scores its marks when the chosen set equals the key exactly, minus
    // `negativeMarks` for any other non-empty choice, and 0 when unanswered. The total is clamped
    // at 0. Example: three 2-mark questions, one right, one wrong at 0.5 and one blank give a
    // score of 1.5 out of 6.
    static void grade(AttemptState& a, const TestDef& t) {
        if (t.questions.empty()) {
            a.result = nullptr;
            a.resultMessage = "Your submission is saved. This test has no graded questions.";
            return;
        }
        double score = 0, maxScore = 0;
        for (const auto& q : t.questions) {
            maxScore += q.marks;
            std::set<std::string> chosen;
            if (a.answers.contains(q.id) && a.answers[q.id].is_array())
                for (const auto& o : a.answers[q.id]) chosen.insert(o.get<std::string>());
            if (chosen.empty()) continue;
            score += chosen == q.key ? q.marks : -q.negativeMarks;
        }
        score = std::max(0.0, score);
        // Rounded to one decimal place: 1.5 of 6 gives round(250)/10 = 25.0. When every question
        // is worth 0 marks, the percentage is 0.
        const double percentage = maxScore > 0 ? std::round(score * 1000.0 / maxScore) / 10.0 : 0;
        a.result = {{"score", score},
                    {"maxScore", maxScore},
                    {"percentage", percentage},
                    {"passed", percentage >= t.passPercentage}};
    }

    // The focus version and the pending leave, if any, with the current count. `focus` returns
    // this for every accepted report, and `recordOf` embeds its "state" part.
    static Json stateOf(const AttemptState& a) {
        return {{"state",
                 {{"version", a.focusVersion},
                  {"pending", a.pending ? Json{{"id", a.pending->id}, {"timingVersion", a.pending->timingVersion}}
                                        : Json()}}},
                {"focusCount", a.focusCount}};
    }

    // Question ids are listed only while content is open, saved answers only while the attempt is
    // in progress, and focus fields only when the test has a focus rule; otherwise they are null.
    Json recordOf(const AttemptState& a, const TestDef& t, Steady::time_point now) const {
        Json questions = Json::array();
        if (contentOpen(a, now))
            for (const auto& q : t.questions) questions.push_back({{"id", q.id}});
        const bool rule = t.focusRuleOn();
        Json out = {{"id", a.id},
                    {"number", a.number},
                    {"status", a.status},
                    {"begun", a.begun},
                    {"paused", a.paused},
                    {"allowPause", t.allowPause},
                    {"calculator", t.calculator},
                    {"remainingSeconds", seconds(remainingMs(a, now))},
                    {"draftVersion", a.draftVersion},
                    {"answers", a.status == "in_progress" ? a.answers : Json::object()},
                    {"questions", std::move(questions)},
                    {"title", t.title},
                    {"instructions", t.instructions},
                    {"durationMinutes", t.durationMinutes},
                    {"timingVersion", a.timingVersion},
                    {"focusPolicy", rule ? Json(t.focusPolicy) : Json("off")},
                    {"focusRule", rule ? Json(t.focusRule) : Json()},
                    {"focusCount", rule ? Json(a.focusCount) : Json()},
                    {"focusSeconds", rule ? Json(t.focusSeconds) : Json()},
                    {"focusState", rule ? stateOf(a)["state"] : Json()},
                    {"result", a.result},
                    {"resultMessage", a.resultMessage.empty() ? Json() : Json(a.resultMessage)},
                    // A fresh reference for every delivery, so a copy can be traced to one reading.
                    {"watermarkId", randomUuid()}};
        return out;
    }

    // Tests are loaded before attempts because each attempt looks up its test with `at`. Any
    // missing required field or type mismatch becomes one `runtime_error` with a common prefix.
    // Optional fields fall back to the defaults given.
    void load() {
        try {
            for (const auto& d : m_doc.value("tests", Json::array())) {
                TestDef t;
                t.id = d.at("id").get<std::string>();
                t.academy = d.at("academy").get<std::string>();
                t.title = d.at("title").get<std::string>();
                t.instructions = d.value("instructions", std::string());
                t.durationMinutes = d.at("durationMinutes").get<double>();
                t.allowPause = d.value("allowPause", false);
                t.calculator = d.value("calculator", false);
                t.focusPolicy = d.value("focusPolicy", std::string("off"));
                t.focusRule = d.value("focusRule", std::string());
                t.focusSeconds = d.value("focusSeconds", 0LL);
                t.passPercentage = d.value("passPercentage", 50.0);
                t.allowance = d.value("allowance", 3);
                const Json prior = d.value("priorAttempts", Json::object());
                for (const auto& [account, n] : prior.items()) t.priorAttempts[account] = n.get<int>();
                for (const auto& qd : d.value("questions", Json::array())) {
                    QuestionDef q;
                    q.id = qd.at("id").get<std::string>();
                    q.kind = qd.at("kind").get<std::string>();
                    q.prompt = qd.at("prompt").get<std::string>();
                    q.options = qd.at("options");
                    for (const auto& k : qd.at("key")) q.key.insert(k.get<std::string>());
                    q.marks = qd.value("marks", 1.0);
                    q.negativeMarks = qd.value("negativeMarks", 0.0);
                    t.questions.push_back(std::move(q));
                }
                m_tests.emplace(t.id, std::move(t));
            }
            const auto now = Steady::now();
            for (const auto& d : m_doc.value("attempts", Json::array())) {
                AttemptState a;
                a.id = d.at("id").get<std::string>();
                a.testId = d.at("assessment").get<std::string>();
                a.account = d.at("account").get<std::string>();
                a.number = d.value("number", 1);
                const TestDef& t = m_tests.at(a.testId);
                a.begun = d.value("begun", false);
                a.paused = d.value("paused", false);
                // The time left defaults to the full duration. It is written to both clock forms,
                // so the attempt is consistent whether or not it has begun.
                const long long left = d.value("remainingSeconds", static_cast<long long>(t.durationMinutes * 60));
                a.frozenMs = left * 1000;
                a.deadline = now + std::chrono::seconds(left);
                a.draftVersion = d.value("draftVersion", 0LL);
                a.timingVersion = d.value("timingVersion", 0LL);
                a.answers = d.value("answers", Json::object());
                m_attempts.emplace(a.id, std::move(a));
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("malformed assessment data: ") + e.what());
        }
    }

    std::mutex m_mutex;
    Json m_doc;
    std::map<std::string, TestDef> m_tests;
    std::map<std::string, AttemptState> m_attempts;
};

// A missing file gives an empty object, meaning no tests and no attempts. Unparseable JSON raises
// an error that names the file.
Json readData(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return Json::object();
    std::ifstream in(file);
    try {
        return Json::parse(in);
    } catch (const Json::exception&) {
        throw std::runtime_error("malformed data file " + file.string());
    }
}

}  // namespace

void addAssessmentRoutes(Academy& academy) {
    Json doc = readData(academy.dataDir() / "assessments.json");
    // The catalogue and the linked lesson come from this file too, without touching the shared data.
    academy.learning().addCourses(Json{{"courses", doc.value("courses", Json::array())},
                                       {"assessments", doc.value("assessments", Json::array())}});
    // Copies the lesson's `linkedAssessmentId` into its payload when it is a string; other values
    // are ignored.
    academy.learning().addDecorator([](const Lesson& lesson, const Account&, Json& payload) {
        const auto linked = lesson.source.find("linkedAssessmentId");
        if (linked != lesson.source.end() && linked->is_string()) payload["linkedAssessmentId"] = *linked;
    });
    // Shared by every route handler, the catalogue decorator and the world hooks below, so they
    // all act on one set of attempts.
    auto model = std::make_shared<Assessments>(std::move(doc));
    // The catalogue's readiness and recent attempts follow the attempts below, so a resume line always
    // names the attempt that opening resumes.
    academy.learning().addAssessmentDecorator(
        [model](const std::string& academyId, const std::string& accountId, Json& item) {
            model->describe(academyId, accountId, item);
        });
    // Saving and restoring the world goes through `save` and `restore` under the name "attempts".
    academy.world().add("attempts", {[model] { return model->save(); }, [model](const Json& j) { model->restore(j); }});
    Router& r = academy.router();
    State& state = academy.state();
    // The first capture is the academy id, so `params[0]` is always the academy and later captures
    // follow it.
    const std::string base = "/api/native/academies/([^/]+)/";

    // Every learner route: the learner view, a membership, then the attempt's owner check inside.
    const auto learner = [&state](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
    };

    // The body must be a JSON object, although its contents are not used.
    r.add("POST", base + "assessments/([^/]+)/attempts", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        jsonObjectBody(ex.req);
        sendJson(ex.res, 200, Json{{"id", model->start(ex.params[0], ex.params[1], ex.who().accountId)}});
    });
    r.add("GET", base + "attempts/([^/]+)", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        sendJson(ex.res, 200, model->record(ex.params[0], ex.params[1], ex.who().accountId));
    });
    r.add("GET", base + "attempts/([^/]+)/questions/([^/]+)", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        sendJson(ex.res, 200, model->question(ex.params[0], ex.params[1], ex.who().accountId, ex.params[2]));
    });
    r.add("POST", base + "attempts/([^/]+)/begin", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        jsonObjectBody(ex.req);
        model->begin(ex.params[0], ex.params[1], ex.who().accountId);
        sendJson(ex.res, 200, Json::object());
    });
    r.add("POST", base + "attempts/([^/]+)/pause", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        model->pause(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req));
        sendJson(ex.res, 200, Json::object());
    });
    r.add("POST", base + "attempts/([^/]+)/draft", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        const long long v = model->draft(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req));
        sendJson(ex.res, 200, Json{{"version", v}});
    });
    r.add("POST", base + "attempts/([^/]+)/submit", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        model->submit(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req));
        sendJson(ex.res, 200, Json::object());
    });
    r.add("POST", base + "attempts/([^/]+)/calculate", Access::Signed, [learner, model](Exchange& ex) {
        learner(ex);
        sendJson(ex.res, 200, model->calculate(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req)));
    });
    // Registers the same handler for both report kinds, each with its own copy of `kind`.
    for (const std::string kind : {"focus", "presence"}) {
        r.add("POST", base + "attempts/([^/]+)/" + kind, Access::Signed, [learner, model, kind](Exchange& ex) {
            learner(ex);
            sendJson(ex.res, 200,
                     model->focus(ex.params[0], ex.params[1], ex.who().accountId, kind, jsonObjectBody(ex.req)));
        });
    }

    // The routes below exist only when fault controls are enabled.
    if (!academy.faultsEnabled()) return;
    r.add("POST", "/_academy/assessments/reset", Access::Public, [model](Exchange& ex) {
        model->reset();
        sendJson(ex.res, 200, Json{{"ok", true}});
    });
    r.add("GET", "/_academy/assessments/([^/]+)/current/([^/]+)", Access::Public, [model](Exchange& ex) {
        sendJson(ex.res, 200, Json{{"id", model->current(ex.params[0], ex.params[1])}});
    });
    r.add("GET", "/_academy/attempts/([^/]+)", Access::Public,
          [model](Exchange& ex) { sendJson(ex.res, 200, model->inspect(ex.params[0])); });
    r.add("POST", "/_academy/attempts/([^/]+)/remaining", Access::Public, [model](Exchange& ex) {
        const auto seconds = integerAt(jsonObjectBody(ex.req), "seconds");
        // Accepts 0 to 1000000 seconds; anything else, or a non-integer, is a 400.
        if (!seconds || *seconds < 0 || *seconds > 1000000) throw badRequest();
        model->setRemaining(ex.params[0], *seconds);
        sendJson(ex.res, 200, model->inspect(ex.params[0]));
    });
    r.add("POST", "/_academy/attempts/([^/]+)/bump-draft", Access::Public, [model](Exchange& ex) {
        model->bumpDraft(ex.params[0]);
        sendJson(ex.res, 200, model->inspect(ex.params[0]));
    });
    r.add("POST", "/_academy/attempts/([^/]+)/hold-focus", Access::Public, [model](Exchange& ex) {
        const Json body = jsonObjectBody(ex.req);
        const auto hold = body.find("hold");
        if (hold == body.end() || !hold->is_boolean()) throw badRequest();
        model->holdPending(ex.params[0], hold->get<bool>());
        sendJson(ex.res, 200, model->inspect(ex.params[0]));
    });
}

}  // namespace academy
