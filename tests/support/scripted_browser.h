#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace corvalix::testing {

// Plays the person at the browser during desktop sign-in: opens the academy's sign-in page,
// picks a demo account by name or e-mail, submits the approval form as a browser would and
// follows the redirect to the application's loopback callback with a GET.
class ScriptedBrowser : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool finished = false;
        QString error;             // empty when every step worked
        QString shownDevice;       // the device name the page showed
        QUrl callbackUrl;          // where the approval redirected
        int callbackStatus = 0;    // the loopback listener's answer
        QByteArray callbackBody;
        bool ok() const { return finished && error.isEmpty() && callbackStatus == 200; }
    };

    explicit ScriptedBrowser(QList<QSslCertificate> trusted, QString account = QStringLiteral("Lena Ortiz"),
                             QObject* parent = nullptr);

    void setAccount(const QString& nameOrEmail) { m_account = nameOrEmail; }
    // Starts on the URL the application asked to launch; finished() tells when it is done.
    void open(const QUrl& url);
    // open() and wait, serving the event loop meanwhile.
    Result run(const QUrl& url, int timeoutMs = 30000);
    const Result& result() const { return m_result; }

signals:
    void finished();

private:
    void pageLoaded(const QUrl& pageUrl, int status, const QByteArray& html);
    void approvalAnswered(const QUrl& pageUrl, int status, const QByteArray& location);
    void done(const QString& error = {});

    QList<QSslCertificate> m_trusted;
    QString m_account;
    Result m_result;
};

}  // namespace corvalix::testing
