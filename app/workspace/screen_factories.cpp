#include "screen_factories.h"

namespace corvalix::app {

ScreenFactories screenFactories() {
    ScreenFactories f;
    // One line per area: f.workspace.<slot> = ...; f.lessonPanel.<slot> = ...;
    return f;
}

}  // namespace corvalix::app
