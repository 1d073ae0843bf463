#pragma once

#include "embedding/json.h"

#include <QString>
#include <optional>

namespace corvalix::app::assignment {

// One count for the response limit everywhere (the editor, the recovery check and the submit rule):
// UTF-16 code units, which is what QString::size and the text field's cursor positions count.
inline constexpr qsizetype kResponseLimit = 10000;
inline constexpr qsizetype kResponseMinimum = 10;
inline constexpr qint64 kFileLimit = 3145728;

// The upload type for a file name, by the text after its last "." lower-cased (a name without "."
// is taken whole); absent for anything but PDF, PNG, JPEG and WebP.
std::optional<QString> mimeFor(const QString& fileName);

// `text` cut to the response limit without splitting a surrogate pair.
QString limitedResponse(const QString& text);

// Whether the trimmed text is long enough to submit.
bool longEnough(const QString& text);

// Whether a recovery record's "answers" has the shape this screen writes: "response" a string within
// the limit, "selectedFiles" absent, null or strings only, "pendingFile" absent, null or an object
// whose "path", "name" and "hash" are strings.
bool validRecord(const Json& record);

// The "hash" of a chosen file: the lower-case hexadecimal SHA-256 of its bytes.
QString fileHash(const QByteArray& bytes);
// Whether the bytes are those a record's "hash" was taken from. Records written before the hash was
// hexadecimal hold the unpadded base64url form; both are read.
bool sameFileHash(const QByteArray& bytes, const QString& recorded);

// A draft file id is a plain lower-case UUID; nothing else may go into a file route (the DELETE above
// all), so a crafted id can never leave it.
bool validFileId(const QString& id);

// The assignment route's file routes: the first "/assignment?" becomes "/assignment-files?" (the list)
// or "/assignment-files/<id>?" (one file). Throws std::invalid_argument for an id that is not a plain
// lower-case UUID.
QString filesPath(const QString& assignmentPath);
QString filePath(const QString& assignmentPath, const QString& fileId);

// The assignment route of a lesson; throws std::invalid_argument unless both ids are plain segments.
QString assignmentRoute(const QString& academyId, const QString& lessonId);

}  // namespace corvalix::app::assignment
