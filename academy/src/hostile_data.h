#pragma once

#include <filesystem>

namespace academy {

// Writes a copy of the demo data in `source` to `target` in which every text the client shows carries
// trouble: markup, "&" shortcut markers, right-to-left overrides, zero-width and control characters,
// texts of 10,000 characters, and extra values nested deep. Identifiers, kinds, dates, file names on
// disk and TeX are left as they are, so the academy behaves as with the demo data. Throws on failure.
void writeHostileData(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace academy
