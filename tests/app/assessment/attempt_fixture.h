#pragma once

// Timed tests against the real dev academy, signed in as Lena Ortiz through FakeHost, with a
// recovery folder of the test's own.
#include "app/kit/app_lifecycle.h"
#include "app/learner/assessment_attempt.h"
#include "app/learner/assessment_focus.h"
#include "app/recovery/attempt_draft_store.h"
#include "app/service/native_api.h"
#include "await_task.h"
#include "signed_in_academy.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace corvalix::testing {

inline constexpr int kSettle = 60000;  // an upper bound only; every wait ends when its condition holds

// Demo tests of the academy's data.
inline constexpr auto kStatistics = "0b6f7c1e-3a52-4d8e-9f14-6a2c1d7e5b90";  // Lena's attempt in progress
inline constexpr auto kSampling = "5d1e8a47-92c3-4b6f-8e0d-3f7a9c2b1e64";    // 30-second presence rule
inline constexpr auto kIntervals = "7e2b9d14-5c60-4a3f-8b71-2d4e6f8a0c35";   // focus rule, 0 seconds
inline constexpr auto kWarmup = "3f8a6c21-9d4b-4e57-a0c2-8b1d5e7f9a46";      // two minutes
inline constexpr auto kCheckIn = "a1d7e3b5-6c2f-4b89-9e04-5f3a7c1d8b62";     // no questions
inline constexpr auto kLenaAttempt = "e4c8a2f6-1b3d-4e5a-9c7b-0d2f4a6c8e13";
inline constexpr auto kBreakDrill = "c6e1f0a4-8b27-4d93-a5e2-1f7b3c9d0e58";     // pause allowed, focus rule 0 s
inline constexpr auto kBreakSampling = "d94b7a30-2e6c-4f18-b7d5-6a0c8e2f4b71";  // pause allowed, 30-second rule

class AttemptFixture {
public:
    using Page = app::AssessmentAttemptPage;

    AttemptFixture() { reset(); }

    SignedInAcademy& signedIn() { return m_signedIn; }
    DevAcademy& academy() { return m_signedIn.academy(); }
    FakeHost& host() { return m_signedIn.host(); }
    NativeApi& api() { return m_signedIn.api(); }
    QString directory() const { return m_dir->path(); }

    // Fresh demo data and recovery folder, the app in the foreground, protection confirmed.
    void reset() {
        m_dir = std::make_unique<QTemporaryDir>();
        post("/_academy/assessments/reset");
        academy().clearFaults();
        academy().clearRequests();
        host().setProtect(FakeHost::Protect::Confirmed);
        host().setSealFails(false);
        app::AppLifecycle::instance()->setState(AppLifecycleState::Resumed);
    }

    std::shared_ptr<app::ScreenWork> work() { return app::ScreenWork::create(api().messenger(), m_dir->path()); }

    std::unique_ptr<Page> open(const QString& assessmentId, app::AssessmentAttemptOptions options = {}) {
        if (!options.work) options.work = work();
        options.revalidateInterval = std::chrono::hours(1);  // tests run each revalidation themselves
        // A limit only a hang reaches, unless the test chose its own: a loaded machine answers slowly.
        if (options.requestLimit == app::AssessmentAttemptOptions{}.requestLimit) options.requestLimit = std::chrono::seconds(60);
        auto page = std::make_unique<Page>(api(), QStringLiteral("lena-ortiz"), QString::fromLatin1(SignedInAcademy::kAcademy),
                                           assessmentId, std::move(options));
        page->resize(900, 1000);
        page->show();
        return page;
    }

    static bool settled(const Page& page) { return !page.busy(); }

    QJsonObject post(const QByteArray& target, const QJsonObject& body = {}) {
        const auto r = academy().send("POST", target, QJsonDocument(body).toJson(), {{"Content-Type", "application/json"}});
        if (r.status != 200) throw std::runtime_error("academy control failed: " + target.toStdString());
        return r.json();
    }
    QJsonObject inspect(const QString& attemptId) {
        const auto r = academy().send("GET", "/_academy/attempts/" + attemptId.toUtf8());
        if (r.status != 200) throw std::runtime_error("inspection failed");
        return r.json();
    }
    QString currentAttempt(const char* assessmentId) {
        const auto r = academy().send("GET", QByteArray("/_academy/assessments/") + assessmentId + "/current/lena-ortiz");
        return r.json().value("id").toString();
    }
    // Requests of the academy's log whose target contains `part`.
    int requestsTo(const QString& method, const QString& part) {
        int n = 0;
        for (const auto& [m, target] : m_signedIn.academy().requests())
            if (m == method.toUtf8() && QString::fromUtf8(target).contains(part)) ++n;
        return n;
    }
    QStringList reports(const QString& attemptId) {
        QStringList list;
        for (const auto& v : inspect(attemptId).value("reports").toArray()) list << v.toString();
        return list;
    }

    std::optional<Json> storedDraft(const QString& scope) {
        app::AttemptDraftStore store(api().messenger(), m_dir->path());
        return awaitTask(store.read(scope));
    }
    std::optional<Json> storedFocus(const QString& scope) {
        app::AttemptDraftStore store(api().messenger(), m_dir->path());
        return awaitTask(store.readFocus(scope));
    }
    void writeDraft(const QString& scope, const Json& record) {
        app::AttemptDraftStore store(api().messenger(), m_dir->path());
        awaitTask(store.write(scope, record));
    }
    QString scopeOf(const QString& attemptId) {
        return app::AttemptDraftStore::scope(m_signedIn.api().origin().toString(), QStringLiteral("lena-ortiz"),
                                             QString::fromLatin1(SignedInAcademy::kAcademy), attemptId);
    }
    // Name, size and modification time of every file in the recovery folder.
    QStringList snapshot() const {
        QStringList files;
        QDirIterator it(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            files << info.fileName() + QLatin1Char(' ') + QString::number(info.size()) + QLatin1Char(' ') +
                         QString::number(info.lastModified().toMSecsSinceEpoch());
        }
        files.sort();
        return files;
    }

private:
    SignedInAcademy m_signedIn;
    std::unique_ptr<QTemporaryDir> m_dir;
};

inline QPushButton* buttonOf(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

inline QStringList visibleTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

}  // namespace corvalix::testing
