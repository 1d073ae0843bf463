// The Corvalix program itself in an X server (Xvfb), against the dev academy and a private software
// TPM: sign in through the scripted browser as Lena Ortiz, choose Harbor Academy, open Learning and
// a lesson. Pointer input goes through the X server (xdotool); what the window shows is read back
// through the accessible names the test program reports. The development build reaches the lesson
// under its strip; the release build stops at the device-protection lock.
#include "support/dev_academy.h"
#include "support/scripted_browser.h"
#include "support/swtpm_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace corvalix::testing;

namespace {

const QString kStrip = QStringLiteral("Development build: screen capture is not blocked on this device.");
const QString kLinuxNotice = QStringLiteral("Protected learning is currently unavailable on Linux.");

// The running program and its inspection lines.
class Window {
public:
    explicit Window(QProcess& process) : m_process(process) {}

    // One request, one answer line (empty when the program is gone or silent).
    QByteArray request(const QString& line) {
        if (m_process.state() != QProcess::Running) return {};
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        for (;;) {
            const qsizetype end = m_pending.indexOf('\n');
            if (end >= 0) {
                const QByteArray answer = m_pending.left(end);
                m_pending.remove(0, end + 1);
                if (answer.startsWith("e2e ")) return answer;
                continue;
            }
            // A sanitizer build on a loaded machine may take long to answer; only a hang takes this.
            if (!m_process.waitForReadyRead(120000)) return {};
            m_pending += m_process.readAllStandardOutput();
        }
    }

    // Where the element is on screen, if it is shown and enabled.
    std::optional<QPoint> locate(const QString& text, bool exact = true) {
        const QList<QByteArray> parts =
            request((exact ? QStringLiteral("find ") : QStringLiteral("contains ")) + text).split(' ');
        if (parts.size() == 4 && parts[1] == "found") return QPoint(parts[2].toInt(), parts[3].toInt());
        return std::nullopt;
    }
    bool shows(const QString& text, bool exact = true) { return locate(text, exact).has_value(); }

    // What the window shows now, for failure messages.
    QByteArray names() { return request(QStringLiteral("names")); }

    // Keeps a picture of the window beside the other screenshots, for people to look at.
    bool keepPicture(const QString& name) {
        const QString dir = qEnvironmentVariable("CORVALIX_BINARY_DIR") + QStringLiteral("/screenshots");
        return QDir().mkpath(dir) && request(QStringLiteral("shot %1/%2.png").arg(dir, name)) == "e2e saved";
    }

    // A left click at the element's centre, through the X server.
    bool click(const QString& text) {
        const auto at = locate(text);
        if (!at) return false;
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at->x()),
                                  QString::number(at->y()), QStringLiteral("click"), QStringLiteral("1")}) == 0;
    }

private:
    QProcess& m_process;
    QByteArray m_pending;
};

}  // namespace

class HostLearning : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server: run under xvfb-run");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "needs xdotool");
    }

    void signInChooseAcademyOpenLesson_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("development");
        QTest::newRow("development build") << QStringLiteral(E2E_HOST_DEVELOPMENT) << true;
        QTest::newRow("release build") << QStringLiteral(E2E_HOST_RELEASE) << false;
    }
    void signInChooseAcademyOpenLesson() {
        QFETCH(QString, program);
        QFETCH(bool, development);
        SwtpmProcess tpm;
        DevAcademy academy;
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QFile ca(home.filePath(QStringLiteral("ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly) && ca.write(academy.caPem()) == academy.caPem().size());
        ca.close();
        // The desktop's browser: the program opens addresses with xdg-open, which here only notes them.
        const QString bin = home.filePath(QStringLiteral("bin"));
        const QString launched = home.filePath(QStringLiteral("launched"));
        QVERIFY(QDir().mkpath(bin));
        QFile opener(bin + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$E2E_LAUNCHED\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("E2E_LAUNCHED"), launched);
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {QStringLiteral("--origin"), academy.origin().toString(), QStringLiteral("--ca"),
                                ca.fileName(), QStringLiteral("--tcti"), QString::fromStdString(tpm.tcti())});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        auto stop = qScopeGuard([&process] {
            process.terminate();
            if (!process.waitForFinished(20000)) process.kill();
            process.waitForFinished(5000);
        });
        Window window(process);

        // Signed out; the strip only in the development build, the notice only where protection is refused.
        QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("Sign in securely")), window.names().constData(), 60000);
        QCOMPARE(window.shows(kStrip), development);
        QTRY_COMPARE_WITH_TIMEOUT(window.shows(kLinuxNotice, false), !development, corvalix::testing::kTryLimit);

        QVERIFY(window.click(QStringLiteral("Sign in securely")));
        QUrl signIn;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile file(launched);
                if (!file.open(QIODevice::ReadOnly)) return false;
                signIn = QUrl(QString::fromUtf8(file.readLine().trimmed()));
                return signIn.isValid();
            }(),
            60000);
        QCOMPARE(signIn.path(), QStringLiteral("/auth/desktop"));
        ScriptedBrowser browser(academy.caCertificates(), QStringLiteral("Lena Ortiz"));
        const ScriptedBrowser::Result approved = browser.run(signIn, 60000);
        QVERIFY2(approved.ok(), qPrintable(approved.error));
        QCOMPARE(approved.shownDevice, QStringLiteral("Corvalix Linux"));

        QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("Welcome back, Lena Ortiz.")), window.names().constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("Harbor Academy of Data Science")), window.names().constData(), corvalix::testing::kTryLimit);
        QVERIFY(window.click(QStringLiteral("Harbor Academy of Data Science")));

        if (!development) {
            QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("Protected learning is paused")), window.names().constData(), 60000);
            QVERIFY(window.keepPicture(QStringLiteral("e2e-release-learning-locked")));
            QVERIFY(!window.shows(QStringLiteral("Statistics Foundations")));
            QVERIFY(!window.shows(kStrip));
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("Statistics Foundations")), window.names().constData(), 60000);
        QVERIFY(window.click(QStringLiteral("Statistics Foundations")));
        QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("What data can tell us")), window.names().constData(), 60000);
        QVERIFY(window.click(QStringLiteral("What data can tell us")));
        QTRY_VERIFY2_WITH_TIMEOUT(window.shows(QStringLiteral("A data set is a table of observations."), false), window.names().constData(), 60000);
        QVERIFY(window.shows(kStrip));
        QVERIFY(window.keepPicture(QStringLiteral("e2e-development-lesson")));
        QVERIFY(!window.shows(QStringLiteral("Protected learning is paused")));
        QVERIFY(!window.shows(kLinuxNotice, false));
    }
};

QTEST_GUILESS_MAIN(HostLearning)
#include "test_host_learning.moc"
