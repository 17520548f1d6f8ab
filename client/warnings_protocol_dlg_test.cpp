#include "client/warnings_protocol_dlg.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace ostrel::client {
namespace {

QTableWidget* Table(QDialog& dialog) {
    return dialog.findChild<QTableWidget*>(QStringLiteral("list1012"));
}

std::vector<std::vector<std::string>> Rows(QDialog& dialog) {
    std::vector<std::vector<std::string>> rows;
    QTableWidget* table = Table(dialog);
    for (int row = 0; row < table->rowCount(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            cells.push_back(table->item(row, column)->text().toStdString());
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(WarningsProtocolDlgTest, EmptyListShowsTheFourColumnsAndNoRows) {
    CWarningsProtocolDlg dialog;
    dialog.SetWarnings({});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Warnungs-Protokoll");
    QTableWidget* table = Table(dialog);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->rowCount(), 0);
    const char* titles[] = {"", "Time", "User", "Message"};
    const int widths[] = {30, 125, 125, 220};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(table->horizontalHeaderItem(column)->text().toStdString(), titles[column]);
        EXPECT_EQ(table->horizontalHeaderItem(column)->textAlignment() & Qt::AlignHorizontal_Mask,
                  Qt::AlignLeft);
        EXPECT_EQ(table->columnWidth(column), widths[column]) << column;
    }
    EXPECT_FALSE(table->horizontalHeader()->sectionsClickable());
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(WarningsProtocolDlgTest, RowsKeepTheReceivedOrderWithTypeTexts) {
    CWarningsProtocolDlg dialog;
    dialog.SetWarnings({{"03.02.2004  12:00:00", 1, "AutoWarning"},
                        {"01.02.2004  10:20:30", 2, "anna"},
                        {"02.02.2004  11:00:00", 5, "Jörg"}});
    dialog.SetWarnings({{"", 0, ""}});
    const std::vector<std::vector<std::string>> expected = {
        {"", "03.02.2004  12:00:00", "AutoWarning", "Achtung Glatteis!!"},
        {"", "01.02.2004  10:20:30", "anna", "Achtung Sturm!!"},
        {"", "02.02.2004  11:00:00", "Jörg", "Unbekannte Warnung"},
        {"", "", "", "Unbekannte Warnung"}};
    EXPECT_EQ(Rows(dialog), expected);
    EXPECT_EQ(dialog.GetWarnings().size(), 4u);
}

TEST(WarningsProtocolDlgTest, TypeTexts) {
    EXPECT_EQ(WarningTypeText(2), "Achtung Sturm!!");
    EXPECT_EQ(WarningTypeText(1), "Achtung Glatteis!!");
    for (std::int16_t other : {0, 3, -1, 32767}) {
        EXPECT_EQ(WarningTypeText(other), "Unbekannte Warnung") << other;
    }
}

TEST(WarningsProtocolDlgTest, ButtonEnterAndEscapeCloseIt) {
    for (int way = 0; way < 3; ++way) {
        CWarningsProtocolDlg dialog;
        dialog.SetWarnings({{"t", 1, "u"}});
        dialog.show();
        auto* button = dialog.findChild<QPushButton*>(QStringLiteral("button1"));
        EXPECT_EQ(button->text(), "Protokollansicht schließen");
        if (way == 0) button->click();
        if (way == 1) QTest::keyClick(&dialog, Qt::Key_Return);
        if (way == 2) QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible()) << way;
    }
}

}  // namespace
}  // namespace ostrel::client
