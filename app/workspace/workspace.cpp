/*
 * Keeps one WorkspaceState and changes it only through update, which applies the change, has the
 * WorkspaceView redraw from the whole state and emits rendered. User actions go through run, which
 * lets one action proceed at a time through the busy flag and turns any failure into an access
 * lock, a message and cleared content. Protected content comes in through load, which asks the
 * host for capture protection before and after the fetch and checks the answer's shape and
 * watermark identifier; a timer then keeps re-probing the same path through checkProtection within
 * a time limit. Tasks hold a generation from the screen lock's gate and compare it after their
 * suspensions, so navigation, reconnection, failures and destruction, which invalidate the gate,
 * make older tasks drop their results.
 */
#include "workspace.h"

#include "app/common/detached.h"
#include "app/common/with_timeout.h"
#include "app/kit/navigator.h"
#include "app/kit/theme.h"
#include "app/kit/watermarked_lesson.h"
#include "app/service/native_api.h"
#include "app/service/route.h"
#include "workspace_view.h"

#include <QVBoxLayout>

namespace corvalix::app {

namespace {

// Views that applyAway still clears and messages even when nothing is loaded in them.
const QStringList kContentViews{QStringLiteral("Learning"), QStringLiteral("Assessments"), QStringLiteral("Curriculum"),
                                QStringLiteral("Lesson")};

// Gives an empty string for a non-object or a missing "id". A string id is taken as its text and
// anything else as its JSON dump, so an id of 42 gives "42".
QString idOf(const Json& object) {
    if (!object.is_object()) return {};
    const auto it = object.find("id");
    if (it == object.end()) return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// Raised inside the periodic probe when its answer no longer matters; never shown.
struct NotCurrent : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// For academy "abc" and segments {"courses"} this gives
// "/api/native/academies/abc/courses?view=learner". An academy or any segment that plainSegment
// rejects gives an empty path for the whole route.
QString academyRoute(const QString& academy, const QStringList& segments) {
    if (!plainSegment(academy)) return {};
    QString path = QStringLiteral("/api/native/academies/") + academy;
    for (const QString& segment : segments) {
        if (!plainSegment(segment)) return {};
        path += QLatin1Char('/') + segment;
    }
    return path + QStringLiteral("?view=learner");
}

}  // namespace

// The lock comes first because its away hook calls applyAway and every later step reads its gate.
// The timer starts at once, but checkProtection returns immediately until something is loaded.
Workspace::Workspace(ApiFactory makeApi, Navigator* navigator, Options options, QWidget* parent)
    : QWidget(parent), m_makeApi(std::move(makeApi)), m_navigator(navigator), m_options(std::move(options)) {
    setObjectName(QStringLiteral("workspace"));
    m_lock = new ScreenLock(
        this,
        ScreenLock::Hooks{QString::fromLatin1(kPausedMessage), {}, [this](const QString& text) { applyAway(text); }},
        m_options.lifecycle);
    m_view = new WorkspaceView(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_checkTimer.setInterval(m_options.checkInterval);
    connect(&m_checkTimer, &QTimer::timeout, this, [this] { startDetached(checkProtection()); });
    m_checkTimer.start();
    render();
    // The platform notice follows the host's answer, so it is asked once at the start.
    startDetached([](QPointer<Workspace> self) -> QCoro::Task<> {
        try {
            if (self) co_await self->askProtection();
        } catch (...) {
            // No client yet (a bad origin): the first action reports it.
        }
    }(this));
}

// m_disposed and the invalidated gate make any task that resumes after this point return without
// touching state. The lifecycle object's connections to the lock are removed so lifecycle changes
// stop reaching it.
Workspace::~Workspace() {
    m_disposed = true;
    m_lock->gate().invalidate();
    m_checkTimer.stop();
    if (m_options.lifecycle) disconnect(m_options.lifecycle, nullptr, m_lock, nullptr);
}

// The client is made by the factory on first use and reused afterwards; a failing factory surfaces
// in whichever action first needs it.
NativeApi& Workspace::api() {
    if (!m_api) m_api = m_makeApi();
    return *m_api;
}

void Workspace::setLessonPanel(LessonPanel panel) {
    m_view->setLessonPanel(std::move(panel));
    render();
}

// The single path for state changes, so each change is followed by a full redraw and a rendered
// signal.
void Workspace::update(const std::function<void(WorkspaceState&)>& change) {
    change(m_state);
    render();
}

void Workspace::render() {
    m_view->render(m_state);
    emit rendered();
}

// Drops every piece of shown content and marks nothing loaded; the view, message and lock are left
// to the caller.
void Workspace::clearContent(WorkspaceState& s) {
    s.items = Json::array();
    s.resource.reset();
    s.loaded = false;
}

// False once the widget is being destroyed or the gate has moved past g.
bool Workspace::stillCurrent(ProtectedRenderGate::Generation g) const {
    return !m_disposed && m_lock->current(g);
}

// With no academy chosen the academy text is empty, and the result then depends on what
// plainSegment makes of it.
QString Workspace::academyPath(std::initializer_list<QString> segments) const {
    return academyRoute(m_state.academy ? idOf(*m_state.academy) : QString(), segments);
}

// The suffix "lessons/7" becomes {"lessons", "7"}; a doubled slash gives an empty segment, which
// goes through the same plainSegment check.
QString Workspace::academyPath(const QString& suffix) const {
    return academyRoute(m_state.academy ? idOf(*m_state.academy) : QString(), suffix.split(QLatin1Char('/')));
}

// A call made while another action is busy returns without running its action. The message and
// lock are cleared before the action starts, so any leftover lock belongs to this action.
QCoro::Task<> Workspace::run(std::function<QCoro::Task<>()> action) {
    if (m_state.busy) co_return;
    update([](WorkspaceState& s) {
        s.busy = true;
        s.message.clear();
        s.lock.reset();
    });
    QPointer<Workspace> self(this);
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // The QPointer covers the widget being deleted while the action was suspended; nothing is
    // touched then.
    if (!self || m_disposed) co_return;
    if (failure) {
        // Invalidating the gate makes in-flight loads and checks drop their results, so no content
        // outlives the failure. Only native failures show their own message; any other exception
        // shows the generic text.
        m_lock->gate().invalidate();
        const FailureInfo info = describeFailure(failure);
        update([&](WorkspaceState& s) {
            s.lock = AccessLock::fromFailure(info);
            s.message = info.native ? info.message : QString::fromLatin1(kGenericFailure);
            clearContent(s);
            s.busy = false;
        });
    } else {
        update([](WorkspaceState& s) { s.busy = false; });
    }
}

// Callers that don't await the result use this; the busy guard still applies.
void Workspace::start(std::function<QCoro::Task<>()> action) {
    startDetached(run(std::move(action)));
}

// The path and view are recorded before fetching so retryFromLock can repeat this load after a
// failure.
QCoro::Task<> Workspace::load(QString path, QString viewName) {
    const auto g = m_lock->gate().begin();
    update([&](WorkspaceState& s) {
        s.resourcePath = path;
        s.resourceView = viewName;
        clearContent(s);
        s.view = viewName;
    });
    QPointer<Workspace> self(this);
    // Protection is asked before the fetch and again after it, and the answer is stored only when
    // both times confirm; each refusal raises a native failure, which run turns into a lock.
    const bool before = co_await askProtection();
    // A superseded load stops silently, whatever protection answered.
    if (!self || !stillCurrent(g)) co_return;
    if (!before)
        raiseNativeFailure(QStringLiteral("Device capture protection is unavailable. Account and recovery remain "
                                          "available."),
                           0, QStringLiteral("protection_unavailable"));
    Json answer = co_await api().call(path);
    if (!self || !stillCurrent(g)) co_return;
    // A list answer is accepted as is; a single resource must carry a watermarkId that
    // validWatermarkId accepts.
    if (!answer.is_array() && !(answer.is_object() && validWatermarkId(answer.value("watermarkId", Json()))))
        raiseNativeFailure(QStringLiteral("The lesson access reference could not be verified."), 0,
                           QStringLiteral("watermark_unavailable"));
    const bool after = co_await askProtection();
    if (!self || !stillCurrent(g)) co_return;
    if (!after)
        raiseNativeFailure(QStringLiteral("Device capture protection could not be confirmed."), 0,
                           QStringLiteral("protection_unavailable"));
    update([&](WorkspaceState& s) {
        s.loaded = true;
        if (answer.is_array()) {
            s.items = std::move(answer);
        } else {
            s.resource = std::move(answer);
            // The lesson panel has not drawn this resource yet, so its reported revision is
            // dropped until it reports again.
            s.renderedRevision.reset();
        }
    });
}

// Invalidating first makes any load or check still in flight drop its answer instead of filling
// the new view.
void Workspace::navigate(const QString& viewName) {
    m_lock->gate().invalidate();
    update([&](WorkspaceState& s) {
        s.view = viewName;
        s.lock.reset();
        clearContent(s);
        s.message.clear();
    });
    // Only the Devices view fetches on arrival, and it does so inside run so its failures become a
    // lock.
    if (viewName == QLatin1String("Devices")) startDetached(run([this] { return fetchDevices(); }));
}

// Uses no generation, only the disposed check; a non-array answer becomes a non-native failure and
// so shows the generic message.
QCoro::Task<> Workspace::fetchDevices() {
    QPointer<Workspace> self(this);
    Json devices = co_await api().call(QStringLiteral("/api/native/devices"));
    if (!self || m_disposed) co_return;
    if (!devices.is_array()) throw std::runtime_error("device list expected");
    update([&](WorkspaceState& s) { s.items = std::move(devices); });
}

// Session, academy, content and the last resource path are cleared before signing in, so nothing
// stays on screen and retry cannot reopen the old resource.
QCoro::Task<> Workspace::reconnect() {
    m_lock->gate().invalidate();
    update([&](WorkspaceState& s) {
        s.profile.reset();
        s.academy.reset();
        clearContent(s);
        s.resourcePath.reset();
    });
    QPointer<Workspace> self(this);
    co_await api().signIn();
    if (!self || m_disposed) co_return;
    Json me = co_await api().call(QStringLiteral("/api/native/me"));
    if (!self || m_disposed) co_return;
    if (!me.is_object()) throw std::runtime_error("profile expected");
    update([&](WorkspaceState& s) {
        s.profile = std::move(me);
        s.view = QStringLiteral("Home");
    });
}

// Only a change of answer is recorded. The answer is returned even when the widget is gone, so
// callers must make their own checks.
QCoro::Task<bool> Workspace::askProtection() {
    QPointer<Workspace> self(this);
    const bool confirmed = co_await api().protect();
    if (self && !m_disposed && m_state.protection != confirmed) {
        m_state.protection = confirmed;
        // Shown content is never drawn again after a refusal: the caller's failure clears it and draws.
        if (confirmed || !m_state.loaded) render();
    }
    co_return confirmed;
}

// The cancel handle reaches the call so a timeout can abort the request. A superseded check raises
// NotCurrent, which checkProtection then drops because the generation no longer matches.
QCoro::Task<Json> Workspace::probe(ProtectedRenderGate::Generation g, std::optional<QString> path,
                                   std::shared_ptr<CallCancel> cancel) {
    QPointer<Workspace> self(this);
    if (!(co_await askProtection()))
        raiseNativeFailure(QStringLiteral("Device capture protection is unavailable."), 0,
                           QStringLiteral("protection_unavailable"));
    if (!self || !stillCurrent(g)) throw NotCurrent("Protected check is no longer current.");
    if (!path) throw std::runtime_error("No protected resource selected.");
    CallOptions get;
    get.cancel = std::move(cancel);
    auto call = api().call(*path, std::move(get));
    Json answer = co_await std::move(call);
    if (!self || !stillCurrent(g)) throw NotCurrent("Protected check is no longer current.");
    if (!(co_await askProtection()))
        raiseNativeFailure(QStringLiteral("Device capture protection is unavailable."), 0,
                           QStringLiteral("protection_unavailable"));
    co_return answer;
}

// Runs only with content loaded and no other check running. The generation, path and resource are
// copied first so later state changes can't alter what this check compares against; generation()
// reads the current one without starting a new one.
QCoro::Task<> Workspace::checkProtection() {
    if (!m_state.loaded || m_state.checking) co_return;
    m_state.checking = true;
    const auto g = m_lock->gate().generation();
    const std::optional<QString> path = m_state.resourcePath;
    const std::optional<Json> noted = m_state.resource;
    QPointer<Workspace> self(this);

    std::exception_ptr failure;
    Json answer;
    try {
        // A check given up on must not leave its request open on a stalled network.
        const auto cancel = std::make_shared<CallCancel>();
        // Built in its own statement: GCC 12 destroys lambda temporaries of a co_await expression twice.
        std::function<void()> onExpiry = [cancel] { cancel->cancel(); };
        // On expiry the cancel handle is fired, and the timeout is turned into an
        // access_check_unavailable native failure below.
        auto check = withTimeout(probe(g, path, cancel), m_options.probeLimit, std::move(onExpiry));
        answer = co_await std::move(check);
    } catch (const TimeoutError&) {
        failure = std::make_exception_ptr(
            NativeFailure(QStringLiteral("Current learning access could not be confirmed in time."), 0,
                          QStringLiteral("access_check_unavailable")));
    } catch (...) {
        failure = std::current_exception();
    }
    // A deleted widget has no state to reset.
    if (!self) co_return;
    // A superseded check drops its answer and any failure, clearing only its own checking flag.
    if (!stillCurrent(g)) {
        m_state.checking = false;
        co_return;
    }
    std::optional<Json> freshResource;
    if (!failure) {
        try {
            // A lesson must come back with the same id and revision; a noted revision "3" against
            // an answered "4" gives the 409 lesson_changed lock.
            if (noted) {
                const bool same = answer.is_object() && answer.contains("id") && noted->contains("id") &&
                                  answer["id"] == (*noted)["id"] && answer.contains("revision") &&
                                  noted->contains("revision") && answer["revision"] == (*noted)["revision"];
                if (!same)
                    raiseNativeFailure(QStringLiteral("Your trainer updated this lesson. Reopen it to continue."), 409,
                                       QStringLiteral("lesson_changed"));
                if (!validWatermarkId(answer.value("watermarkId", Json())))
                    raiseNativeFailure(QStringLiteral("The lesson access reference could not be verified."), 0,
                                       QStringLiteral("watermark_unavailable"));
                // Only completion and session fields are taken from the answer; a key missing from
                // the answer is erased from the copy, and every other field stays as first loaded.
                Json copy = *noted;
                for (const char* key : {"completed", "canComplete", "sessions"}) {
                    if (answer.contains(key))
                        copy[key] = answer[key];
                    else
                        copy.erase(key);
                }
                freshResource = std::move(copy);
            } else if (!answer.is_array()) {
                throw std::runtime_error("list expected");
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        m_lock->gate().invalidate();
        // A failure that yields no lock still gets an access_check_unavailable lock, so a failed
        // check always leaves the workspace locked with content cleared.
        auto lock = AccessLock::fromFailure(failure);
        if (!lock)
            lock = AccessLock::fromFailure(
                FailureInfo{true, QStringLiteral("Current learning access could not be confirmed."), 0,
                            QStringLiteral("access_check_unavailable")});
        update([&](WorkspaceState& s) {
            s.lock = lock;
            clearContent(s);
            s.message = QString::fromLatin1(kCheckFailedMessage);
            s.checking = false;
        });
        co_return;
    }
    // Success replaces either the resource or the list, matching what was loaded, and leaves
    // renderedRevision alone.
    update([&](WorkspaceState& s) {
        if (freshResource)
            s.resource = std::move(freshResource);
        else
            s.items = std::move(answer);
        s.checking = false;
    });
}

void Workspace::didChangeAppLifecycleState(AppLifecycleState state) {
    m_lock->lifecycleChanged(state);
}

// The lock's away hook. With nothing loaded and a view outside the content views, e.g. Devices,
// nothing changes; a content view is cleared even if nothing is loaded.
void Workspace::applyAway(const QString& text) {
    if (m_disposed) return;
    if (!m_state.loaded && !kContentViews.contains(m_state.view)) return;
    update([&](WorkspaceState& s) {
        clearContent(s);
        s.message = text;
    });
}

// With no readyToExit hook the exit goes ahead. A refusal or a hook that throws cancels the exit
// and shows the notice, using the exitNotice option, if the widget still exists.
QCoro::Task<AppExitResponse> Workspace::didRequestAppExit() {
    QPointer<Workspace> self(this);
    const auto readyToExit = m_options.readyToExit;
    bool ready = false;
    try {
        ready = readyToExit ? co_await readyToExit() : true;
    } catch (...) {
        ready = false;  // an unanswerable question never lets unsaved work go
    }
    if (ready) co_return AppExitResponse::Exit;
    if (self && !m_disposed) m_view->showNotice(QString::fromLatin1(kExitNotice), m_options.exitNotice);
    co_return AppExitResponse::Cancel;
}

// Local session state is cleared even when the server sign-out fails, and the failure is then
// raised again for the caller.
QCoro::Task<> Workspace::signOut() {
    QPointer<Workspace> self(this);
    std::exception_ptr failure;
    try {
        co_await api().signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && !m_disposed) {
        update([&](WorkspaceState& s) {
            s.profile.reset();
            s.academy.reset();
            clearContent(s);
            s.view = QStringLiteral("Home");
        });
    }
    if (failure) std::rethrow_exception(failure);
}

// Revoking the device marked current (only a boolean true counts) ends the local session and
// returns Home; any other revocation refreshes the device list.
QCoro::Task<> Workspace::revokeDevice(Json device) {
    QPointer<Workspace> self(this);
    CallOptions del;
    del.method = QStringLiteral("DELETE");
    // Built in its own statement: a braced list must not live across a suspension (GCC 12).
    const QString path = nativeRoute({QStringLiteral("devices"), idOf(device)});
    co_await api().call(path, del);
    if (!self || m_disposed) co_return;
    if (device.value("current", false) == true) {
        update([](WorkspaceState& s) {
            s.profile.reset();
            s.academy.reset();
            s.items = Json::array();
            s.view = QStringLiteral("Home");
        });
        co_return;
    }
    co_await fetchDevices();
}

// The drawer closes even when busy. Academy screens need an academy: the workspace first navigates
// Home, clearing content and invalidating the gate, then pushes the screen over it.
void Workspace::selectEntry(const QString& entry) {
    setDrawerOpen(false);
    if (m_state.busy) return;
    if (entry == QLatin1String("Certificates") || entry == QLatin1String("Academy workspace") ||
        entry == QLatin1String("Recordings")) {
        if (!m_state.academy) return;
        navigate(QStringLiteral("Home"));
        openScreen(entry);
        return;
    }
    if (entry == QLatin1String("Learning") || entry == QLatin1String("Assessments")) {
        if (m_state.academy) {
            // Learning loads the academy's courses and Assessments its assessments; without an
            // academy the empty view gets the choose-academy prompt.
            const QString path = academyPath({entry == QLatin1String("Learning") ? QStringLiteral("courses")
                                                                                 : QStringLiteral("assessments")});
            startDetached(run([this, path, entry] { return load(path, entry); }));
        } else {
            navigate(entry);
            update([](WorkspaceState& s) { s.message = QString::fromLatin1(kChooseAcademy); });
        }
        return;
    }
    navigate(entry);
}

// The account id is the id of the profile's "account" object, empty without a profile. An absent
// factory or a null screen pushes nothing.
void Workspace::openScreen(const QString& entry) {
    if (!m_navigator || !m_state.academy) return;
    const QString academyId = idOf(*m_state.academy);
    const QString accountId = m_state.profile ? idOf(m_state.profile->value("account", Json::object())) : QString();
    QWidget* screen = nullptr;
    if (entry == QLatin1String("Certificates") && m_screens.certificates)
        screen = m_screens.certificates(api(), academyId);
    if (entry == QLatin1String("Academy workspace") && m_screens.staffWorkspace)
        screen = m_screens.staffWorkspace(api(), academyId, accountId);
    if (entry == QLatin1String("Recordings") && m_screens.recordings)
        screen = m_screens.recordings(api(), academyId, accountId);
    if (screen) m_navigator->push(screen, entry);
}

// The academy is stored before the path is built because academyPath reads it from the state.
void Workspace::chooseAcademy(const Json& membership) {
    if (m_state.busy) return;
    update([&](WorkspaceState& s) { s.academy = membership; });
    const QString path = academyPath({QStringLiteral("courses")});
    startDetached(run([this, path] { return load(path, QStringLiteral("Learning")); }));
}

// Locked items are ignored. An item with "kind" is a lesson; otherwise it is a course, so course
// id "c1" opens ".../courses/c1/lessons?view=learner" and its title becomes the curriculum
// heading.
void Workspace::openItem(const Json& item) {
    if (m_state.busy || item.value("locked", false) == true) return;
    const QString id = idOf(item);
    const bool lesson = item.contains("kind");
    const QString path = lesson ? academyPath({QStringLiteral("lessons"), id})
                                : academyPath({QStringLiteral("courses"), id, QStringLiteral("lessons")});
    const QString viewName = lesson ? QStringLiteral("Lesson") : QStringLiteral("Curriculum");
    if (!lesson) {
        const auto title = item.find("title");
        const QString name =
            title != item.end() && title->is_string() ? QString::fromStdString(title->get<std::string>()) : QString();
        update([&](WorkspaceState& s) { s.courseTitle = name; });
    }
    startDetached(run([this, path, viewName] { return load(path, viewName); }));
}

// On return from the attempt the assessment list reloads only if the same academy is still chosen
// and the workspace still exists.
void Workspace::openAssessment(const QString& assessmentId) {
    if (!m_state.academy) return;
    const QString academyId = idOf(*m_state.academy);
    const QString accountId = m_state.profile ? idOf(m_state.profile->value("account", Json::object())) : QString();
    navigate(QStringLiteral("Assessments"));
    if (!m_navigator || !m_screens.assessmentAttempt) return;
    QWidget* screen = m_screens.assessmentAttempt(api(), accountId, academyId, assessmentId);
    if (!screen) return;
    QPointer<Workspace> self(this);
    m_navigator->push(screen, QStringLiteral("Assessment"), [self, academyId] {
        if (!self || !self->m_state.academy || idOf(*self->m_state.academy) != academyId) return;
        const QString path = self->academyPath({QStringLiteral("assessments")});
        Workspace* w = self.data();
        startDetached(w->run([w, path] { return w->load(path, QStringLiteral("Assessments")); }));
    });
}

// A lock that asks for reconnection signs in again; otherwise the last load is repeated with its
// path and view, and with neither the workspace returns Home.
void Workspace::retryFromLock() {
    if (!m_state.lock) return;
    if (m_state.lock->reconnect) {
        startDetached(run([this] { return reconnect(); }));
    } else if (m_state.resourcePath) {
        const QString path = *m_state.resourcePath;
        const QString viewName = m_state.resourceView;
        startDetached(run([this, path, viewName] { return load(path, viewName); }));
    } else {
        navigate(QStringLiteral("Home"));
    }
}

// Goes through run, so it respects the busy guard and a failure becomes a lock.
void Workspace::openAccountInRun() {
    startDetached(run([this] { return api().openAccount(); }));
}

// Bypasses run: no busy guard and no lock.
void Workspace::openAccountDirect() {
    startDetached(openAccountQuietly(api()));
}

WatermarkCycle* Workspace::lessonWatermarkCycle(const QString& identifier) {
    return m_view->lessonCycle(identifier, m_options.watermarkCycle);
}

void Workspace::setRenderedRevision(std::optional<QString> revision) {
    update([&](WorkspaceState& s) { s.renderedRevision = std::move(revision); });
}

// With no academy this gives Home, Learning, Assessments, Devices, Account; a "student" academy
// adds Certificates; owner, admin and instructor roles add Academy workspace and Recordings too.
QStringList Workspace::sidebarEntriesFor(const std::optional<Json>& academy) {
    QStringList entries{QStringLiteral("Home"), QStringLiteral("Learning"), QStringLiteral("Assessments")};
    if (academy) {
        entries << QStringLiteral("Certificates");
        const Json role = academy->value("role", Json());
        if (role == "owner" || role == "admin" || role == "instructor")
            entries << QStringLiteral("Academy workspace") << QStringLiteral("Recordings");
    }
    entries << QStringLiteral("Devices") << QStringLiteral("Account");
    return entries;
}

QStringList Workspace::sidebarEntries() const {
    return sidebarEntriesFor(m_state.academy);
}

// At scale 1 a width of 700 is compact; at scale 0.9 the limit is 684, so 700 is not.
bool Workspace::isCompact(int width, double scale) {
    return width < 760 * scale;
}

bool Workspace::compact() const {
    return isCompact(width(), textScale());
}

bool Workspace::drawerOpen() const {
    return m_view->drawerOpen();
}

void Workspace::setDrawerOpen(bool open) {
    m_view->setDrawerOpen(open);
}

bool Workspace::exitNoticeVisible() const {
    return m_view->noticeVisible();
}

// A redraw happens only when the compact mode differs from the view's or the window crosses the
// 480 title width, not on every resize.
void Workspace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame changes at the compact breakpoint and the title size at 480.
    const bool wideTitle = window()->width() >= 480;
    if (m_view->compact() != compact() || wideTitle != m_wideTitle) {
        m_wideTitle = wideTitle;
        render();
    }
}

}  // namespace corvalix::app
