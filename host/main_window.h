#pragma once

#include "embedding/engine.h"
#include "native_security.h"
#include "security_config.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace corvalix::host {

// The one window: runs the App inside it, owns the security service, and turns every close into an
// exit request that the App may refuse.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kInitialSize{1280, 800};
    static constexpr QSize kMinimumSize{390, 560};
    static constexpr const char* kDevelopmentStripText =
        "Development build: screen capture is not blocked on this device.";

    // `entry` starts an App linked into the caller instead of loading the App library.
    explicit MainWindow(SecurityConfig config, AppEntry entry = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    Engine* engine() const { return m_engine.get(); }
    NativeSecurity* nativeSecurity() const { return m_nativeSecurity.get(); }
    // The development build's permanent strip above the App; null in every other build.
    QLabel* developmentStrip() const { return m_strip; }

    // Asks the App; closes the window and quits when it answers exit.
    void requestExit();

signals:
    void exitApproved();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void installRoot(QWidget* root);
    void updateLifecycle();

    void setContent(QWidget* content);

    QVBoxLayout* m_frame = nullptr;
    QLabel* m_strip = nullptr;
    QPointer<QWidget> m_content;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<NativeSecurity> m_nativeSecurity;
    bool m_exitPending = false;
    bool m_exitApproved = false;
};

}  // namespace corvalix::host
