#pragma once

#include "json.h"

#include <string>

namespace academy {

// The management pages' world of one academy: generated rows are added once at load, so the pages
// and the item editor's forms see the same data.
void expandStaffWorld(Json& world);

// The entry of world[listKey] whose "id" is id, or HttpError 404 with text.
Json& worldEntry(Json& world, const char* listKey, const std::string& id, const char* text);
// The same in any array; nullptr when absent.
Json* entryById(Json& list, const std::string& id);

// The assessment's display values, read from its settings.
std::string assessmentTitle(const Json& assessment);

}  // namespace academy
