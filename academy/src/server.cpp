/*
 * Serves the academy's HTTP API by sending every request from the server library into one handler,
 * which matches it against an ordered list of regex routes. Signed routes are verified before
 * their handler runs. Handlers that change data run under an exclusive lock, and every registered
 * part of the world is committed before the answer leaves. With the faults option on, the server
 * also exposes control paths for faults, a test clock and a request record. Queued faults can then
 * replace, delay, throttle or corrupt answers. A shared stop flag and a fault generation counter
 * wake any waiting pause.
 */
#include "server.h"

#include "crypto.h"
#include "routes_learning.h"

#include <algorithm>
#include <utility>

namespace academy {

namespace {

// These three paths are checked only when the faults option is on; otherwise they go through
// normal routing like any other path.
constexpr const char* kFaultControl = "/_academy/faults";
constexpr const char* kRequestRecord = "/_academy/requests";
constexpr const char* kClockControl = "/_academy/clock";
// Once this many requests are in m_seen, later requests are not recorded until a DELETE on the
// record path clears it.
constexpr std::size_t kRecordLimit = 10000;
// Upper bound on the bytes handed to the sink in one content provider call.
constexpr std::size_t kChunk = 64 * 1024;

// Set when a fault answers an error status with a deliberately empty or foreign body.
thread_local bool t_rawAnswer = false;

// Exactly n bytes; valid JSON whenever n > 0 and the type is JSON.
std::shared_ptr<std::string> paddedBody(std::size_t n, bool json) {
    // For JSON of at least 10 bytes the wrapper takes exactly 10 characters, so n = 12 gives
    // {"pad":"aa"}. Below 10 it yields a run of the digit 1, which is a JSON number, and n = 0
    // yields an empty string.
    auto body = std::make_shared<std::string>();
    if (json && n >= 10) {
        *body = "{\"pad\":\"" + std::string(n - 10, 'a') + "\"}";
    } else {
        *body = std::string(n, json ? '1' : 'a');
    }
    return body;
}

// rfind from position 0 is a prefix test, so "application/json; charset=utf-8" also counts as
// JSON.
bool isJsonType(const std::string& type) { return type.rfind("application/json", 0) == 0; }

// Any status not listed, including 500, gets the generic sentence.
std::string defaultErrorText(int status) {
    switch (status) {
    case 400: return "The request could not be read.";
    case 404: return "This item is not available.";
    case 413: return "The request is too large.";
    default: return "The academy could not complete this request.";
    }
}

}  // namespace

// Routes are kept in registration order, and find stops at the first one that matches, so an
// earlier pattern shadows a later overlapping one.
void Router::add(std::string method, const std::string& pattern, Access access, Handler handler) {
    m_routes.push_back(Route{std::move(method), std::regex(pattern), access, std::move(handler)});
}

// regex_match must cover the whole path. pathKnown is set by any pattern that matches, even when
// the method differs, which lets handle answer 405 rather than 404. Capture groups 1..n become
// params in order.
Router::Match Router::find(const std::string& method, const std::string& path) const {
    Match match;
    for (const auto& route : m_routes) {
        std::smatch m;
        if (!std::regex_match(path, m, route.pattern)) continue;
        match.pathKnown = true;
        // HEAD is served by the GET route, as HTTP asks.
        if (route.method != method && !(method == "HEAD" && route.method == "GET")) continue;
        match.handler = &route.handler;
        match.access = route.access;
        for (std::size_t i = 1; i < m.size(); ++i) match.params.push_back(m[i].str());
        return match;
    }
    return match;
}

// The pieces are ordered: each part registers its save and load pair with m_world, then all routes
// are added, and only then is the stored state optionally reset and restored, so every registered
// part gets its data back.
Academy::Academy(Options options)
    : m_options(std::move(options)),
      m_state(m_options.dataDir),
      m_learning(std::make_unique<Learning>(m_options.dataDir)),
      m_staff(std::make_unique<StaffModel>(m_options.dataDir)),
      m_courses(std::make_unique<CourseModel>(m_options.dataDir)),
      m_verifier(m_state),
      m_world(m_options.stateDir) {
    m_learning->useAuthored(m_courses.get());
    m_world.add("accounts", {[this] { return m_state.save(); }, [this](const Json& j) { m_state.load(j); }});
    m_world.add("learning", {[this] { return m_learning->save(); }, [this](const Json& j) { m_learning->load(j); }});
    // Staff saving and loading take the staff model's own mutex, unlike the other three parts.
    m_world.add("staff", {[this] {
                              std::lock_guard lock(m_staff->mutex);
                              return m_staff->save();
                          },
                          [this](const Json& j) {
                              std::lock_guard lock(m_staff->mutex);
                              m_staff->load(j);
                          }});
    m_world.add("courses", {[this] { return m_courses->save(); }, [this](const Json& j) { m_courses->load(j); }});
    addSessionRoutes(*this);
    addPages(*this);
    // The value returned by addLearningRoutes is handed to addDocumentRoutes, so the learning
    // routes are registered first.
    addDocumentRoutes(*this, addLearningRoutes(*this));
    addAssignmentRoutes(*this);
    addStaffRoutes(*this);
    addStaffPageRoutes(*this);
    addPracticeRoutes(*this);
    addCertificateRoutes(*this);
    addMediaRoutes(*this);
    addAssessmentRoutes(*this);
    addCourseRoutes(*this);
    addUploadRoutes(*this);
    addItemRoutes(*this);
    if (m_options.reset) m_world.reset();
    m_world.restore();
}

void Academy::install(httplib::Server& svr) {
    svr.set_tcp_nodelay(true);
    // Large enough for every request the client sends; anything larger is refused with 413.
    svr.set_payload_max_length(16u << 20);
    svr.set_read_timeout(30, 0);
    svr.set_write_timeout(30, 0);
    svr.set_keep_alive_timeout(5);
    // Every method is registered on ".*", so the library does no routing of its own; the Router
    // decides 404 and 405.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    svr.Get(".*", handler);
    if (m_options.faults) {
        // With fault control on, a POST body is read here, so that a "slowUpload" fault can throttle it.
        svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read) { handleStreamed(req, res, read); });
    } else {
        svr.Post(".*", handler);
    }
    svr.Put(".*", handler);
    svr.Patch(".*", handler);
    svr.Delete(".*", handler);
    // HTTP/1.1: a request with neither a length nor a chunked body has no body. The library would read
    // such a POST until the client closes the connection, so a bodyless POST (a claim) would hang.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const bool mayCarryBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
        if (!mayCarryBody || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The error handler runs on the same worker thread after the answer. A raw fault answer, or
    // one that already has a body, is left as it is; otherwise an empty error status gets a JSON
    // error body.
    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Read and reset: an answer that never reached handle() must not inherit the last one's flag.
        const bool raw = std::exchange(t_rawAnswer, false);
        if (raw || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, defaultErrorText(res.status), res.status == 404 ? "not_found" : "request_failed");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Any exception that escapes a handler, HttpError included once it gets past handle, becomes a
    // generic 500.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, defaultErrorText(500), "internal_error");
    });
}

// m_stopping is set under the mutex before notify, so a waiter cannot miss the change between
// checking its predicate and sleeping.
void Academy::shutdown() {
    {
        std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
}

// Returns true only if the whole duration passed. It returns false early on shutdown, or when a
// DELETE of all faults bumps m_faultGeneration after this wait began.
bool Academy::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_stopMutex);
    const auto generation = m_faultGeneration;
    return !m_stopped.wait_for(lock, duration, [&] { return m_stopping || m_faultGeneration != generation; });
}

void Academy::handle(const httplib::Request& req, httplib::Response& res) {
    // Worker threads are reused, so the flag from the previous request on this thread is cleared
    // first.
    t_rawAnswer = false;
    try {
        if (m_options.faults && req.path == kFaultControl) {
            if (req.method == "POST") {
                if (const auto problem = m_faults.add(jsonObjectBody(req))) {
                    throw HttpError{400, *problem, "invalid_fault"};
                }
            } else if (req.method == "DELETE") {
                // Clearing every fault also abandons held answers and lets a held clock run again.
                m_faults.clear();
                TestClock::release();
                {
                    std::lock_guard lock(m_stopMutex);
                    ++m_faultGeneration;
                }
                m_stopped.notify_all();
            } else {
                throw HttpError{405, "This method is not allowed here.", "method_not_allowed"};
            }
            sendJson(res, 200, Json{{"ok", true}});
            return;
        }
        if (m_options.faults && req.path == kClockControl) {
            if (req.method == "POST") {
                if (const auto problem = TestClock::control(jsonObjectBody(req))) {
                    throw HttpError{400, *problem, "invalid_clock"};
                }
            } else if (req.method == "DELETE") {
                TestClock::release();
            } else {
                throw HttpError{405, "This method is not allowed here.", "method_not_allowed"};
            }
            sendJson(res, 200, Json{{"ok", true}});
            return;
        }
        if (m_options.faults && req.path == kRequestRecord) {
            std::lock_guard lock(m_seenMutex);
            if (req.method == "GET") {
                Json list = Json::array();
                for (const auto& [method, target] : m_seen) list.push_back({{"method", method}, {"target", target}});
                sendJson(res, 200, list);
            } else if (req.method == "DELETE") {
                m_seen.clear();
                sendJson(res, 200, Json{{"ok", true}});
            } else {
                throw HttpError{405, "This method is not allowed here.", "method_not_allowed"};
            }
            return;
        }
        if (m_options.faults) {
            {
                std::lock_guard lock(m_seenMutex);
                if (m_seen.size() < kRecordLimit) m_seen.emplace_back(req.method, req.target);
            }
            // Only slowHead sets proceed to true. Every other fault kind leaves it false, and its
            // answer stands in place of the route.
            if (const auto fault = m_faults.take(req.method, req.path)) {
                bool proceed = false;
                applyFault(*fault, req, res, proceed);
                if (!proceed) return;
            }
        }

        auto match = m_router.find(req.method, req.path);
        if (!match.handler) {
            if (match.pathKnown) throw HttpError{405, "This method is not allowed here.", "method_not_allowed"};
            throw HttpError{404, defaultErrorText(404), "not_found"};
        }
        Exchange exchange{req, res, std::move(match.params), std::nullopt};
        // A refused signature is answered at once, and the handler never runs.
        if (match.access == Access::Signed) {
            auto verdict = m_verifier.verify(req);
            if (auto* refusal = std::get_if<Refusal>(&verdict)) {
                sendError(res, refusal->status, refusal->error, refusal->code);
                return;
            }
            exchange.caller = std::get<Caller>(std::move(verdict));
        }
        runHandler(*match.handler, exchange, req.method);
        // The write is applied, but its answer is lost: a creation the client cannot confirm.
        if (m_options.faults) {
            // This check runs after runHandler has committed, so the change is saved while the
            // client receives an error in place of the real answer.
            if (const auto lost = m_faults.take(req.method, req.path, "applyThenFail")) {
                res.headers.clear();
                res.body.clear();
                sendError(res, lost->options.value("status", 500), "The service could not answer.", "lost_answer");
            }
        }
    } catch (const HttpError& e) {
        sendError(res, e.status, e.error, e.code);
    }
}

// GET and HEAD share the world lock with each other. Any other method holds it exclusively through
// both the handler and the commit.
void Academy::runHandler(const Router::Handler& handler, Exchange& exchange, const std::string& method) {
    if (method == "GET" || method == "HEAD") {
        std::shared_lock lock(m_worldMutex);
        handler(exchange);
        return;
    }
    std::unique_lock lock(m_worldMutex);
    // A refused change may still have moved something (a consumed approval), so every change is saved,
    // answered or not, before its answer leaves.
    std::optional<HttpError> refused;
    try {
        handler(exchange);
    } catch (const HttpError& e) {
        refused = e;
    }
    // If saving fails, the handler's answer is discarded and the client gets 500 not_saved; in
    // that case any refusal caught above is never sent.
    try {
        m_world.commit();
    } catch (const std::exception&) {
        exchange.res.headers.clear();
        exchange.res.body.clear();
        throw HttpError{500, "The academy could not save this change.", "not_saved"};
    }
    // The refusal is raised only after the commit, so its error answer follows the saved state.
    if (refused) throw *refused;
}

void Academy::handleStreamed(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    // An answer before the body is read, then the connection closed, as a server refusing a large
    // body does ("answerEarly" {status}).
    if (const auto early = m_faults.take(req.method, req.path, "answerEarly")) {
        const int status = early->options.value("status", 413);
        t_rawAnswer = true;
        sendError(res, status, defaultErrorText(status), "request_refused");
        res.set_header("Connection", "close");
        return;
    }
    const auto throttle = m_faults.take(req.method, req.path, "slowUpload");
    // A rate of 0 means no slowUpload fault, and the body is read at full speed.
    const double rate = throttle ? static_cast<double>(throttle->options["bytesPerSecond"].get<std::uint64_t>()) : 0;
    const auto start = std::chrono::steady_clock::now();
    httplib::Request full = req;
    bool stopped = false;
    read([&](const char* data, std::size_t n) {
        full.body.append(data, n);
        if (rate > 0) {
            // Not faster than the given rate: sleep until the bytes so far are due.
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(full.body.size()) / rate));
            const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (ahead.count() > 0 && !pause(ahead)) stopped = true;
        }
        // Returning false stops the library's read, and with stopped set the request is dropped
        // without a handler answer.
        return !stopped;
    });
    if (stopped) return;
    // full copies req with the collected body and is then handled like an ordinary request, so
    // fault recording and the other fault kinds still apply.
    handle(full, res);
}

void Academy::applyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res, bool& proceed) {
    const Json& o = fault.options;
    // The request goes on to normal handling only if the delay ran its full course; a shutdown or
    // fault clearing ends it with no answer.
    if (fault.kind == "slowHead") {
        proceed = pause(std::chrono::milliseconds(o["delayMs"].get<std::uint64_t>()));
        return;
    }
    if (fault.kind == "answer") {
        t_rawAnswer = true;
        res.status = o.value("status", 200);
        if (o.contains("headers") && o["headers"].is_object()) {
            for (const auto& [name, value] : o["headers"].items()) {
                if (value.is_string()) res.set_header(name, value.get<std::string>());
            }
        }
        // A json option wins over body. With neither body nor contentType given, the answer has
        // headers and a status but no content.
        if (o.contains("json")) {
            res.set_content(o["json"].dump(), o.value("contentType", std::string("application/json; charset=utf-8")));
        } else if (o.contains("body") || o.contains("contentType")) {
            res.set_content(o.value("body", std::string()), o.value("contentType", std::string("text/plain")));
        }
        return;
    }
    // Only the error and code keys that are present are copied, so the fault can produce a bare {}
    // body.
    if (fault.kind == "error") {
        t_rawAnswer = true;
        Json body = Json::object();
        if (o.contains("error")) body["error"] = o["error"];
        if (o.contains("code")) body["code"] = o["code"];
        sendJson(res, o.value("status", 400), body);
        return;
    }
    if (fault.kind == "redirect") {
        t_rawAnswer = true;
        res.status = o.value("status", 302);
        res.set_header("Location", o.value("location", std::string("https://127.0.0.1/elsewhere")));
        return;
    }
    // For size, stallAt is total + 1, which no offset reaches, so it never stalls. For stallBody
    // with bytes 1024 and no sendBytes, the stall comes at 512, and sendBytes is capped at total.
    if (fault.kind == "size" || fault.kind == "stallBody") {
        t_rawAnswer = true;
        const auto type = o.value("contentType", std::string("application/json; charset=utf-8"));
        const std::size_t total = o.value("bytes", std::uint64_t{1024});
        const std::size_t stallAt = fault.kind == "stallBody" ? std::min<std::size_t>(o.value("sendBytes", total / 2), total)
                                                              : total + 1;
        const auto delay = std::chrono::milliseconds(o.value("delayMs", std::uint64_t{0}));
        const auto body = paddedBody(total, isJsonType(type));
        auto stalled = std::make_shared<bool>(false);
        res.status = o.value("status", 200);
        // A sized provider: the head carries the exact length and the body is never compressed.
        res.set_content_provider(total, type, [this, body, stallAt, delay, stalled](std::size_t offset, std::size_t,
                                                                                   httplib::DataSink& sink) {
            // The stalled flag keeps a repeated call at the same offset from pausing twice; an
            // interrupted pause ends the response.
            if (offset == stallAt && !*stalled) {
                *stalled = true;
                if (!pause(delay)) return false;
            }
            // Before the stall point the writes stop exactly at stallAt. For example, at offset 0
            // with stallAt 512, 512 bytes are written, and the next call at 512 pauses and then
            // sends the rest in chunks of at most kChunk.
            const std::size_t limit = offset < stallAt ? std::min(stallAt, body->size()) : body->size();
            const std::size_t n = std::min(kChunk, limit - offset);
            return sink.write(body->data() + offset, n);
        });
        return;
    }
    // Verification runs only so its result can be reported; a refused request still gets 200, and
    // code is null when the check passed.
    if (fault.kind == "echo") {
        const auto verdict = m_verifier.verify(req);
        const auto* refusal = std::get_if<Refusal>(&verdict);
        sendJson(res, 200,
                 Json{{"method", req.method},
                      {"target", req.target},
                      {"bodyDigest", base64url(sha256(req.body))},
                      {"proof", Verifier::proofText(req.method, req.target, req.body,
                                                    req.get_header_value("x-native-time"),
                                                    req.get_header_value("x-native-nonce"))},
                      {"verified", refusal == nullptr},
                      {"code", refusal ? Json(refusal->code) : Json()}});
        return;
    }
}

}  // namespace academy
