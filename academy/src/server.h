#pragma once

#include "course_model.h"
#include "faults.h"
#include "learning_model.h"
#include "staff_model.h"
#include "http.h"
#include "state.h"
#include "verifier.h"
#include "world_store.h"

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace academy {

enum class Access { Public, Signed };

// One request as a route handler sees it.
struct Exchange {
    const httplib::Request& req;
    httplib::Response& res;
    std::vector<std::string> params;  // the route pattern's captures
    std::optional<Caller> caller;     // present on signed routes

    const Caller& who() const { return *caller; }
};

class Router {
public:
    using Handler = std::function<void(Exchange&)>;

    // pattern is a regular expression over the whole decoded path.
    void add(std::string method, const std::string& pattern, Access access, Handler handler);

    struct Match {
        const Handler* handler = nullptr;
        Access access = Access::Public;
        std::vector<std::string> params;
        bool pathKnown = false;  // some route has this path, perhaps with another method
    };
    Match find(const std::string& method, const std::string& path) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Access access;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

class Academy {
public:
    struct Options {
        std::filesystem::path dataDir;
        bool faults = false;
        // Where the world is saved; empty keeps it in memory only.
        std::filesystem::path stateDir;
        // Forget the saved world and start again from the demo data.
        bool reset = false;
    };

    explicit Academy(Options options);

    State& state() { return m_state; }
    // Courses and lessons every area shares.
    Learning& learning() { return *m_learning; }
    // The staff side every staff area shares.
    StaffModel& staff() { return *m_staff; }
    // Courses as staff author them (the course editor and recording uploads).
    CourseModel& courses() { return *m_courses; }
    Verifier& verifier() { return m_verifier; }
    // The saved world: every area that changes records registers its part here.
    WorldStore& world() { return m_world; }
    Router& router() { return m_router; }
    bool faultsEnabled() const { return m_options.faults; }
    const std::filesystem::path& dataDir() const { return m_options.dataDir; }

    // Course and lesson lists as staff see them: the course routes without "view=learner" answer
    // these for staff callers. lessons answers null for an unknown course.
    struct StaffCatalogue {
        std::function<Json(const std::string& academyId)> courses;
        std::function<std::optional<Json>(const std::string& academyId, const std::string& courseId)> lessons;
    };
    StaffCatalogue& staffCatalogue() { return m_staffCatalogue; }

    // Routes every request of svr through this academy.
    void install(httplib::Server& svr);
    // Wakes every fault that is waiting, so the server can stop at once.
    void shutdown();
    // Sleeps unless shut down or the faults are cleared meanwhile; false when cut short. Clearing the
    // faults so abandons every held answer: a request a test gave up on never lands in a later test.
    bool pause(std::chrono::milliseconds duration);

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    void handleStreamed(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read);
    void applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res, bool& proceed);

    void runHandler(const Router::Handler& handler, Exchange& exchange, const std::string& method);

    Options m_options;
    State m_state;
    std::unique_ptr<Learning> m_learning;
    std::unique_ptr<StaffModel> m_staff;
    std::unique_ptr<CourseModel> m_courses;
    Verifier m_verifier;
    Router m_router;
    Faults m_faults;
    // With fault control on: what arrived (method and target only), for tests that must show a
    // request was or was not sent.
    std::mutex m_seenMutex;
    std::vector<std::pair<std::string, std::string>> m_seen;
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    unsigned long long m_faultGeneration = 0;  // counts clearings of the faults, under m_stopMutex
    StaffCatalogue m_staffCatalogue;
    WorldStore m_world;
    // Changes run one at a time and are saved before they are answered; reads run side by side.
    std::shared_mutex m_worldMutex;
};

// Route areas; each adds its routes to the academy's router (and may add its own demo data to
// learning()). An area's routes live in routes_<area>.cpp and are listed in Academy's constructor.
void addSessionRoutes(Academy& academy);
void addPages(Academy& academy);
void addAssignmentRoutes(Academy& academy);
void addStaffRoutes(Academy& academy);
void addStaffPageRoutes(Academy& academy);
void addPracticeRoutes(Academy& academy);
void addCertificateRoutes(Academy& academy);
void addMediaRoutes(Academy& academy);
void addAssessmentRoutes(Academy& academy);
void addCourseRoutes(Academy& academy);
void addUploadRoutes(Academy& academy);
void addItemRoutes(Academy& academy);

}  // namespace academy
