#pragma once

#include <qcoro/qcorotask.h>

namespace corvalix::app {

// Starts fire-and-forget work. The work must handle its own failures; one that escapes anyway is a
// bug, which debug builds (and so the tests) stop on instead of losing it silently. Logs nothing.
void startDetached(QCoro::Task<> task);

}  // namespace corvalix::app
