// Ungraded practice under a lesson: the questions at the lesson's revision, and checking choices.
#include "crypto.h"
#include "http.h"
#include "learning_model.h"
#include "server.h"

namespace academy {

namespace {

// Returns the lesson's "practice" object from its source, or a reference to one static null value
// when the key is missing or holds anything other than an object. Callers test is_null() on the
// result, so a practice written as an array or a string counts as no practice at all.
const Json& practiceOf(const Lesson& lesson) {
    static const Json none;
    const auto found = lesson.source.find("practice");
    if (found == lesson.source.end() || !found->is_object()) return none;
    return *found;
}

// The practice as the learner sees it: no answers leave the academy.
Json learnerPractice(const Lesson& lesson, const Json& practice) {
    // Each question is rebuilt from only its prompt and options, so "answer" and any other field
    // stay on the server.
    Json questions = Json::array();
    for (const auto& q : practice.value("questions", Json::array()))
        questions.push_back({{"prompt", q.value("prompt", std::string())}, {"options", q.value("options", Json::array())}});
    // A new watermarkId is drawn on every call, so two fetches of the same practice differ in that
    // field. The revision text sent here is the value a POST must send back.
    Json out = {{"watermarkId", randomUuid()},
                {"revision", lesson.revisionText()},
                {"title", practice.value("title", lesson.title)},
                {"questions", std::move(questions)}};
    // The response carries either "document" or "body". A practice with a document never sends a
    // body, and a practice with neither sends an empty body.
    if (practice.contains("document")) out["document"] = practice["document"];
    else out["body"] = practice.value("body", std::string());
    return out;
}

// Shared by both routes. params[0] is the academy id and params[1] the lesson id, both from the
// route pattern. The view and membership checks run before the lesson is resolved for this
// account, and a lesson without practice ends in 404 practice_not_found.
Lesson practiceLesson(Academy& academy, const Exchange& ex) {
    requireLearnerView(ex);
    membershipOf(academy.state(), ex.who().accountId, ex.params[0]);
    Lesson lesson = academy.learning().lessonFor(ex.params[0], ex.params[1], ex.who().accountId);
    if (practiceOf(lesson).is_null()) throw HttpError{404, "This lesson has no practice.", "practice_not_found"};
    return lesson;
}

}  // namespace

void addPracticeRoutes(Academy& academy) {
    Learning& learning = academy.learning();
    learning.addCoursesFrom("practice.json");
    // The flag is set only when the lesson has practice. Otherwise the key is left out of the
    // payload rather than set to false.
    learning.addDecorator([](const Lesson& lesson, const Account&, Json& payload) {
        if (!practiceOf(lesson).is_null()) payload["practiceReady"] = true;
    });

    Router& r = academy.router();
    const std::string path = "/api/native/academies/([^/]+)/lessons/([^/]+)/practice";

    r.add("GET", path, Access::Signed, [&academy](Exchange& ex) {
        const Lesson lesson = practiceLesson(academy, ex);
        sendJson(ex.res, 200, learnerPractice(lesson, practiceOf(lesson)));
    });

    r.add("POST", path, Access::Signed, [&academy](Exchange& ex) {
        const Lesson lesson = practiceLesson(academy, ex);
        const Json body = jsonObjectBody(ex.req);
        // The revision is checked before the answers are read, so a stale client gets 409 even
        // when its answers would parse. The body value is compared with the revision as text, so
        // the same revision sent as a number never matches.
        if (!body.contains("revision") || body["revision"] != Json(lesson.revisionText()))
            throw HttpError{409, "This practice has changed. Reopen the current questions.", "revision_conflict"};
        const Json questions = practiceOf(lesson).value("questions", Json::array());
        const auto answers = body.find("answers");
        // There must be exactly one entry per question, with null allowed. For example, three
        // questions need a three-entry array, and two or four entries give 400.
        if (answers == body.end() || !answers->is_array() || answers->size() != questions.size())
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        Json correct = Json::array();
        int score = 0;
        for (std::size_t i = 0; i < questions.size(); ++i) {
            const Json& a = (*answers)[i];
            // A null entry marks a skipped question. It is reported as null, scores nothing and
            // still counts in the total.
            if (a.is_null()) {
                correct.push_back(nullptr);
                continue;
            }
            const std::size_t options = questions[i].value("options", Json::array()).size();
            // An answer must be an option index in [0, options). With four options, 0 to 3 pass,
            // while 4, -1 or 1.5 reject the whole request with 400 rather than marking one
            // question wrong.
            if (!a.is_number_integer() || a.get<long long>() < 0 || static_cast<std::size_t>(a.get<long long>()) >= options)
                throw HttpError{400, "The request could not be read.", "invalid_request"};
            // A question without "answer" compares against -1, which no accepted index can equal,
            // so that question is always marked wrong.
            const bool right = a.get<long long>() == questions[i].value("answer", -1);
            score += right ? 1 : 0;
            correct.push_back(right);
        }
        // For example, answers [1, null, 2] against keys [1, 0, 0] give correct [true, null,
        // false], score 1 and total 3.
        sendJson(ex.res, 200,
                 Json{{"correct", std::move(correct)}, {"score", score}, {"total", static_cast<int>(questions.size())}});
    });
}

}  // namespace academy
