/*
 * Checks the warnings dialog through its table view, its caption and the ways to close it. Entries
 * go in through SetWarnings and are read back as cell texts from the view's model, so dialog and
 * model are tested together. Further cases cover the caption of a shortened log, scrolling in a
 * log of 100000 rows, and the text for each warning type.
 */
#include "client/warnings_protocol_dlg.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "client/client_test_support.h"

namespace ostrel::client {
namespace {

QTableView* Table(QDialog& dialog) {
    return dialog.findChild<QTableView*>(QStringLiteral("list1012"));
}

std::vector<std::vector<std::string>> Rows(QDialog& dialog) {
    return test::TableRows(*Table(dialog));
}

TEST(WarningsProtocolDlgTest, EmptyListShowsTheFourColumnsAndNoRows) {
    CWarningsProtocolDlg dialog;
    // Appending nothing must leave the model without rows, while columns and titles are there
    // regardless.
    dialog.SetWarnings({});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Warnungs-Protokoll");
    QTableView* table = Table(dialog);
    ASSERT_NE(table, nullptr);
    QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->rowCount(), 0);
    const char* titles[] = {"", "Time", "User", "Message"};
    const int widths[] = {30, 125, 125, 220};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString().toStdString(),
                  titles[column]);
        // The alignment also carries a vertical part, so the mask reduces it to the horizontal one
        // before comparing.
        EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                          .value<Qt::Alignment>() &
                      Qt::AlignHorizontal_Mask,
                  Qt::AlignLeft);
        EXPECT_EQ(table->columnWidth(column), widths[column]) << column;
    }
    EXPECT_FALSE(table->horizontalHeader()->sectionsClickable());
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(WarningsProtocolDlgTest, RowsKeepTheReceivedOrderWithTypeTexts) {
    CWarningsProtocolDlg dialog;
    // The timestamps are deliberately out of order (3rd, 1st, 2nd), so sorting anywhere on the way
    // to the view would show.
    dialog.SetWarnings({{"03.02.2004  12:00:00", 1, "AutoWarning"},
                        {"01.02.2004  10:20:30", 2, "anna"},
                        {"02.02.2004  11:00:00", 5, "Jörg"}});
    // The model already holds three rows, so this batch is appended by copying, whereas the first
    // was taken over whole. The empty entry with type 0 must still produce a row.
    dialog.SetWarnings({{"", 0, ""}});
    const std::vector<std::vector<std::string>> expected = {
        {"", "03.02.2004  12:00:00", "AutoWarning", "Achtung Glatteis!!"},
        {"", "01.02.2004  10:20:30", "anna", "Achtung Sturm!!"},
        {"", "02.02.2004  11:00:00", "Jörg", "Unbekannte Warnung"},
        {"", "", "", "Unbekannte Warnung"}};
    EXPECT_EQ(Rows(dialog), expected);
    EXPECT_EQ(dialog.GetWarnings().size(), 4u);
    // Row 1, column 3 is the message cell of the second entry.
    const QModelIndex cell = Table(dialog)->model()->index(1, 3);
    EXPECT_EQ(cell.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
}

TEST(WarningsProtocolDlgTest, ACutLogSaysSoInTheCaption) {
    struct Case {
        const char* name;
        bool cut;
        WarningsCutCounts counts;
        const char* caption;
    } cases[] = {
        {"the whole log", false, {}, "Warnungs-Protokoll"},
        {"the newest of a long log",
         true,
         {479348, 600000},
         "Warnungs-Protokoll (gekürzt: die neuesten 479348 von 600000 Einträgen)"},
        {"counts beyond 2^31",
         true,
         {1, 4294967295u},
         "Warnungs-Protokoll (gekürzt: die neuesten 1 von 4294967295 Einträgen)"},
    };
    // The last case needs unsigned counts: 4294967295 read as a signed 32-bit number would appear
    // as -1.
    for (const Case& c : cases) {
        CWarningsProtocolDlg dialog;
        dialog.SetWarnings({{"t", 1, "u"}});
        if (c.cut) dialog.SetCut(c.counts);
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption) << c.name;
    }
}

TEST(WarningsProtocolDlgTest, ALargeLogScrollsToItsNewestRow) {
    std::vector<CWarnungData> log;
    // Each timestamp is its own row number, so the text of a cell tells which row it is.
    for (int i = 0; i < 100000; ++i) log.push_back({std::to_string(i), 2, "AutoWarning"});
    CWarningsProtocolDlg dialog;
    // log is an lvalue, so this goes through the copying overload.
    dialog.SetWarnings(log);
    dialog.show();
    QTableView* table = Table(dialog);
    EXPECT_EQ(table->model()->rowCount(), 100000);
    table->scrollToBottom();
    // Lets pending layout and scroll work finish before a position is looked up.
    QCoreApplication::processEvents();
    // x = 40 lies past the 30 pixel icon column and so in the Time column; y is just above the
    // lower edge, where the last row must be after scrolling.
    const QModelIndex last = table->indexAt(QPoint(40, table->viewport()->height() - 2));
    EXPECT_EQ(last.data().toString(), "99999");
}

TEST(WarningsProtocolDlgTest, TypeTexts) {
    EXPECT_EQ(WarningTypeText(2), "Achtung Sturm!!");
    EXPECT_EQ(WarningTypeText(1), "Achtung Glatteis!!");
    // Values next to the known types, a negative one and the largest int16 all get the fallback
    // text.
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
        // The key goes to the dialog itself and reaches the default button from there.
        if (way == 1) QTest::keyClick(&dialog, Qt::Key_Return);
        if (way == 2) QTest::keyClick(&dialog, Qt::Key_Escape);
        // Only the closing is checked: Escape rejects the dialog while the button accepts it, so
        // the results differ.
        EXPECT_FALSE(dialog.isVisible()) << way;
    }
}

}  // namespace
}  // namespace ostrel::client
