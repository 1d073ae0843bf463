/*
 * Drives the file picker methods on the security channel and the refusals on the media channel.
 * The harness uses a TCTI that cannot be reached, so none of these calls depend on a TPM. Each
 * picker test starts a call through PendingPick, waits for exactly one visible QFileDialog, and
 * works it through the dialog's own child widgets, which it finds by object name. It then waits
 * for the answer, which arrives only when the dialog closes. init fills a fresh temporary folder
 * with files of mixed extensions, links are added per test, and cleanup rejects any dialog still
 * open before destroying the harness.
 */
#include "host/file_pickers.h"
#include "host/native_security.h"
#include "support/security_harness.h"
#include "support/swtpm_process.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace corvalix;
using corvalix::testing::SecurityHarness;
using corvalix::testing::SwtpmProcess;

namespace {

// One picker call on the channel whose answer arrives whenever its dialog closes.
struct PendingPick {
    // Stays empty until the picker's dialog closes and the call is answered.
    std::optional<MethodResponse> answer;
    void start(BinaryMessenger* messenger, const std::string& method) {
        // The MethodChannel is a temporary, yet the answer still reaches the callback. Because the
        // callback captures this, the PendingPick must outlive the answer.
        MethodChannel(messenger, host::kSecurityChannel).invokeMethod(method, nullptr, [this](MethodResponse r) {
            answer = std::move(r);
        });
    }
    std::optional<std::string> path() const {
        // Returns no path for a missing answer, an error answer or a null result; only a success
        // carrying a string gives one.
        if (!answer || answer->kind != MethodResponse::Kind::Success || answer->result.is_null()) return std::nullopt;
        return answer->result.get<std::string>();
    }
};

void touch(const QString& path) {
    // Throws instead of returning a flag, so a file that cannot be created stops init.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot create a test file");
    file.write("x");
}

// The names the dialog's file list offers for choosing (enabled rows that are files).
QStringList offeredFiles(QFileDialog* dialog) {
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* model = qobject_cast<QFileSystemModel*>(view ? view->model() : nullptr);
    // A placeholder entry makes any later comparison fail visibly, instead of matching an empty
    // expected list.
    if (!model) return {QStringLiteral("<no file list>")};
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        // Rows outside the filter can still be listed while disabled, so only enabled non-folder
        // rows count as offered.
        if (!model->isDir(index) && (model->flags(index) & Qt::ItemIsEnabled)) names << model->fileName(index);
    }
    // Sorting makes the comparison independent of the order in which the model lists rows.
    names.sort();
    return names;
}

}  // namespace

class FilePickersTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_harness = std::make_unique<SecurityHarness>(SwtpmProcess::unreachableTcti());
        m_files = std::make_unique<QTemporaryDir>();
        QVERIFY(m_files->isValid());
        // j.pdf.exe and k.docx must never be offered, and folder.pdf is created below as a folder,
        // not a file.
        for (const char* name :
             {"a.pdf", "b.png", "c.jpg", "d.jpeg", "e.webp", "f.mp4", "g.m4a", "h.wav", "i.txt", "j.pdf.exe", "k.docx"})
            touch(m_files->filePath(name));
        QDir(m_files->path()).mkpath("folder.pdf");
    }
    void cleanup() {
        // Rejecting leftover dialogs answers their calls while the harness, and so its messenger,
        // still exists.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) dialog->reject();
        m_harness.reset();
    }

    void offersOnlyTheListedKinds_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("offered");
        // Assignment and document pickers offer the same five kinds.
        const QStringList documents{"a.pdf", "b.png", "c.jpg", "d.jpeg", "e.webp"};
        QTest::newRow("assignment") << "pickAssignmentFile" << documents;
        QTest::newRow("document") << "pickDocumentFile" << documents;
        QTest::newRow("media") << "pickMediaFile" << QStringList{"f.mp4", "g.m4a", "h.wav"};
    }
    void offersOnlyTheListedKinds() {
        QFETCH(QString, method);
        QFETCH(QStringList, offered);
        PendingPick pick;
        pick.start(m_harness->messenger(), method.toStdString());
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = onlyDialog()) != nullptr, corvalix::testing::kTryLimit);
        // The dialog is non-modal, which lets several pickers be open at once.
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->setDirectory(m_files->path());
        // The folder is read in the background, so the listing is retried until it settles.
        QTRY_COMPARE_WITH_TIMEOUT(offeredFiles(dialog), offered, corvalix::testing::kTryLimit);
        QVERIFY(!pick.answer);  // unanswered while the dialog is open
        dialog->reject();
        // Cancelling counts as a successful answer with a null result, not as an error.
        QTRY_VERIFY_WITH_TIMEOUT(pick.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(pick.answer->kind, MethodResponse::Kind::Success);
        QVERIFY(pick.answer->result.is_null());
    }

    void confirmedChoiceAnswersTheResolvedPath_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("answer");  // relative to the folder; empty for null
        QTest::newRow("a PDF") << "a.pdf"
                               << "a.pdf";
        // link.pdf and link.png both resolve to a.pdf, and the answer is the canonical path of
        // a.pdf. A .png name on a link to a PDF is judged by its target.
        QTest::newRow("a link to a PDF") << "link.pdf"
                                         << "a.pdf";
        QTest::newRow("a link named .png to a PDF") << "link.png"
                                                    << "a.pdf";
        // sneaky.pdf points at i.txt, so it is refused despite its .pdf name.
        QTest::newRow("a link to a text file") << "sneaky.pdf"
                                               << "";
        QTest::newRow("a typed name outside the filter") << "i.txt"
                                                         << "";
    }
    void confirmedChoiceAnswersTheResolvedPath() {
        QFETCH(QString, chosen);
        QFETCH(QString, answer);
        // link.png points at link.pdf, making a two-step chain that must be resolved to the end.
        QVERIFY(QFile::link(m_files->filePath("a.pdf"), m_files->filePath("link.pdf")));
        QVERIFY(QFile::link(m_files->filePath("link.pdf"), m_files->filePath("link.png")));
        QVERIFY(QFile::link(m_files->filePath("i.txt"), m_files->filePath("sneaky.pdf")));
        PendingPick pick;
        pick.start(m_harness->messenger(), "pickDocumentFile");
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = onlyDialog()) != nullptr, corvalix::testing::kTryLimit);
        QVERIFY(choose(dialog, chosen));
        if (answer.isEmpty()) {
            // Refused either by the dialog (Open stays disabled) or on confirming (null).
            auto* open = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
            // Waits for whichever comes first: an answer, or a disabled Open button.
            QTRY_VERIFY_WITH_TIMEOUT(pick.answer.has_value() || !open->isEnabled(), corvalix::testing::kTryLimit);
            // When the dialog itself blocked Open, rejecting it produces the null answer that the
            // following check expects.
            if (!pick.answer) dialog->reject();
        }
        QTRY_VERIFY_WITH_TIMEOUT(pick.answer.has_value(), corvalix::testing::kTryLimit);
        if (answer.isEmpty()) {
            QVERIFY(!pick.path());
            QCOMPARE(pick.answer->kind, MethodResponse::Kind::Success);
        } else {
            // Paths are compared in canonical form because the answer is the resolved target, not
            // the name typed.
            QCOMPARE(QString::fromStdString(pick.path().value_or("<null>")),
                     QFileInfo(m_files->filePath(answer)).canonicalFilePath());
        }
    }

    void folderCannotBeChosen() {
        PendingPick pick;
        pick.start(m_harness->messenger(), "pickDocumentFile");
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = onlyDialog()) != nullptr, corvalix::testing::kTryLimit);
        QVERIFY(choose(dialog, "folder.pdf"));
        // Accepting a folder opens it instead of answering.
        QVERIFY(dialog->isVisible());
        QVERIFY(!pick.answer);
        // The dialog moves into the chosen folder instead of answering.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(dialog->directory()).canonicalPath(),
                                  QDir(m_files->filePath("folder.pdf")).canonicalPath(), corvalix::testing::kTryLimit);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(pick.answer.has_value(), corvalix::testing::kTryLimit);
        QVERIFY(!pick.path());
    }

    void cancelThenASecondCallOpensAFreshDialog() {
        PendingPick first;
        first.start(m_harness->messenger(), "pickMediaFile");
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = onlyDialog()) != nullptr, corvalix::testing::kTryLimit);
        // QPointer becomes null once the dialog is deleted, so the test can see it go.
        QPointer<QFileDialog> firstDialog(dialog);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(first.answer.has_value(), corvalix::testing::kTryLimit);
        QVERIFY(first.answer->result.is_null());
        // The first dialog is destroyed after answering, so the next call must show a new one
        // rather than reuse it.
        QTRY_VERIFY_WITH_TIMEOUT(firstDialog.isNull(), corvalix::testing::kTryLimit);

        PendingPick second;
        second.start(m_harness->messenger(), "pickMediaFile");
        QTRY_VERIFY_WITH_TIMEOUT((dialog = onlyDialog()) != nullptr, corvalix::testing::kTryLimit);
        QVERIFY(choose(dialog, "h.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(second.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(QString::fromStdString(second.path().value_or("<null>")),
                 QFileInfo(m_files->filePath("h.wav")).canonicalFilePath());
    }

    void severalDialogsAnswerTheirOwnCalls() {
        PendingPick media, document;
        media.start(m_harness->messenger(), "pickMediaFile");
        document.start(m_harness->messenger(), "pickDocumentFile");
        // Both calls have their own dialogs open at the same time.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs().size(), 2, corvalix::testing::kTryLimit);
        // The media dialog is told apart by its name filters, since the two may be listed in
        // either order.
        auto* mediaDialog =
            dialogs().at(0)->nameFilters().join(' ').contains("*.mp4") ? dialogs().at(0) : dialogs().at(1);
        auto* documentDialog = mediaDialog == dialogs().at(0) ? dialogs().at(1) : dialogs().at(0);
        QVERIFY(choose(documentDialog, "b.png"));
        QTRY_VERIFY_WITH_TIMEOUT(document.answer.has_value(), corvalix::testing::kTryLimit);
        // Answering the document call leaves the media call open.
        QVERIFY(!media.answer);
        mediaDialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(media.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(QString::fromStdString(document.path().value_or("<null>")),
                 QFileInfo(m_files->filePath("b.png")).canonicalFilePath());
        QVERIFY(!media.path());
    }

    void serviceGoneAnswersOpenDialogsWithNull() {
        PendingPick pick;
        pick.start(m_harness->messenger(), "pickDocumentFile");
        QTRY_VERIFY_WITH_TIMEOUT(onlyDialog() != nullptr, corvalix::testing::kTryLimit);
        // Destroying the service while a dialog is open must still answer the call, as a success
        // with a null result.
        m_harness->destroyService();
        QTRY_VERIFY_WITH_TIMEOUT(pick.answer.has_value(), corvalix::testing::kTryLimit);
        QCOMPARE(pick.answer->kind, MethodResponse::Kind::Success);
        QVERIFY(pick.answer->result.is_null());
    }

    void mediaChannelRefusesProtectedPlayback_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<bool>("closes");
        // close succeeds with any argument, whether null or a map naming a player.
        QTest::newRow("close without argument") << "close" << QByteArray("null") << true;
        QTest::newRow("close with a player id") << "close" << QByteArray("{\"player\":3}") << true;
        QTest::newRow("begin") << "begin" << QByteArray("{\"url\":\"https://a.test/v.mp4\"}") << false;
        QTest::newRow("play") << "play" << QByteArray("null") << false;
    }
    void mediaChannelRefusesProtectedPlayback() {
        QFETCH(QString, method);
        QFETCH(QByteArray, argument);
        QFETCH(bool, closes);
        const MethodResponse response = testing::callChannel(m_harness->messenger(), host::kMediaChannel,
                                                             method.toStdString(), Json::parse(argument.toStdString()));
        if (closes) {
            QCOMPARE(response.kind, MethodResponse::Kind::Success);
            QVERIFY(response.result.is_null());
        } else {
            // Every other method is refused with one fixed code and message and with null details.
            QCOMPARE(response.kind, MethodResponse::Kind::Error);
            QCOMPARE(response.code, std::string("protection_unavailable"));
            QCOMPARE(response.message, std::string("Protected playback is unavailable on this Linux device."));
            QVERIFY(response.details.is_null());
        }
    }

private:
    // Does what a user does: opens the folder, types the name and presses Open.
    bool choose(QFileDialog* dialog, const QString& name) {
        // The folder is set again in each call, because choose is also used on dialogs that have
        // not been pointed at it.
        dialog->setDirectory(m_files->path());
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // Returns false when the dialog lacks any of the widgets it needs.
        if (!view || !edit || !buttons || !buttons->button(QDialogButtonBox::Open)) return false;
        // The folder is read in the background; wait until its entries are listed.
        if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }, corvalix::testing::kTryLimit)) return false;
        // Clearing first keeps earlier text from being joined to the typed name.
        edit->clear();
        QTest::keyClicks(edit, name);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        return true;
    }
    static QList<QFileDialog*> dialogs() {
        QList<QFileDialog*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) found << dialog;
        return found;
    }
    static QFileDialog* onlyDialog() {
        const auto found = dialogs();
        // Returns null for zero dialogs or several, so the QTRY loops wait until exactly one is
        // shown.
        return found.size() == 1 ? found.first() : nullptr;
    }

    std::unique_ptr<SecurityHarness> m_harness;
    std::unique_ptr<QTemporaryDir> m_files;
};

// QTEST_MAIN is used here because the tests create and drive widgets.
QTEST_MAIN(FilePickersTest)
#include "file_pickers_test.moc"
