// Courses, lessons, completion and assessments as a learner sees them.
#include "routes_learning.h"

#include "learning_model.h"
#include "server.h"


namespace academy {

// Registers the learner routes and returns a lookup that checks membership before asking the
// learning model for a lesson's file. The routes and the returned lookup hold references to the
// academy's state and learning model, so the academy must outlive them.
LessonFileLookup addLearningRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    Learning* learning = &academy.learning();

    Academy::StaffCatalogue* staff = &academy.staffCatalogue();
    // Without "view=learner", staff get every course and lesson with its kind; anyone else a 400.
    auto staffView = [&state, staff](const Exchange& ex) {
        // Any view parameter, whatever its value, or a staff catalogue whose courses callable is
        // empty, sends the request down the learner path.
        if (ex.req.has_param("view") || !staff->courses) return false;
        // A membership with no role field yields an empty string, which matches none of the three
        // staff roles.
        const std::string role = membershipOf(state, ex.who().accountId, ex.params[0]).value("role", std::string());
        return role == "owner" || role == "admin" || role == "instructor";
    };

    r.add("GET", "/api/native/academies/([^/]+)/courses", Access::Signed, [&state, learning, staff, staffView](Exchange& ex) {
        if (staffView(ex)) return sendJson(ex.res, 200, staff->courses(ex.params[0]));
        requireLearnerView(ex);
        // Runs the membership lookup before any course is read; its returned record is not needed
        // here.
        membershipOf(state, ex.who().accountId, ex.params[0]);
        sendJson(ex.res, 200, learning->courses(ex.params[0]));
    });

    r.add("GET", "/api/native/academies/([^/]+)/courses/([^/]+)/lessons", Access::Signed,
          [&state, learning, staff, staffView](Exchange& ex) {
              if (staffView(ex)) {
                  auto list = staff->lessons(ex.params[0], ex.params[1]);
                  // An empty result means the course is not found in this academy, and the client
                  // gets a 404.
                  if (!list) throw HttpError{404, "This course is not available.", "course_not_found"};
                  return sendJson(ex.res, 200, *list);
              }
              requireLearnerView(ex);
              membershipOf(state, ex.who().accountId, ex.params[0]);
              // Unlike the staff list, the learner list is built for the caller's account.
              auto list = learning->lessons(ex.params[0], ex.params[1], ex.who().accountId);
              if (!list) throw HttpError{404, "This course is not available.", "course_not_found"};
              sendJson(ex.res, 200, *list);
          });

    r.add("GET", "/api/native/academies/([^/]+)/lessons/([^/]+)", Access::Signed, [&state, learning](Exchange& ex) {
        requireLearnerView(ex);
        const Json membership = membershipOf(state, ex.who().accountId, ex.params[0]);
        const auto account = state.account(ex.who().accountId);
        // A signed caller whose account record is gone gets 401 rather than 404, which tells the
        // client to sign in again.
        if (!account) throw HttpError{401, "Your device session has ended. Sign in again.", "session_invalid"};
        // The member's name, or an empty string when the membership has none, is passed along with
        // the account.
        sendJson(ex.res, 200,
                 learning->lesson(ex.params[0], ex.params[1], *account, membership.value("name", std::string())));
    });

    r.add("POST", "/api/native/academies/([^/]+)/lessons/([^/]+)/complete", Access::Signed,
          [&state, learning](Exchange& ex) {
              requireLearnerView(ex);
              membershipOf(state, ex.who().accountId, ex.params[0]);
              // The body must be a JSON object, and it is handed to the learning model as it is.
              sendJson(ex.res, 200,
                       learning->complete(ex.params[0], ex.params[1], ex.who().accountId, jsonObjectBody(ex.req)));
          });

    r.add("GET", "/api/native/academies/([^/]+)/assessments", Access::Signed, [&state, learning](Exchange& ex) {
        requireLearnerView(ex);
        membershipOf(state, ex.who().accountId, ex.params[0]);
        sendJson(ex.res, 200, learning->assessments(ex.params[0], ex.who().accountId));
    });

    // The revise route exists only while fault control is on, and it is public: it checks neither
    // signature nor membership.
    if (academy.faultsEnabled()) {
        r.add("POST", "/_academy/lessons/([^/]+)/revise", Access::Public, [learning](Exchange& ex) {
            if (!learning->revise(ex.params[0]))
                throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }

    // Applies the same membership check as the routes, for callers that reach a lesson's file from
    // another area.
    return [&state, learning](const std::string& academyId, const std::string& lessonId, const std::string& accountId) {
        membershipOf(state, accountId, academyId);
        return learning->file(academyId, lessonId, accountId);
    };
}

}  // namespace academy
