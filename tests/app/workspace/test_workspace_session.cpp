#include <QTest>
class WorkspaceSessionTest : public QObject {
    Q_OBJECT
};
QTEST_MAIN(WorkspaceSessionTest)
#include "test_workspace_session.moc"
