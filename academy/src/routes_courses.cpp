// The course editor's pages and writes: the catalogue, courses, sections and lessons with revisions,
// creation once per request id, arranging, visibility and the lesson preview.
#include "course_model.h"
#include "crypto.h"
#include "server.h"
#include "staff_model.h"

#include <algorithm>
#include <string>

namespace academy {

namespace {

// All four limits count UTF-16 units through utf16Length, and titles are measured before trimming.
constexpr std::size_t kCourseTitleLimit = 120;
constexpr std::size_t kLessonTitleLimit = 160;
constexpr std::size_t kDescriptionLimit = 1500;
constexpr std::size_t kBodyLimit = 50000;

// Revisions travel as strings such as "rev-3" and are compared as Json with the client's echo, so
// a numeric revision in a body never matches.
std::string rev(int n) {
    return "rev-" + std::to_string(n);
}
std::string structure(int n) {
    return "structure-" + std::to_string(n);
}

// Lengths as the client counts them: UTF-16 units.
std::size_t utf16Length(const std::string& text) {
    // Continuation bytes (10xxxxxx) are skipped and each lead byte counts once, except 0xF0 and
    // above (four-byte sequences), which count 2 as a surrogate pair: "é" (two bytes) gives 1, a
    // four-byte emoji gives 2.
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

std::string trimmed(const std::string& text) {
    // Only space, tab, CR and LF are trimmed; an all-whitespace string becomes empty.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string bodyText(const Json& body, const char* key) {
    const auto it = body.find(key);
    // An absent or null field reads as an empty string, so optional fields need no check; any
    // other non-string value is a 400.
    if (it == body.end() || it->is_null()) return {};
    if (!it->is_string()) throw HttpError{400, "The request could not be read.", "invalid_request"};
    return it->get<std::string>();
}

void requireEditable(const AuthoredCourse& c) {
    if (!c.editable) throw HttpError{403, "This course cannot be edited here.", "not_editable"};
}

void checkTitle(const std::string& title, bool course) {
    // The minimum applies to the trimmed title (2 for courses, 1 for sections and lessons) and the
    // maximum to the raw one; "  A " passes as a lesson title but fails as a course title, and
    // both failures share one message.
    const std::size_t length = utf16Length(trimmed(title));
    if (length < (course ? 2u : 1u) || utf16Length(title) > (course ? kCourseTitleLimit : kLessonTitleLimit))
        throw HttpError{400, "Enter a title before saving.", "invalid_title"};
}

void checkText(const std::string& text, std::size_t limit) {
    if (utf16Length(text) > limit) throw HttpError{400, "This text is too long.", "text_too_long"};
}

// Marked noreturn so callers inside withCourse lambdas need no return after it.
[[noreturn]] void stale() {
    throw HttpError{409, "A newer version exists. Reopen and compare your draft before saving.", "stale_revision"};
}

bool manager(const std::string& role) {
    return role == "owner" || role == "admin";
}

// Lessons live in one flat vector tagged by sectionId, so a section's order is their order in that
// vector; the move route relies on this.
std::vector<const AuthoredLesson*> lessonsOf(const AuthoredCourse& c, const std::string& sectionId) {
    std::vector<const AuthoredLesson*> out;
    for (const auto& l : c.lessons)
        if (l.sectionId == sectionId) out.push_back(&l);
    return out;
}

Json coursePage(const AuthoredCourse& c, const std::string& role) {
    Json sections = Json::array();
    Json items = Json::array();
    // canMoveUp and canMoveDown mirror the move route's edge checks: first or last section, and
    // first or last lesson within its own section; all are false when the course is not editable.
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
        const auto& s = c.sections[i];
        sections.push_back({{"id", s.id},
                            {"title", s.title},
                            {"canMoveUp", c.editable && i > 0},
                            {"canMoveDown", c.editable && i + 1 < c.sections.size()}});
        const auto lessons = lessonsOf(c, s.id);
        for (std::size_t j = 0; j < lessons.size(); ++j)
            items.push_back({{"id", lessons[j]->id},
                             {"title", lessons[j]->title},
                             {"section", s.title},
                             {"kind", lessons[j]->kind},
                             {"canMoveUp", c.editable && j > 0},
                             {"canMoveDown", c.editable && j + 1 < lessons.size()}});
    }
    // "revision" guards text and visibility edits, while "structureRevision" guards only the move
    // route.
    return page({{"kind", "course"},
                 {"id", c.id},
                 {"title", c.title},
                 {"description", c.description},
                 {"revision", rev(c.revision)},
                 {"editable", c.editable},
                 {"richTextEditable", false},
                 {"notice", c.notice},
                 {"visibilityEditable", c.editable && manager(role)},
                 {"status", c.status},
                 {"structureRevision", structure(c.structureRevision)},
                 {"sections", sections},
                 {"items", items}});
}

const AuthoredLesson& lessonIn(const AuthoredCourse& c, const std::string& lessonId) {
    for (const auto& l : c.lessons)
        if (l.id == lessonId) return l;
    // The non-const overload reuses this lookup, so an unknown lesson throws this 404 on both
    // paths.
    throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
}

AuthoredLesson& lessonIn(AuthoredCourse& c, const std::string& lessonId) {
    // The const_cast is sound because the course passed here is itself non-const.
    return const_cast<AuthoredLesson&>(lessonIn(static_cast<const AuthoredCourse&>(c), lessonId));
}

Json lessonPage(const AuthoredCourse& c, const AuthoredLesson& l, const std::string& role) {
    std::string notice = c.notice;
    // Audio and video lessons add their recording status to the course notice, on a new line only
    // when that notice is non-empty.
    if (l.kind == "audio" || l.kind == "video") {
        if (!notice.empty()) notice += "\n";
        notice += l.mediaReady ? "An academy recording is published for this lesson."
                               : "No academy recording is published for this lesson yet.";
    }
    return page({{"kind", "lesson"},
                 {"id", l.id},
                 {"courseId", c.id},
                 {"title", l.title},
                 {"body", l.body},
                 {"lessonKind", l.kind},
                 {"revision", rev(l.revision)},
                 {"editable", c.editable},
                 {"richTextEditable", c.editable},
                 {"notice", notice},
                 {"draft", l.draft},
                 {"courseStatus", c.status},
                 {"courseRevision", rev(c.revision)},
                 {"policyVersion", c.policyVersion},
                 {"visibilityEditable", c.editable && manager(role)},
                 {"documentUploadAvailable", c.editable && l.kind == "document"},
                 {"mediaUploadAvailable", c.editable && (l.kind == "audio" || l.kind == "video")},
                 {"mediaVersion", l.mediaVersion}});
}

// "**bold**" inside a line as text nodes with the bold mark.
Json inlineNodes(const std::string& line) {
    Json nodes = Json::array();
    std::size_t at = 0;
    bool bold = false;
    // Each "**" flips the bold flag: "a **b** c" gives "a ", then bold "b", then " c"; empty parts
    // are dropped, and an unmatched "**" leaves the rest bold.
    while (at <= line.size()) {
        const std::size_t next = line.find("**", at);
        const std::string part = line.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (!part.empty()) {
            Json node = {{"type", "text"}, {"text", part}};
            if (bold) node["marks"] = Json::array({{{"type", "bold"}}});
            nodes.push_back(node);
        }
        if (next == std::string::npos) break;
        bold = !bold;
        at = next + 2;
    }
    return nodes;
}

// The editor's light markup as a lesson document: "## " headings, "- " bullet lists, paragraphs.
Json previewDocument(const std::string& text) {
    Json content = Json::array();
    Json list;
    auto flushList = [&] {
        if (!list.is_null()) content.push_back(list);
        list = Json();
    };
    std::size_t start = 0;
    // The <= bound processes a last line without a trailing newline; find's npos is clamped to the
    // size, and start then becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Runs of "- " lines go into one bulletList, which is flushed when any other line or the
        // end arrives: "- a\n- b\n\nx" gives a two-item list and then a paragraph "x".
        if (line.rfind("- ", 0) == 0) {
            if (list.is_null()) list = {{"type", "bulletList"}, {"content", Json::array()}};
            list["content"].push_back(
                {{"type", "listItem"},
                 {"content", Json::array({{{"type", "paragraph"}, {"content", inlineNodes(line.substr(2))}}})}});
        } else {
            flushList();
            // "## " makes a level-2 heading; blank lines only close a list and never produce an
            // empty paragraph, and "-x" without the space stays a paragraph.
            if (line.rfind("## ", 0) == 0) {
                content.push_back(
                    {{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", inlineNodes(line.substr(3))}});
            } else if (!trimmed(line).empty()) {
                content.push_back({{"type", "paragraph"}, {"content", inlineNodes(line)}});
            }
        }
        start = end + 1;
    }
    flushList();
    return {{"type", "doc"}, {"content", content}};
}

Json previewAnswer(const Json& body) {
    const std::string text = bodyText(body, "text");
    // Previews share the lesson body limit, even for course descriptions.
    checkText(text, kBodyLimit);
    return page({{"document", previewDocument(text)}});
}

std::string requestIdOf(const Json& body) {
    const std::string id = bodyText(body, "requestId");
    // An absent or non-UUID requestId is a 400 before any model call; a valid one is handed to the
    // model's create call together with the new item's fields.
    if (!isUuid(id)) throw HttpError{400, "The request could not be read.", "invalid_request"};
    return id;
}

}  // namespace

Json authoredDocument(const std::string& text) { return previewDocument(text); }

void addCourseRoutes(Academy& academy) {
    Router& r = academy.router();
    State& state = academy.state();
    CourseModel* model = &academy.courses();
    // The id pattern accepts lowercase hex and dashes; captures run academy, course, then section
    // or lesson.
    const std::string root = "/api/native/academies/([^/]+)/staff/courses";
    const std::string id = "([0-9a-f-]+)";

    r.add("GET", root, Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        // The offset is read before listing, and listPage slices the whole catalogue with it.
        const int offset = offsetOf(ex);
        Json all = Json::array();
        for (const auto& c : model->courses(ex.params[0]))
            all.push_back({{"id", c.id}, {"title", c.title}, {"status", c.status}});
        sendJson(ex.res, 200, listPage(all, offset, {{"kind", "catalogue"}}));
    });

    r.add("GET", root + "/new", Access::Signed, [&state](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        sendJson(ex.res, 200,
                 page({{"kind", "course"},
                       {"creation", "course"},
                       {"title", ""},
                       {"description", ""},
                       {"revision", "new"},
                       {"editable", true},
                       {"richTextEditable", false},
                       {"notice", "New courses start as drafts with one section."}}));
    });

    r.add("POST", root + "/new", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        const std::string requestId = requestIdOf(body);
        const std::string title = bodyText(body, "title");
        const std::string text = bodyText(body, "text");
        // Everything is validated before createCourse; the title is stored trimmed and the
        // description as sent.
        checkTitle(title, true);
        checkText(text, kDescriptionLimit);
        sendJson(ex.res, 200, Json{{"open", model->createCourse(ex.params[0], requestId, trimmed(title), text)}});
    });

    r.add("GET", root + "/" + id, Access::Signed, [&state, model](Exchange& ex) {
        const std::string role = requireStaff(state, ex, ex.params[0]);
        sendJson(ex.res, 200,
                 model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) { return coursePage(c, role); }));
    });

    r.add("POST", root + "/" + id, Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        const std::string title = bodyText(body, "title");
        const std::string text = bodyText(body, "text");
        model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            requireEditable(c);
            // The revision is compared before the title and text checks, so a stale draft gets 409
            // even if also invalid; all throws come before any field changes, leaving the course
            // as it was.
            if (body.value("revision", Json()) != rev(c.revision)) stale();
            checkTitle(title, true);
            checkText(text, kDescriptionLimit);
            c.title = trimmed(title);
            c.description = text;
            // Bumping the revision makes every other open editor's token stale.
            ++c.revision;
        });
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("GET", root + "/" + id + "/new-section", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        sendJson(ex.res, 200, model->withCourse(ex.params[0], ex.params[1], [](AuthoredCourse& c) {
            return page({{"kind", "section"},
                         {"creation", "section"},
                         {"courseId", c.id},
                         {"title", ""},
                         {"revision", "new"},  // stable, so a resent creation needs no comparison
                         {"editable", c.editable},
                         {"richTextEditable", false},
                         {"notice", "The section is added after " + c.title + "'s last section."}});
        }));
    });

    r.add("POST", root + "/" + id + "/new-section", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        const std::string requestId = requestIdOf(body);
        const std::string title = bodyText(body, "title");
        // This withCourse call runs only requireEditable, so a read-only course answers 403 before
        // any title error.
        model->withCourse(ex.params[0], ex.params[1], [](AuthoredCourse& c) { requireEditable(c); });
        checkTitle(title, false);
        sendJson(ex.res, 200,
                 Json{{"open", model->createSection(ex.params[0], ex.params[1], requestId, trimmed(title))}});
    });

    r.add("GET", root + "/" + id + "/sections/" + id + "/new-lesson", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        sendJson(ex.res, 200, model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            const auto s = std::find_if(c.sections.begin(), c.sections.end(),
                                        [&](const AuthoredSection& x) { return x.id == ex.params[2]; });
            if (s == c.sections.end()) throw HttpError{404, "This section is not available.", "section_not_found"};
            return page({{"kind", "lesson"},
                         {"creation", "lesson"},
                         {"courseId", c.id},
                         {"title", ""},
                         {"body", ""},
                         {"revision", "new"},  // stable, so a resent creation needs no comparison
                         {"editable", c.editable},
                         {"richTextEditable", c.editable},
                         {"mediaEnabled", c.mediaEnabled},
                         {"notice", "New lessons start as drafts in " + s->title + "."}});
        }));
    });

    r.add("POST", root + "/" + id + "/sections/" + id + "/new-lesson", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        const std::string requestId = requestIdOf(body);
        const std::string title = bodyText(body, "title");
        const std::string text = bodyText(body, "text");
        const std::string kind = bodyText(body, "kind");
        const bool media = model->withCourse(ex.params[0], ex.params[1], [](AuthoredCourse& c) {
            requireEditable(c);
            return c.mediaEnabled;
        });
        // Text, assignment and document lessons are always allowed, audio and video only when the
        // course has media enabled; an absent kind reads as "" and is rejected.
        const bool known = kind == "text" || kind == "assignment" || kind == "document" ||
                           (media && (kind == "audio" || kind == "video"));
        if (!known) throw HttpError{400, "This lesson type is not available in this course.", "invalid_kind"};
        checkTitle(title, false);
        checkText(text, kBodyLimit);
        sendJson(ex.res, 200,
                 Json{{"open", model->createLesson(ex.params[0], ex.params[1], ex.params[2], requestId, trimmed(title),
                                                   text, kind)}});
    });

    r.add("GET", root + "/" + id + "/lessons/" + id, Access::Signed, [&state, model](Exchange& ex) {
        const std::string role = requireStaff(state, ex, ex.params[0]);
        sendJson(ex.res, 200, model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            return lessonPage(c, lessonIn(c, ex.params[2]), role);
        }));
    });

    r.add("POST", root + "/" + id + "/lessons/" + id, Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        const std::string title = bodyText(body, "title");
        const std::string text = bodyText(body, "text");
        model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            requireEditable(c);
            AuthoredLesson& l = lessonIn(c, ex.params[2]);
            // Lessons carry their own revision, so editing one lesson does not make the course
            // page or other lessons stale.
            if (body.value("revision", Json()) != rev(l.revision)) stale();
            checkTitle(title, false);
            checkText(text, kBodyLimit);
            l.title = trimmed(title);
            l.body = text;
            ++l.revision;
        });
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("POST", root + "/" + id + "/move", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        const Json body = jsonObjectBody(ex.req);
        const std::string moved = bodyText(body, "id");
        const std::string direction = bodyText(body, "direction");
        if (direction != "up" && direction != "down")
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        const bool up = direction == "up";
        model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            requireEditable(c);
            // Moves check and bump only structureRevision, so a reorder does not invalidate an
            // open text draft.
            if (body.value("revision", Json()) != structure(c.structureRevision))
                throw HttpError{409, "The curriculum changed. Reopen to see the current order.", "stale_structure"};
            const auto edge = [] { return HttpError{409, "This item cannot move further.", "cannot_move"}; };
            // Sections are searched first, so the body's id is treated as a lesson only when no
            // section has it.
            const auto s = std::find_if(c.sections.begin(), c.sections.end(),
                                        [&](const AuthoredSection& x) { return x.id == moved; });
            if (s != c.sections.end()) {
                if (up ? s == c.sections.begin() : s + 1 == c.sections.end()) throw edge();
                std::iter_swap(s, up ? s - 1 : s + 1);
            } else {
                const auto l = std::find_if(c.lessons.begin(), c.lessons.end(),
                                            [&](const AuthoredLesson& x) { return x.id == moved; });
                if (l == c.lessons.end()) throw HttpError{404, "This lesson is not available.", "lesson_not_found"};
                // The neighbour in the same section.
                auto other = c.lessons.end();
                if (up) {
                    // Moving up keeps the last same-section lesson before it, moving down stops at
                    // the first one after it; with [A1, B1, A2] (sections A and B), moving A2 up
                    // swaps it with A1 to give [A2, B1, A1].
                    for (auto it = c.lessons.begin(); it != l; ++it)
                        if (it->sectionId == l->sectionId) other = it;
                } else {
                    for (auto it = l + 1; it != c.lessons.end() && other == c.lessons.end(); ++it)
                        if (it->sectionId == l->sectionId) other = it;
                }
                if (other == c.lessons.end()) throw edge();
                std::iter_swap(l, other);
            }
            // Reached only after a successful swap; an edge or a missing item throws first and
            // leaves the revision unchanged.
            ++c.structureRevision;
        });
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("POST", root + "/" + id + "/visibility", Access::Signed, [&state, model](Exchange& ex) {
        // requireManager takes the role returned by requireStaff, so only staff whose role passes
        // it may change visibility.
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        const std::string status = bodyText(body, "status");
        if (status != "draft" && status != "published")
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            requireEditable(c);
            if (body.value("revision", Json()) != rev(c.revision)) stale();
            c.status = status;
            // Publishing bumps the course revision, so open course editors and lesson visibility
            // forms must reopen.
            ++c.revision;
        });
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("POST", root + "/" + id + "/lessons/" + id + "/visibility", Access::Signed, [&state, model](Exchange& ex) {
        requireManager(requireStaff(state, ex, ex.params[0]));
        const Json body = jsonObjectBody(ex.req);
        // "draft" must be present and a real boolean; strings such as "true" are rejected.
        const auto draft = body.find("draft");
        if (draft == body.end() || !draft->is_boolean())
            throw HttpError{400, "The request could not be read.", "invalid_request"};
        model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
            requireEditable(c);
            AuthoredLesson& l = lessonIn(c, ex.params[2]);
            // Three tokens must all match: the lesson revision, the course revision and the
            // policyVersion; the first two are "rev-" strings, and the last is compared as a plain
            // number.
            if (body.value("revision", Json()) != rev(l.revision) ||
                body.value("courseRevision", Json()) != rev(c.revision))
                stale();
            if (body.value("policyVersion", Json()) != Json(c.policyVersion))
                throw HttpError{409, "The course's access policy changed. Reopen before changing visibility.",
                                "stale_policy"};
            l.draft = draft->get<bool>();
            ++l.revision;
        });
        sendJson(ex.res, 200, Json{{"ok", true}});
    });

    r.add("POST", root + "/" + id + "/preview", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        // The empty lambda does nothing, so this call only looks the course up; editability is not
        // required for a preview.
        model->withCourse(ex.params[0], ex.params[1], [](AuthoredCourse&) {});
        sendJson(ex.res, 200, previewAnswer(jsonObjectBody(ex.req)));
    });

    r.add("POST", root + "/" + id + "/lessons/" + id + "/preview", Access::Signed, [&state, model](Exchange& ex) {
        requireStaff(state, ex, ex.params[0]);
        // An unknown lesson answers 404 before the body is read.
        model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) { lessonIn(c, ex.params[2]); });
        sendJson(ex.res, 200, previewAnswer(jsonObjectBody(ex.req)));
    });

    if (academy.faultsEnabled()) {
        // Moves a version under an open editor: {"bump": "revision" | "structureRevision" |
        // "policyVersion" | "editable", "lesson": id (for a lesson's revision)}.
        r.add("POST", "/_academy/courses/([^/]+)/([^/]+)", Access::Public, [model](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            const std::string bump = body.value("bump", std::string());
            // A body with "lesson" is always treated as a lesson bump: the lookup runs first, so
            // an unknown lesson answers 404 before an unsupported bump answers 400.
            model->withCourse(ex.params[0], ex.params[1], [&](AuthoredCourse& c) {
                if (body.contains("lesson")) {
                    AuthoredLesson& l = lessonIn(c, body.value("lesson", std::string()));
                    if (bump != "revision") throw HttpError{400, "Unknown change.", "invalid_request"};
                    ++l.revision;
                } else if (bump == "revision") {
                    ++c.revision;
                } else if (bump == "structureRevision") {
                    ++c.structureRevision;
                } else if (bump == "policyVersion") {
                    ++c.policyVersion;
                } else if (bump == "editable") {
                    // "editable" toggles rather than sets, so sending it twice restores the
                    // course.
                    c.editable = !c.editable;
                } else {
                    throw HttpError{400, "Unknown change.", "invalid_request"};
                }
            });
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
