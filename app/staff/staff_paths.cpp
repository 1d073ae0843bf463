/*
 * Builds and checks the routes of staff pages under one academy. Ids become single path segments
 * through the shared route helper. A relative page path from the service is accepted only when
 * every segment is plain and any query is one the URL layer sends byte for byte. pageRoute joins a
 * checked path onto staffRoot and throws on a path that fails the check. pagingFor turns a list
 * page's "offset" and "hasMore" into previous and next paths under a caller's stem.
 */
#include "staff_paths.h"

#include "app/service/route.h"
#include "staff_json.h"

#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace corvalix::app::staff {

namespace {

bool unreserved(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
           u == '_' || u == '~';
}

bool hexDigit(QChar c) {
    const ushort u = c.unicode();
    // Only upper-case hex letters count, so a lower-case escape such as "%2f" fails safeQuery.
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F');
}

// A query the URL layer keeps byte for byte: unreserved characters, "=", "&", and upper-case
// percent escapes of anything but an unreserved character (those it would decode).
bool safeQuery(const QString& query) {
    for (qsizetype i = 0; i < query.size(); ++i) {
        const QChar c = query.at(i);
        if (unreserved(c) || c == QLatin1Char('=') || c == QLatin1Char('&')) continue;
        // A "%" needs two hex digits inside the string: in "a%4", i is 1, i + 2 equals the size 3,
        // and the query is refused.
        if (c != QLatin1Char('%') || i + 2 >= query.size() || !hexDigit(query.at(i + 1)) ||
            !hexDigit(query.at(i + 2)))
            return false;
        bool ok = false;
        const int code = query.mid(i + 1, 2).toInt(&ok, 16);
        // An escape of an unreserved ASCII character, such as "%41" for "A", is refused because
        // the layer would decode it and the sent route would differ.
        if (!ok || (code < 0x80 && unreserved(QChar(code)))) return false;
        // Skips the two digits just checked; the loop's ++i then moves past the escape.
        i += 2;
    }
    return true;
}

}  // namespace

bool plainSegment(const QString& id) { return corvalix::plainSegment(id); }

QString segment(const QString& id) { return corvalix::pathSegment(id); }

QString idSegment(const QString& id) { return plainSegment(id) ? id : QStringLiteral(".."); }

QString staffRoot(const QString& academyId) {
    return QStringLiteral("/api/native/academies/") + segment(academyId) + QStringLiteral("/staff");
}

bool safePagePath(const QString& path) {
    // The empty path is the staff root itself, which pageRoute returns with no trailing "/".
    if (path.isEmpty()) return true;
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("..")) ||
        path.contains(QLatin1String("//")) || path.contains(QLatin1Char('#')))
        return false;
    for (const QChar c : path) {
        const ushort u = c.unicode();
        // Only 0x21 to 0x7E pass, so a space (0x20) and DEL (0x7F) are refused as well.
        if (u < 0x21 || u >= 0x7F) return false;  // control, whitespace and non-ASCII
    }
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    const QString pathPart = question < 0 ? path : path.left(question);
    const QString query = question < 0 ? QString() : path.mid(question + 1);
    // A path such as "?offset=0", with nothing before the query, is refused.
    if (pathPart.isEmpty()) return false;
    // split keeps empty parts, so the empty part after a trailing "/" also goes through
    // plainSegment.
    for (const QString& part : pathPart.split(QLatin1Char('/')))
        if (!plainSegment(part)) return false;
    // Only the first "?" splits the path; a later "?" lands in the query, where safeQuery refuses
    // it.
    return question < 0 || safeQuery(query);
}

QString pageRoute(const QString& academyId, const QString& path) {
    if (!safePagePath(path)) throw std::invalid_argument("unsafe page path");
    const QString root = staffRoot(academyId);
    return path.isEmpty() ? root : root + QLatin1Char('/') + path;
}

QString withoutQuery(const QString& path) {
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    return question < 0 ? path : path.left(question);
}

Paging pagingFor(const QString& stem, const Json& page) {
    Paging paging;
    // A missing or negative offset counts as 0, which offers no previous page.
    const qint64 offset = std::max<qint64>(0, integerOf(page, "offset").value_or(0));
    // With step 50, offset 30 gives previous stem + "0" and offset 120 gives stem + "70".
    if (offset > 0) paging.previous = stem + QString::number(std::max<qint64>(0, offset - kPageStep));
    // Offset 120 with "hasMore" true gives next stem + "170".
    if (isTrue(page, "hasMore")) paging.next = stem + QString::number(offset + kPageStep);
    return paging;
}

}  // namespace corvalix::app::staff
