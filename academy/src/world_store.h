#pragma once

#include "json.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace academy {

// The academy's world on disk: one JSON file in the state folder holding every area's changeable
// records. Each area registers how it saves and restores its part; commit() writes all parts to a
// temporary file, syncs it, renames it over the old one and syncs the folder, so a change that was
// answered survives a crash and a torn write never replaces the last good world.
class WorldStore {
public:
    struct Part {
        std::function<Json()> save;
        std::function<void(const Json&)> load;
    };

    // An empty folder keeps the world in memory only.
    explicit WorldStore(std::filesystem::path folder = {});

    bool enabled() const { return !m_folder.empty(); }
    std::filesystem::path file() const { return m_folder / "world.json"; }

    void add(std::string name, Part part);
    // Forgets the saved world, so the demo data stands again.
    void reset();
    // Restores every registered part found in the saved world; nothing when none was saved. Throws
    // std::runtime_error for an unreadable file.
    void restore();
    // Durably writes the world as the parts hold it now; throws std::runtime_error on failure.
    void commit();

private:
    std::filesystem::path m_folder;
    std::vector<std::pair<std::string, Part>> m_parts;
};

}  // namespace academy
