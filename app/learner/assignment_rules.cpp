/*
 * Checks and shapes assignment data: it maps file names to the four accepted MIME types, clips and
 * checks response text against kResponseLimit and kResponseMinimum, checks the shape of recovery
 * records, and builds file routes from an assignment route. filesPath and filePath splice the path
 * that assignmentRoute builds, so they need its "/assignment?" marker. File hashes are SHA-256,
 * recorded as hex or as unpadded base64url.
 */
#include "assignment_rules.h"

#include "app/service/route.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <stdexcept>

namespace corvalix::app::assignment {

std::optional<QString> mimeFor(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // With no dot the whole name is treated as the extension, so a file named just "pdf" maps to
    // application/pdf.
    const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
    if (extension == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (extension == QLatin1String("png")) return QStringLiteral("image/png");
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
    return std::nullopt;
}

QString limitedResponse(const QString& text) {
    if (text.size() <= kResponseLimit) return text;
    qsizetype end = kResponseLimit;
    // Steps back one unit when the cut would split a surrogate pair, so the result can be one unit
    // shorter than the limit.
    if (text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end);
}

// Counts UTF-16 units after trimming whitespace at both ends.
bool longEnough(const QString& text) { return text.trimmed().size() >= kResponseMinimum; }

bool validRecord(const Json& record) {
    if (!record.is_object()) return false;
    const auto answers = record.find("answers");
    if (answers == record.end() || !answers->is_object()) return false;
    const auto response = answers->find("response");
    if (response == answers->end() || !response->is_string()) return false;
    // The string is decoded from UTF-8 and counted in UTF-16 units, the same measure
    // limitedResponse uses.
    if (QString::fromStdString(response->get<std::string>()).size() > kResponseLimit) return false;
    // selectedFiles and pendingFile may be absent or null; their shape is checked only when they
    // are present, and ids are not checked with validFileId here.
    if (const auto selected = answers->find("selectedFiles"); selected != answers->end() && !selected->is_null()) {
        if (!selected->is_array()) return false;
        for (const auto& id : *selected)
            if (!id.is_string()) return false;
    }
    if (const auto pending = answers->find("pendingFile"); pending != answers->end() && !pending->is_null()) {
        if (!pending->is_object()) return false;
        for (const char* key : {"path", "name", "hash"}) {
            const auto value = pending->find(key);
            if (value == pending->end() || !value->is_string()) return false;
        }
    }
    return true;
}

bool validFileId(const QString& id) {
    // Lowercase hex only, so an id with uppercase letters is rejected.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(id).hasMatch();
}

QString assignmentRoute(const QString& academyId, const QString& lessonId) {
    return nativeRoute({QStringLiteral("academies"), academyId, QStringLiteral("lessons"), lessonId,
                        QStringLiteral("assignment")}) +
           QStringLiteral("?view=learner");
}

namespace {

QString replaceRoute(const QString& assignmentPath, const QString& replacement) {
    const QString marker = QStringLiteral("/assignment?");
    const qsizetype at = assignmentPath.indexOf(marker);
    if (at < 0) throw std::invalid_argument("not an assignment route");
    // Only the first marker is replaced, and the query survives:
    // ".../lessons/L/assignment?view=learner" becomes
    // ".../lessons/L/assignment-files?view=learner".
    return assignmentPath.left(at) + replacement + assignmentPath.mid(at + marker.size());
}

}  // namespace

QString filesPath(const QString& assignmentPath) {
    return replaceRoute(assignmentPath, QStringLiteral("/assignment-files?"));
}

QString filePath(const QString& assignmentPath, const QString& fileId) {
    if (!validFileId(fileId)) throw std::invalid_argument("invalid file id");
    return replaceRoute(assignmentPath, QStringLiteral("/assignment-files/") + pathSegment(fileId) + QLatin1Char('?'));
}

QString fileHash(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool sameFileHash(const QByteArray& bytes, const QString& recorded) {
    const QByteArray sum = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // A 64-character record is compared with the lowercase hex digest, case-sensitively; any other
    // length is compared with the 43-character unpadded base64url form.
    if (recorded.size() == 64) return recorded == QString::fromLatin1(sum.toHex());
    return recorded ==
           QString::fromLatin1(sum.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace corvalix::app::assignment
