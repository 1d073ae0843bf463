#pragma once

#include "embedding/json.h"

#include <QString>
#include <optional>

namespace corvalix::app::staff {

// "/api/native/academies/<academy>/staff"; throws std::invalid_argument for an unsafe academy id.
QString staffRoot(const QString& academyId);

// An id the service gave that goes into a route as one segment (the shared route helper's check).
bool plainSegment(const QString& id);
// The segment, or std::invalid_argument.
QString segment(const QString& id);
// For building page paths from service ids: the id when it is a plain segment, else "..", which
// every page path check refuses. An id holding "/" or "?" then fails to open instead of opening a
// page other than the one its button names.
QString idSegment(const QString& id);

// A relative page path the service gave (a section id, a list path with its query). Refused when it
// starts with "/", or holds "..", "//", "#", whitespace, control or non-ASCII characters, an empty
// segment, or any character the client's URL handling would re-encode: the signed route must be
// exactly the route sent, else the service answers 401 and the session ends.
bool safePagePath(const QString& path);
// The route of a page: root for "", else root + "/" + path; std::invalid_argument when unsafe.
QString pageRoute(const QString& academyId, const QString& path);

QString withoutQuery(const QString& path);

// List paging, step 50. Previous is offered when "offset" > 0 and never asks below 0; next when
// "hasMore" is true. `stem` ends with "offset=" ("reviews?offset=").
struct Paging {
    std::optional<QString> previous;
    std::optional<QString> next;
};
inline constexpr qint64 kPageStep = 50;
Paging pagingFor(const QString& stem, const Json& page);

}  // namespace corvalix::app::staff
