// The Corvalix program for end-to-end tests: the host's own start-up (application, delegate, main
// window, security service on the TPM it is given), with the App linked in and pointed at a test
// academy, plus a line protocol on stdin/stdout through which the test finds what the window shows.
// Built only with the tests; the shipped program has none of this.
//
//   corvalix-e2e-{development,release} --origin https://127.0.0.1:PORT --ca FILE --tcti TCTI
//
// Requests (one a line):  find TEXT       an enabled element named exactly TEXT, shown on screen
//                         contains TEXT   an enabled element whose name contains TEXT
//                         shot FILE       the main window's picture, as PNG
//                         names           every name shown (for failure messages)
// Answers:                "e2e found X Y" (the centre of its visible part, screen coordinates),
//                         "e2e saved" or "e2e none".
#include "app/corvalix_app.h"
#include "app/service/native_api.h"
#include "host/host_main.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <string_view>
#include <unistd.h>

using namespace corvalix;

namespace {

QUrl g_origin;
QByteArray g_caPem;

class Inspector : public QObject {
public:
    explicit Inspector(QObject* parent) : QObject(parent), m_input(STDIN_FILENO, QSocketNotifier::Read, this) {
        connect(&m_input, &QSocketNotifier::activated, this, &Inspector::readable);
    }

private:
    void readable() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            m_input.setEnabled(false);  // the test has gone; the window stays until it is closed
            return;
        }
        m_buffer.append(chunk, n);
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            answer(line);
        }
    }

    void answer(const QString& line) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString verb = line.left(space);
        const QString text = space < 0 ? QString() : line.mid(space + 1);
        if (verb == QLatin1String("names")) {
            QStringList names;
            for (QWidget* widget : QApplication::allWidgets()) {
                if (!widget->isVisible() || widget->visibleRegion().isEmpty()) continue;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
                if (accessible && !accessible->state().invisible && !accessible->text(QAccessible::Name).isEmpty())
                    names << accessible->text(QAccessible::Name).replace(QLatin1Char('\n'), QLatin1Char(' '));
            }
            reply(QStringLiteral("e2e names ") + names.join(QStringLiteral(" | ")));
            return;
        }
        if ((verb != QLatin1String("find") && verb != QLatin1String("contains") && verb != QLatin1String("shot")) ||
            text.isEmpty()) {
            reply("e2e none");
            return;
        }
        if (verb == QLatin1String("shot")) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->inherits("QMainWindow") && top->grab().save(text, "PNG")) {
                    reply("e2e saved");
                    return;
                }
            reply("e2e none");
            return;
        }
        const bool exact = verb == QLatin1String("find");
        for (QWidget* widget : QApplication::allWidgets()) {
            if (!widget->isVisible() || !widget->window()->isVisible()) continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            if (!accessible || accessible->state().invisible || accessible->state().disabled) continue;
            const QString name = accessible->text(QAccessible::Name);
            if (exact ? name != text : !name.contains(text)) continue;
            const QRect shown = widget->visibleRegion().boundingRect();
            if (shown.isEmpty()) continue;
            const QPoint centre = widget->mapToGlobal(shown.center());
            reply(QStringLiteral("e2e found %1 %2").arg(centre.x()).arg(centre.y()));
            return;
        }
        reply("e2e none");
    }

    static void reply(const QString& text) {
        std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    }

    QSocketNotifier m_input;
    QByteArray m_buffer;
};

// The App library's entry, with the service client pointed at the test academy.
void testEntry(Engine* engine) {
    new Inspector(engine);
    app::main(engine, [](BinaryMessenger* messenger) {
        NativeApiOptions options;
        options.trustedCaPem = g_caPem;
        return std::make_unique<NativeApi>(messenger, g_origin, options);
    });
}

QString argument(int argc, char** argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    g_origin = QUrl(argument(argc, argv, "--origin"));
    QFile ca(argument(argc, argv, "--ca"));
    const QString tcti = argument(argc, argv, "--tcti");
    if (!g_origin.isValid() || tcti.isEmpty() || !ca.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: %s --origin URL --ca FILE --tcti TCTI\n", argv[0]);
        return 2;
    }
    g_caPem = ca.readAll();
    auto config = host::SecurityConfig::fromBuildSettings();
    config.tcti = tcti.toStdString();
    config.developmentProtection = E2E_DEVELOPMENT_PROTECTION != 0;
    return host::runHost(argc, argv, std::move(config), testEntry);
}
