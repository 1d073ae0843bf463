#include "preview_scenes.h"

namespace corvalix::preview {

std::vector<Scene> allScenes() {
    std::vector<Scene> scenes;
    for (auto&& list : {workspaceScenes(), documentScenes(), staffScenes(), practiceScenes(), assignmentScenes(),
                        mediaScenes(), assessmentScenes(), courseScenes(), recordingScenes(), itemScenes()})
        for (auto& scene : list) scenes.push_back(scene);
    return scenes;
}

}  // namespace corvalix::preview
