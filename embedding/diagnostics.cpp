/*
 * Defines the diagnostics category; only critical messages show unless logging rules enable more.
 */
#include "diagnostics.h"

Q_LOGGING_CATEGORY(corvalixDiagnostics, "corvalix.diagnostics", QtCriticalMsg)
