#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

namespace corvalix::testing {

// A TCP port that accepts connections and never answers: counts whether anything reached it, and
// stands in for a service that never completes the TLS hand-shake.
class SilentServer {
public:
    SilentServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (m_server.hasPendingConnections()) {
                m_sockets.emplace_back(m_server.nextPendingConnection());
                ++connections;
            }
        });
        if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), 0)) qFatal("no loopback port");
    }
    QUrl origin() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort())); }
    int connections = 0;

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

struct RawAnswer {
    bool connected = false;
    QByteArray bytes;
    int status() const {
        const QList<QByteArray> line = bytes.left(bytes.indexOf("\r\n")).split(' ');
        return line.size() >= 2 ? line[1].toInt() : 0;
    }
    QByteArray body() const { return bytes.mid(bytes.indexOf("\r\n\r\n") + 4); }
    bool hasHeader(const QByteArray& line) const { return bytes.left(bytes.indexOf("\r\n\r\n")).contains(line); }
};

// Sends `request` to 127.0.0.1:port and collects the answer until the server closes, serving the
// event loop meanwhile (the listener under test runs on this thread).
inline RawAnswer rawExchange(quint16 port, const QByteArray& request, int timeoutMs = 5000) {
    RawAnswer answer;
    QTcpSocket socket;
    bool refused = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer.bytes += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        answer.connected = true;
        socket.write(request);
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::ConnectionRefusedError) refused = true;
    });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    (void)QTest::qWaitFor(
        [&] { return refused || (answer.connected && socket.state() == QAbstractSocket::UnconnectedState); },
        timeoutMs);
    answer.bytes += socket.readAll();
    return answer;
}

// The loopback port named in a sign-in address.
inline quint16 portOf(const QString& address) {
    return static_cast<quint16>(QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("port")).toUInt());
}

inline QByteArray callbackRequest(const QByteArray& method, const QByteArray& target) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

}  // namespace corvalix::testing
