#pragma once

#include "json.h"

#include <functional>
#include <string>

namespace academy {

class Academy;

// A lesson's file as one reader may fetch it: the lesson's current revision and its "file" object
// ({"name", "mime"}; null when the lesson has none).
struct LessonFile {
    std::string revision;
    Json file;
};
// Throws HttpError when the reader may not open the lesson.
using LessonFileLookup =
    std::function<LessonFile(const std::string& academyId, const std::string& lessonId, const std::string& accountId)>;

// GET /api/native/academies/<academy>/lessons/<lesson>/document?view=learner: the lesson's PDF or PNG
// from data/documents, with "x-native-watermark" (a fresh reference) and "x-native-revision". With
// fault control on, also POST /_academy/documents/<lesson>/fault {"revision", "watermark",
// "contentType", "times"} to misstate those headers or the media type on the next answers.
void addDocumentRoutes(Academy& academy, LessonFileLookup lookup);

}  // namespace academy
