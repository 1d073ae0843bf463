// Lesson documents: protected PDF and PNG files served as raw bytes.
#include "routes_documents.h"

#include "crypto.h"
#include "server.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace academy {

namespace {

// Misstated headers for the next answers of one lesson's document.
struct DocumentFault {
    // A header left empty falls back to its real value, so a fault may misstate the revision, the
    // watermark, the media type or any mix of them.
    std::optional<std::string> revision, watermark, contentType;
    int remaining = 1;  // 0: until replaced
};

class DocumentFaults {
public:
    void set(const std::string& lessonId, DocumentFault fault) {
        std::lock_guard lock(m_mutex);
        m_faults[lessonId] = std::move(fault);
    }
    // The copy is taken before the count drops. For example, with a count of 2, the first take
    // returns the fault and leaves 1, the second returns it and erases the entry, and the third
    // answers nullopt. A count of 0 never drops, so that fault answers every take.
    std::optional<DocumentFault> take(const std::string& lessonId) {
        std::lock_guard lock(m_mutex);
        const auto it = m_faults.find(lessonId);
        if (it == m_faults.end()) return std::nullopt;
        DocumentFault fault = it->second;
        if (it->second.remaining > 0 && --it->second.remaining == 0) m_faults.erase(it);
        return fault;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, DocumentFault> m_faults;
};

// Absent and null keys both mean "not set". Any other non-string value is a 400.
std::optional<std::string> optionalText(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw HttpError{400, "The request could not be read.", "invalid_request"};
    return it->get<std::string>();
}

// Reads the whole file as raw bytes. A file that cannot be opened gives the same 404 as an unknown
// document.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HttpError{404, "This document is not available.", "document_not_found"};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void addDocumentRoutes(Academy& academy, LessonFileLookup lookup) {
    Router& r = academy.router();
    const std::filesystem::path folder = academy.dataDir() / "documents";
    // A single table is shared by both handlers. It is created even when fault control is off;
    // then only the GET reads it, and it stays empty.
    auto faults = std::make_shared<DocumentFaults>();

    r.add("GET", "/api/native/academies/([^/]+)/lessons/([^/]+)/document", Access::Signed,
          [lookup, folder, faults](Exchange& ex) {
              // Only view=learner is served. Anything else is a 400 before the lesson is looked
              // up.
              if (!ex.req.has_param("view") || ex.req.get_param_value("view") != "learner")
                  throw HttpError{400, "The request could not be read.", "invalid_request"};
              // params[0] is the academy and params[1] is the lesson. The lookup throws when this
              // reader may not open the lesson.
              const LessonFile lesson = lookup(ex.params[0], ex.params[1], ex.who().accountId);
              if (!lesson.file.is_object())
                  throw HttpError{404, "This lesson has no document.", "document_not_found"};
              const std::string name = lesson.file.value("name", std::string());
              const std::string mime = lesson.file.value("mime", std::string());
              // Only plain names inside the documents folder.
              if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
                  throw HttpError{404, "This document is not available.", "document_not_found"};
              std::string bytes = readFile(folder / name);
              // The fault is taken only after the file has been read, so a request that fails
              // earlier does not use up a count. Faults are keyed by lesson id alone.
              const auto fault = faults->take(ex.params[1]);
              ex.res.status = 200;
              // Each header falls back on its own. Without a misstated watermark, every answer
              // carries a fresh random reference.
              ex.res.set_header("x-native-watermark", fault && fault->watermark ? *fault->watermark : randomUuid());
              ex.res.set_header("x-native-revision", fault && fault->revision ? *fault->revision : lesson.revision);
              ex.res.set_header("Cache-Control", "no-store");
              ex.res.set_content(std::move(bytes), fault && fault->contentType ? *fault->contentType : mime);
          });

    if (academy.faultsEnabled()) {
        // params[0] is the lesson id that take() later matches. The route is public, so no signed
        // account is needed.
        r.add("POST", "/_academy/documents/([^/]+)/fault", Access::Public, [faults](Exchange& ex) {
            const Json body = jsonObjectBody(ex.req);
            DocumentFault fault{optionalText(body, "revision"), optionalText(body, "watermark"),
                                optionalText(body, "contentType"), body.value("times", 1)};
            if (fault.remaining < 0) throw HttpError{400, "The request could not be read.", "invalid_request"};
            faults->set(ex.params[0], std::move(fault));
            sendJson(ex.res, 200, Json{{"ok", true}});
        });
    }
}

}  // namespace academy
