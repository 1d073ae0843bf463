#pragma once

#include <QLoggingCategory>
#include <QtGlobal>

// The one diagnostics category; off unless a developer enables "corvalix.diagnostics" through
// QT_LOGGING_RULES. It never carries secrets, payloads or tokens.
Q_DECL_EXPORT const QLoggingCategory& corvalixDiagnostics();
