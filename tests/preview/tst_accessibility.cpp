// The accessibility tree of every screenshot scene, as a screen reader walks it: no name or
// description holds TeX, none has a hole where a formula was, and every button, check box and radio
// button has a name.
#include "app/corvalix_app.h"
#include "app/kit/heading.h"
#include "app/kit/theme.h"
#include "app/service/native_api.h"
#include "await_task.h"
#include "preview_scenes.h"

#include <QAccessible>
#include <QApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <set>

using namespace corvalix;
using namespace std::chrono_literals;

namespace {

// A name a screen reader should never read.
QString fault(const QString& text) {
    // command matches a backslash followed by letters, as in \frac or \bar.
    static const QRegularExpression command(QStringLiteral(R"(\\[A-Za-z]+)"));
    // delimiter matches the inline and display delimiters \( \) \[ \].
    static const QRegularExpression delimiter(QStringLiteral(R"(\\[(\[\])])"));
    if (text.contains(command)) return QStringLiteral("a TeX command");
    if (text.contains(delimiter)) return QStringLiteral("a TeX delimiter");
    // Where a formula was dropped, the words around it close up on punctuation ("is .", "values ?");
    // an ellipsis (", ..., ") is not a gap.
    static const QRegularExpression gap(QStringLiteral(R"( [?,]|(?<!\.) \.(?!\.)|  )"));
    if (text.contains(gap)) return QStringLiteral("a gap where a formula was");
    return {};
}

// Names only the three roles whose missing names are reported. Any other role is shown by its
// number.
QString roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton: return QStringLiteral("button");
        case QAccessible::CheckBox: return QStringLiteral("check box");
        case QAccessible::RadioButton: return QStringLiteral("radio button");
        default: return QStringLiteral("role %1").arg(static_cast<int>(role));
    }
}

void walk(QAccessibleInterface* node, int depth, std::set<QAccessibleInterface*>& seen, QStringList& problems) {
    // Null and invalid nodes, nodes deeper than 80, and nodes already visited are skipped, so a
    // tree that links back to itself still ends.
    if (!node || !node->isValid() || depth > 80 || !seen.insert(node).second) return;
    // The return comes before the loop over children, so a hidden node's whole subtree is left
    // unchecked.
    if (node->state().invisible) return;  // not shown: a screen reader does not reach it
    const QString name = node->text(QAccessible::Name);
    const QString description = node->text(QAccessible::Description);
    // Each report names the object's class and its objectName, or "(no object)" when the interface
    // has no QObject.
    const QString where = node->object() ? QString::fromLatin1(node->object()->metaObject()->className()) +
                                               QStringLiteral(" '") + node->object()->objectName() + u'\''
                                         : QStringLiteral("(no object)");
    if (const QString f = fault(name); !f.isEmpty())
        problems << QStringLiteral("%1 in the name of %2: \"%3\"").arg(f, where, name);
    if (const QString f = fault(description); !f.isEmpty())
        problems << QStringLiteral("%1 in the description of %2: \"%3\"").arg(f, where, description);
    const QAccessible::Role role = node->role();
    // A name made only of spaces counts as no name for a control a screen reader must announce.
    if ((role == QAccessible::PushButton || role == QAccessible::CheckBox || role == QAccessible::RadioButton) &&
        name.trimmed().isEmpty())
        problems << QStringLiteral("unnamed %1: %2").arg(roleName(role), where);
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1, seen, problems);
}

// The option reads *exitReady each time it is called, not once here. A scene that changes the
// flag, such as exit-notice, changes what the workspace is told. The pointed-to bool must outlive
// the app.
app::Workspace::Options sceneOptions(bool* exitReady) {
    app::Workspace::Options options;
    options.readyToExit = [exitReady]() -> QCoro::Task<bool> { co_return *exitReady; };
    return options;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sceneReadsWithoutTexOrHoles_data();
    void sceneReadsWithoutTexOrHoles();
    void faultsAreFound_data();
    void faultsAreFound();

private:
    std::unique_ptr<testing::DevAcademy> m_academy;
    std::unique_ptr<testing::AppHarness> m_harness;
    QTemporaryDir m_recovery;
};

void AccessibilityTest::initTestCase() {
    // Outside ctest the fake academy and harness cannot be set up, so the whole test is skipped.
    if (qEnvironmentVariableIsEmpty("CORVALIX_BINARY_DIR")) QSKIP("run through ctest");
    app::installHeadingAccessibility();
    // Text scale, theme and locale are pinned so each run builds the same accessible names.
    app::setTextScale(1.0);
    app::applyTheme(*qApp);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_academy = std::make_unique<testing::DevAcademy>();
    m_harness = std::make_unique<testing::AppHarness>(*m_academy);
    QVERIFY(m_recovery.isValid());
    // An empty result means private recovery was not set up, and every scene that seals drafts
    // would depend on it.
    QVERIFY(!testing::awaitTask(m_harness->usePrivateRecovery(m_recovery.path())).isEmpty());
    m_harness->host().player().setEnabled(true);
    m_harness->host().player().clock = true;
}

void AccessibilityTest::cleanupTestCase() {
    // The harness was built from a reference to the academy, so it is destroyed first.
    m_harness.reset();
    m_academy.reset();
}

void AccessibilityTest::sceneReadsWithoutTexOrHoles_data() {
    QTest::addColumn<int>("index");
    // Rows hold only an index. The test calls allScenes() again and takes that index, so both
    // calls must list the scenes in the same order.
    const auto scenes = preview::allScenes();
    for (std::size_t i = 0; i < scenes.size(); ++i)
        QTest::newRow(qPrintable(scenes[i].name)) << static_cast<int>(i);
}

void AccessibilityTest::sceneReadsWithoutTexOrHoles() {
    QFETCH(int, index);
    const preview::Scene scene = preview::allScenes().at(static_cast<std::size_t>(index));
    // Faults and protection are reset before each scene, because scenes such as lock-reconnect
    // leave a fault behind.
    m_academy->clearFaults();
    m_harness->host().setProtect(testing::FakeHost::Protect::Confirmed);
    // exitReady is declared before app, so app is destroyed first and readyToExit never reads a
    // bool that is already gone.
    bool exitReady = true;
    testing::AppHarness* harness = m_harness.get();
    // A fresh app is built for each scene, so no screen state carries over from the scene before.
    auto app = std::make_unique<app::CorvalixApp>([harness] { return harness->makeApi(); }, sceneOptions(&exitReady));
    app->resize(scene.size);
    app->show();
    preview::SceneContext context{*m_academy, *m_harness, *app, *app->workspace(), exitReady};
    // Each scene gets up to four minutes: its own steps, then an idle wait and 100 ms, before the
    // tree is walked.
    testing::awaitTask(
        [](preview::SceneContext* c, preview::Scene s) -> QCoro::Task<> {
            co_await s.prepare(*c);
            co_await c->idle();
            co_await QCoro::sleepFor(100ms);
        }(&context, scene),
        std::chrono::minutes(4));
    QStringList problems;
    std::set<QAccessibleInterface*> seen;
    walk(QAccessible::queryAccessibleInterface(app.get()), 0, seen, problems);
    // Widgets repeated in the tree give the same message, so each one is reported once.
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

// Each row states whether fault() must return a reason for that name.
void AccessibilityTest::faultsAreFound_data() {
    // The check itself, on names the App once gave: each must be caught.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("faulty");
    QTest::newRow("dropped formula") << QStringLiteral("1. What is the mean of the values ?") << true;
    // This row is caught twice over: " ." after "is" and the double space after "What is".
    QTest::newRow("dropped formulas") << QStringLiteral("The sample variance is . What is  for ?") << true;
    QTest::newRow("inline source") << QStringLiteral("\\(\\frac{15}{2}\\)") << true;
    QTest::newRow("display source") << QStringLiteral("\\[x\\]") << true;
    QTest::newRow("bare command") << QStringLiteral("The mean \\bar{x}") << true;
    QTest::newRow("spoken") << QStringLiteral("The critical value z sub 0.975 is closest to:") << false;
    QTest::newRow("ellipsis") << QStringLiteral("The values x1, ..., xn") << false;
    // A formula spoken on its own line leaves no space before punctuation, so nothing is caught.
    QTest::newRow("display on its line")
        << QStringLiteral("The variance is\nthe fraction with numerator 1 and denominator n\nwhere n is 3.") << false;
}

void AccessibilityTest::faultsAreFound() {
    QFETCH(QString, name);
    QFETCH(bool, faulty);
    // Only whether a reason is returned is compared. The wording of the reason is not checked.
    QCOMPARE(!fault(name).isEmpty(), faulty);
}

QTEST_MAIN(AccessibilityTest)

#include "tst_accessibility.moc"
