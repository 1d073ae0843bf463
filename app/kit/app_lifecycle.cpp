#include "app_lifecycle.h"

namespace corvalix::app {

AppLifecycle* AppLifecycle::instance() {
    static AppLifecycle lifecycle;
    return &lifecycle;
}

void AppLifecycle::setState(AppLifecycleState state) {
    m_state = state;
    // Every notification is delivered, even a repeat: a repeated "away" must still lock.
    emit stateChanged(state);
}

}  // namespace corvalix::app
