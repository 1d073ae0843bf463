#pragma once

#include "app/service/native_api.h"
#include "app_harness.h"
#include "await_task.h"
#include "dev_academy.h"

#include <QString>
#include <QUrl>
#include <memory>

namespace corvalix::testing {

// The dev academy with Lena Ortiz signed in through FakeHost: what screen tests against the real
// service start from.
class SignedInAcademy {
public:
    static constexpr const char* kAcademy = "harbor-academy";

    SignedInAcademy() : m_harness(m_academy), m_api(m_harness.makeApi()) { awaitTask(m_api->signIn()); }

    DevAcademy& academy() { return m_academy; }
    AppHarness& harness() { return m_harness; }
    FakeHost& host() { return m_harness.host(); }
    NativeApi& api() { return *m_api; }

    static QString lessonPath(const QString& lessonId, const QString& suffix = {}) {
        return QStringLiteral("/api/native/academies/") + QLatin1String(kAcademy) + QStringLiteral("/lessons/") +
               lessonId + suffix + QStringLiteral("?view=learner");
    }
    Json lesson(const QString& lessonId) { return awaitTask(m_api->call(lessonPath(lessonId))); }
    // The document route the lesson panel builds for this revision.
    static QString documentPath(const QString& lessonId, const QString& revision) {
        return lessonPath(lessonId, QStringLiteral("/document")) + QStringLiteral("&revision=") +
               QString::fromLatin1(QUrl::toPercentEncoding(revision, "!*'()"));
    }

private:
    DevAcademy m_academy;
    AppHarness m_harness;
    std::unique_ptr<NativeApi> m_api;
};

}  // namespace corvalix::testing
