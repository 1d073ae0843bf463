// The status line and the confirmation every screen shares.
#include "app/kit/confirm_dialog.h"
#include "app/kit/status_message.h"
#include "app/kit/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace corvalix::app;
using Kind = StatusMessage::Kind;

// Declared so that Kind can be a QTest data column and go through QFETCH.
Q_DECLARE_METATYPE(corvalix::app::StatusMessage::Kind)

namespace {

// All five kinds; kindsDiffer compares every ordered pair of them.
const QList<Kind> kKinds{Kind::Error, Kind::Warning, Kind::Success, Kind::Information, Kind::Progress};

// How the icon is drawn, as opaque-or-not pixels: two kinds may share no shape.
QImage shape(Kind kind) {
    // The 24-pixel icon is reduced to alpha above or below 127, white or black, so only its
    // outline is compared and its colour is ignored.
    const QImage image = StatusMessage::icon(kind, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage mask(image.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            mask.setPixel(x, y, qAlpha(image.pixel(x, y)) > 127 ? 0xFFFFFF : 0);
    return mask;
}

}  // namespace

class KitWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    // The theme is applied once, before any test, so colours, palettes and check box metrics come
    // from it.
    void initTestCase() { applyTheme(*qApp); }

    // Every kind differs from every other in colour and in icon shape, so none rests on colour alone.
    void kindsDiffer() {
        for (Kind a : kKinds)
            for (Kind b : kKinds) {
                // A kind is compared only with the others; both orders of each pair are checked,
                // which is redundant but harmless.
                if (a == b) continue;
                QVERIFY2(StatusMessage::colour(a) != StatusMessage::colour(b), qPrintable(StatusMessage::kindName(a)));
                QVERIFY2(shape(a) != shape(b), qPrintable(StatusMessage::kindName(a) + " / " + StatusMessage::kindName(b)));
            }
    }

    void showsText_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QAccessible::Role>("role");
        // Error and warning lines report the AlertMessage role; success, information and progress
        // report StatusBar.
        QTest::newRow("error") << Kind::Error << QStringLiteral("Practice could not be verified.")
                               << QAccessible::AlertMessage;
        QTest::newRow("warning") << Kind::Warning << QStringLiteral("Reopen before uploading.")
                                 << QAccessible::AlertMessage;
        // The markup must show as literal text, which textFormat() == Qt::PlainText confirms
        // below.
        QTest::newRow("success, markup stays text") << Kind::Success << QStringLiteral("<b>All answers saved</b>")
                                                    << QAccessible::StatusBar;
        QTest::newRow("information") << Kind::Information
                                     << QStringLiteral("Practice feedback is not a recorded grade.")
                                     << QAccessible::StatusBar;
        QTest::newRow("progress") << Kind::Progress << QStringLiteral("Saving draft on this device…")
                                  << QAccessible::StatusBar;
    }
    void showsText() {
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(QAccessible::Role, role);
        QWidget window;
        auto* line = new StatusMessage(&window);
        line->setMessage(kind, text);
        window.show();
        // A non-empty message makes the line visible once its window is shown.
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), text);
        QCOMPARE(line->textFormat(), Qt::PlainText);
        // The text is drawn in the kind's own colour, taken from the palette's WindowText.
        QCOMPARE(line->palette().color(QPalette::WindowText), StatusMessage::colour(kind));
        // The icon sits beside the text, not over it.
        QVERIFY(line->contentsMargins().left() >= 16);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(line);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), role);
        QCOMPARE(accessible->text(QAccessible::Name), text);
        // The accessible name is the message, and the description is the kind's name.
        QCOMPARE(accessible->text(QAccessible::Description), StatusMessage::kindName(kind));
        // An empty text hides the line.
        line->setMessage(kind, QString());
        QVERIFY(!line->isVisible());
    }

    void kindOf_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("a confirmation") << QStringLiteral("Draft saved securely.") << Kind::Success;
        QTest::newRow("work under way, non-ASCII") << QStringLiteral("Saving draft on this device…") << Kind::Progress;
        QTest::newRow("a note") << QStringLiteral("Recording already published.") << Kind::Information;
        // Without its full stop the text matches none of the lists, so it falls back to Error.
        QTest::newRow("anything else is an error") << QStringLiteral("Draft saved securely") << Kind::Error;
    }
    void kindOf() {
        QFETCH(QString, text);
        QFETCH(Kind, kind);
        // The lists are tried as success, progress and information texts, matched exactly,
        // including the non-ASCII ellipsis.
        QCOMPARE(StatusMessage::kindOf(text, {"Draft saved securely."}, {"Saving draft on this device…"},
                                       {"Recording already published."}),
                 kind);
    }

    // The question is in the dialog, declining is the default, and Enter declines even when the
    // confirming button has the focus.
    void confirmationDeclinesOnEnter_data() {
        QTest::addColumn<bool>("focusConfirm");
        QTest::newRow("as opened") << false;
        QTest::newRow("confirm focused") << true;
    }
    void confirmationDeclinesOnEnter() {
        QFETCH(bool, focusConfirm);
        QWidget window;
        window.resize(800, 600);
        window.show();
        // Waiting for exposure makes the window ready before the dialog opens over it.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ConfirmDialog* dialog = ConfirmDialog::ask({QStringLiteral("Submit this attempt?"),
                                                    QStringLiteral("Submission cannot be undone."),
                                                    QStringLiteral("Keep working"), QStringLiteral("Submit attempt")},
                                                   &window);
        // Tracks whether the dialog deletes itself after being declined.
        QPointer<ConfirmDialog> alive(dialog);
        QSignalSpy accepted(dialog, &QDialog::accepted);
        QSignalSpy rejected(dialog, &QDialog::rejected);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* question = dialog->findChild<QLabel*>(QStringLiteral("question"));
        QVERIFY(question && question->isVisible());
        QCOMPARE(question->text(), QStringLiteral("Submit this attempt?"));
        QCOMPARE(dialog->text(), QStringLiteral("Submission cannot be undone."));
        // No label in the dialog carries a pixmap, so the dialog shows no icon.
        for (QLabel* label : dialog->findChildren<QLabel*>()) QVERIFY2(label->pixmap().isNull(), "no icon");
        QVERIFY(dialog->declineButton()->isDefault());
        if (focusConfirm) dialog->confirmButton()->setFocus();
        // The Return key goes to the confirm button when it has the focus, otherwise to the dialog
        // itself.
        QTest::keyClick(focusConfirm ? static_cast<QWidget*>(dialog->confirmButton()) : dialog, Qt::Key_Return);
        QTRY_COMPARE(rejected.size(), 1);
        QCOMPARE(accepted.size(), 0);
        // The declined dialog is deleted in a later event-loop turn, so QTRY_VERIFY waits for it.
        QTRY_VERIFY(!alive);
    }

    // Check boxes are at least 20 pixels, with room between box and text.
    void checkBoxIsLargeEnough() {
        QCheckBox box(QStringLiteral("Standard deviation"));
        box.show();
        QStyleOptionButton option;
        option.initFrom(&box);
        // The indicator size comes from the style as themed in initTestCase; only the 20-pixel
        // minimum is checked here.
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        QVERIFY2(indicator.width() >= 20 && indicator.height() >= 20,
                 qPrintable(QStringLiteral("%1x%2").arg(indicator.width()).arg(indicator.height())));
    }

    void confirmationConfirmsOnClick() {
        QWidget window;
        window.show();
        ConfirmDialog* dialog =
            ConfirmDialog::ask({QStringLiteral("Publish assessment?"), QStringLiteral("Learners will see it."),
                                QStringLiteral("Cancel"), QStringLiteral("Publish")},
                               &window);
        QSignalSpy accepted(dialog, &QDialog::accepted);
        // click() emits accepted synchronously, so the count can be checked without waiting.
        dialog->confirmButton()->click();
        QCOMPARE(accepted.size(), 1);
    }
};

QTEST_MAIN(KitWidgetsTest)
#include "test_kit_widgets.moc"
