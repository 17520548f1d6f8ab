/*
 * Checks the shared dialog buttons by building real dialogs, clicking the buttons and reading the
 * dialog's result, without showing a window. CountingDialog tells whether OK went through
 * accept(), while the tests with their own OK action count its runs instead. ButtonAt and
 * ExpectButton fetch a button by its place in the layout and check its name, text and default
 * state. The dialogs live on the stack and free their child widgets; a QApplication must exist
 * before any of this runs.
 */
#include "platform/qt_dialog_support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrel {
namespace {

// A dialog that counts the calls of its own accept(), as our dialogs
// override it to take their fields.
class CountingDialog : public QDialog {
public:
    void accept() override {
        ++accepts;
        QDialog::accept();
    }
    int accepts = 0;
};

// Gives null for an index out of range, and also for a stretch, whose item has no widget.
QPushButton* ButtonAt(QLayout& layout, int index) {
    QLayoutItem* item = layout.itemAt(index);
    return item != nullptr ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
}

void ExpectButton(QPushButton* button, const char* name, const char* text, bool isDefault) {
    // A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->objectName(), QString::fromLatin1(name));
    EXPECT_EQ(button->text(), QString::fromUtf8(text));
    EXPECT_EQ(button->isDefault(), isDefault) << name;
}

TEST(QtDialogSupportTest, AddDialogButtonNamesTheButtonAfterItsId) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    QPushButton* button = AddDialogButton(dialog, *layout, 1003, QStringLiteral("Ändern"), false);
    ExpectButton(button, "button1003", "Ändern", false);
    EXPECT_EQ(button->parent(), &dialog);
    EXPECT_EQ(ButtonAt(*layout, 0), button);
}

TEST(QtDialogSupportTest, RowStandsRightAndItsOkAcceptsThroughTheDialogsOverride) {
    CountingDialog dialog;
    // Has no parent here; adding it to the dialog's layout makes the dialog its owner. It must be
    // added before the row for the focus order checked below.
    auto* field = new QLineEdit;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(field);
    QHBoxLayout* row = NewOkCancelRow(dialog);
    layout->addLayout(row);

    ASSERT_EQ(row->count(), 3);
    EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr);
    QPushButton* ok = ButtonAt(*row, 1);
    QPushButton* cancel = ButtonAt(*row, 2);
    ExpectButton(ok, "button1", "OK", true);
    ExpectButton(cancel, "button2", "Abbrechen", false);
    // The buttons follow the field in the focus chain.
    EXPECT_EQ(field->nextInFocusChain(), ok);
    EXPECT_EQ(ok->nextInFocusChain(), cancel);

    ok->click();
    EXPECT_EQ(dialog.accepts, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Clicked after OK, so that the result has to change from Accepted to Rejected; the unchanged
    // count shows that accept() was not called again.
    cancel->click();
    EXPECT_EQ(dialog.accepts, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(QtDialogSupportTest, RowWithItsOwnOkRunsItInsteadOfAccepting) {
    CountingDialog dialog;
    int runs = 0;
    auto* layout = new QVBoxLayout(&dialog);
    // Text and id both differ from the defaults, which shows that the arguments reach the button.
    QHBoxLayout* row = NewOkCancelRow(dialog, QStringLiteral("Ok"), 1024, [&runs] { ++runs; });
    layout->addLayout(row);
    QPushButton* ok = ButtonAt(*row, 1);
    ExpectButton(ok, "button1024", "Ok", true);

    ok->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog.accepts, 0);
}

TEST(QtDialogSupportTest, ColumnHasOkCancelAndAStretchBelow) {
    CountingDialog dialog;
    int runs = 0;
    // Built before the dialog has a layout, which works because the buttons are already the
    // dialog's children.
    QVBoxLayout* column = NewOkCancelColumn(dialog, [&runs] { ++runs; });
    auto* layout = new QHBoxLayout(&dialog);
    layout->addLayout(column);

    ASSERT_EQ(column->count(), 3);
    QPushButton* ok = ButtonAt(*column, 0);
    QPushButton* cancel = ButtonAt(*column, 1);
    ExpectButton(ok, "button1", "OK", true);
    ExpectButton(cancel, "button2", "Abbrechen", false);
    EXPECT_NE(column->itemAt(2)->spacerItem(), nullptr);

    ok->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog.accepts, 0);
    // A new dialog's result already equals Rejected, so without this line the last check would
    // pass even if the cancel button did nothing.
    dialog.setResult(QDialog::Accepted);
    cancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace ostrel
