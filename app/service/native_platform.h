#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace corvalix {

// Host kinds the application knows; "linux" is this build's.
QStringList nativeHostKinds();
// `kind` when it is a known host kind; otherwise throws std::logic_error
// "This device platform is not supported yet.".
QString nativeHost(const QString& kind);
QString currentNativeHost();
// The device name sent to the service at sign-in.
QString nativeDeviceName(const QString& kind);

// The sign-in page address, query parameters in the service's order, values form-encoded.
// `last` is ("port", decimal) on desktop hosts and ("callback", "ios") on iOS.
QString signInAddress(const QString& originText, const QString& kind, const QString& key, const QString& id,
                      const QString& state, const QString& challenge, const QString& lastName,
                      const QString& lastValue);
// application/x-www-form-urlencoded for one value: unreserved characters kept, space as "+".
QString formEncoded(const QString& value);

// Whether `callback` is exactly corvalix-native://auth/callback?id=<id>&state=<state> (in any order).
bool validIOSCallback(const QString& callback, const QString& id, const QString& state);

// The short-lived HTTP listener that receives the browser's return during desktop sign-in: bound to
// 127.0.0.1 on a system-chosen port; everything it opened is closed when it is destroyed.
class LoopbackListener : public QObject {
    Q_OBJECT
public:
    LoopbackListener(QString id, QString state, QObject* parent = nullptr);
    ~LoopbackListener() override;

    // Throws std::runtime_error when no port can be bound.
    void listen();
    quint16 port() const;
    QHostAddress address() const;
    bool completed() const { return m_completed; }
    void close();

signals:
    // Emitted once, on the first accepted callback.
    void accepted();

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void answer(QTcpSocket* socket, bool accepted);
    bool acceptable(const QByteArray& head) const;

    QString m_id;
    QString m_state;
    std::unique_ptr<QTcpServer> m_server;
    bool m_completed = false;
};

}  // namespace corvalix
