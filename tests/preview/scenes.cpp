/*
 * Builds the full scene list: each area's scenes in a fixed area order, then, for each scene named
 * by sizedSceneNames, a compact copy at 390x560 and a large-text copy at text scale 1.5, all
 * appended after the base scenes.
 */
#include "preview_scenes.h"

namespace corvalix::preview {

std::vector<Scene> allScenes() {
    std::vector<Scene> scenes;
    for (auto&& list : {workspaceScenes(), documentScenes(), staffScenes(), practiceScenes(), assignmentScenes(),
                        mediaScenes(), assessmentScenes(), courseScenes(), recordingScenes(), itemScenes()})
        for (auto& scene : list) scenes.push_back(scene);
    const QStringList sized = sizedSceneNames();
    // Only the first base entries are scanned, so the copies appended inside the loop are never
    // copied again; five names that each match one scene add ten entries.
    const std::size_t base = scenes.size();
    for (std::size_t i = 0; i < base; ++i) {
        if (!sized.contains(scenes[i].name)) continue;
        Scene compact = scenes[i];
        compact.name += QStringLiteral("-compact");
        compact.size = {390, 560};
        Scene large = scenes[i];
        large.name += QStringLiteral("-large-text");
        // The large-text copy is always 1280x800, even when the base scene is taller, as
        // course-editor is at 1280x1000.
        large.size = {1280, 800};
        large.textScale = 1.5;
        scenes.push_back(std::move(compact));
        scenes.push_back(std::move(large));
    }
    return scenes;
}

QStringList sizedSceneNames() {
    // The practice quiz, the assignment, the timed test, the course editor and a management page.
    return {QStringLiteral("practice"), QStringLiteral("assignment"), QStringLiteral("assessment-running"),
            QStringLiteral("course-editor"), QStringLiteral("staff-learners")};
}

}  // namespace corvalix::preview
