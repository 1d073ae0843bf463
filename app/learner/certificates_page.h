#pragma once

#include "app/kit/navigator.h"
#include "app/kit/screen_lock.h"
#include "embedding/json.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTransform>
#include <QWidget>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvalix {
class NativeApi;
}

namespace corvalix::app {

class CertificateCanvas;
class StatusMessage;
class WatermarkedLesson;

struct CertificatesPageOptions {
    std::chrono::milliseconds fetchLimit{3000};
    std::chrono::milliseconds claimLimit{3000};
    std::chrono::milliseconds refreshInterval{5000};
    std::chrono::milliseconds watermarkCycle{7000};
};

// The learner's certificates at one academy: the list with claimable sources, one certificate drawn
// under a watermark with zoom and pan, claiming, and the public verification page.
class CertificatesPage : public QWidget, public NavigatorScreen {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Certificates";
    // Name no platform: this build runs on hosts whose protection is not a Windows feature.
    static constexpr const char* kProtectionUnconfirmed = "Device capture protection could not be confirmed.";
    static constexpr const char* kProtectionUnavailable = "Device capture protection is unavailable.";
    static constexpr const char* kUnverified = "Certificate access could not be verified.";
    static constexpr const char* kGeneric = "Certificate access could not be confirmed. Your achievements remain saved.";
    static constexpr const char* kChecking = "Checking your completed learning\u2026";
    static constexpr const char* kAway =
        "Certificates are hidden while you are away. Reopen to confirm current validity.";
    static constexpr const char* kRules =
        "Certificates are issued only after your academy\u2019s completion and review rules are met.";
    static constexpr const char* kNoneYet = "No certificates issued yet. Complete a certificate-enabled course or "
                                            "assessment, then check eligibility below.";
    static constexpr const char* kVerifyHint =
        "Use the public verification page to check this credential\u2019s current validity.";

    using Options = CertificatesPageOptions;

    struct State {
        std::optional<Json> data;
        std::optional<QString> certificateId;
        QString message;
        bool busy = false;
        bool refreshing = false;
        QTransform zoom;
    };

    // `api` must outlive the page. Starts opening the list at once.
    CertificatesPage(NativeApi& api, QString academyId, QWidget* parent = nullptr, Options options = {});
    ~CertificatesPage() override;

    const State& state() const { return m_state; }
    // The page endpoint for a certificate id (or the list); absent when the id is not a plain segment.
    std::optional<QString> pagePath(const std::optional<QString>& certificateId) const;
    std::optional<QString> claimPath(const Json& source) const;

    // The steps, also driven by tests.
    QCoro::Task<> open(std::optional<QString> certificateId = std::nullopt);
    QCoro::Task<> showAll();
    QCoro::Task<> claim(Json source);
    QCoro::Task<> refresh();
    QCoro::Task<> verify();
    void lock(const QString& text);
    void lifecycleChanged(AppLifecycleState state) { m_lock.lifecycleChanged(state); }
    void zoomIn();
    void zoomOut();
    void fitCertificate();

    // "kind · date", the date being the part of "issuedAt" before the first "T".
    static QString subtitle(const Json& certificate);
    // The certificate view's height for an available width.
    static int viewHeight(int width);

    // Widgets, for tests.
    CertificateCanvas* canvas() const { return m_canvas; }
    WatermarkedLesson* watermarked() const { return m_watermarked; }
    QPushButton* button(const QString& text) const;
    QStringList texts() const;

signals:
    // After every state change has been drawn.
    void rendered();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<Json> fetch(std::optional<QString> certificateId);
    void showData(Json data);
    void setZoom(const QTransform& zoom);
    void render();
    void buildList();
    void buildCertificate();
    void clearBody();
    void fitView();
    bool showsCertificate() const { return m_state.data && m_state.certificateId; }

    NativeApi& m_api;
    QString m_academyId;
    Options m_options;
    ScreenLock m_lock;
    State m_state;
    QTimer m_refreshTimer;

    QWidget* m_column = nullptr;
    StatusMessage* m_messageLabel = nullptr;
    QWidget* m_lockedBox = nullptr;
    QPushButton* m_reopen = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    // What the body shows now, so an unchanged certificate is not built again.
    enum class Shown { Nothing, List, Certificate } m_shown = Shown::Nothing;
    Json m_shownContent;
    WatermarkedLesson* m_watermarked = nullptr;
    CertificateCanvas* m_canvas = nullptr;
    QList<QPushButton*> m_busyButtons;  // disabled while busy
};

}  // namespace corvalix::app
