/*
 * Runs the warehouse dialog against real files in a work folder of each test's own, and checks
 * which rows it takes, what it writes back and when it refuses. The file has to be stocked before
 * the dialog is built, because the rows are already listed when the constructor returns. An import
 * goes from the dialog to the function made by Receiver, which passes taken and remaining rows to
 * ImportFromWarehouse. The tests then compare the dialog's result, the bytes on disk, the backup
 * and the messages recorded by the desk.
 */
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "TestDesk.h"
#include "common/file_io.h"
#include "shipment/list_transfer.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;

namespace {

// Puts a warehouse file with these bytes in the desk's work folder (none when
// empty).
void Stock(const TestDesk& desk, std::string_view warehouse) {
    if (!warehouse.empty())
        TestDesk::Write(desk.Warehouse(), warehouse);
}

// Gives the row texts from top to bottom as displayed, whatever is selected, so the tests can
// check order and content in one comparison.
QStringList Rows(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// Selects rows the way the operator does: a click, then Ctrl+clicks.
void SelectRows(QListWidget* list, std::initializer_list<int> rows) {
    // The first click carries no modifier and so drops any earlier selection; the later ones hold
    // Ctrl and add to it. With {3, 1}, row 3 is clicked plainly, then row 1 joins it.
    bool first = true;
    for (int row : rows) {
        // The click position comes from the laid-out item, so the row must be inside the visible
        // part of the list; callers show the dialog first.
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
                          first ? Qt::NoModifier : Qt::ControlModifier, r.center());
        first = false;
    }
}

// What "Importa" hands the rows to: a shipment kept in memory, as the shipment
// window's list is, with the warehouse rewritten once it holds them.
CMagazzino::ImportFn Receiver(const TestDesk& desk,
                              std::shared_ptr<torvane::Entries> shipment =
                                  std::make_shared<torvane::Entries>()) {
    // The desk is captured by reference and must outlive the returned function, which is why each
    // test declares it before the dialog. The shipment is shared with the inner callback, and the
    // default argument makes a fresh empty one for each call of Receiver.
    return [&desk, shipment](const torvane::Entries& taken, const torvane::Entries& rest) {
        // A copy, because the callback below overwrites *shipment during the import while the
        // earlier list is still being passed as an argument.
        const torvane::Entries before = *shipment;
        return torvane::ImportFromWarehouse(
            before, taken, rest,
            {torvane::WorkFolder(desk.work.Path()), desk.work.Path() / "own.spd",
             [shipment](const torvane::Entries& list) {
                 *shipment = list;
                 // Keeping the list in memory has no failure to report, so an import that fails in
                 // these tests fails on the warehouse side.
                 return true;
             }});
    };
}

// The file order is E, A, D, B, C, while the dialog lists A, B, C, D, E as rows 0 to 4. A test can
// therefore tell sorted output from untouched bytes, and the B entry carries a TAB to show that it
// is not split.
const char kFive[] =
    "E500000005\r\nA100000001\r\nD400000004\r\nB200000002\tX200000002\r\nC300000003\r\n";

}  // namespace

class WarehouseDialogTest : public QObject {
    Q_OBJECT
private slots:
    void listIsSortedWithoutRegardToCase() {
        TestDesk desk;
        // The blank line counts as an entry and sorts first. By byte value both lower-case entries
        // would come after B200000002; here a300000003 has to land before it.
        Stock(desk, "B200000002\r\na300000003\r\nA100000001\r\n\r\nc400000004\r\n");
        CMagazzino dlg(desk.context, Receiver(desk));
        QCOMPARE(dlg.windowTitle(), QString("Magazzino"));
        QCOMPARE(Rows(dlg.List()),
                 QStringList({"", "A100000001", "a300000003", "B200000002", "c400000004"}));
        // Extended selection is what lets a plain click followed by Ctrl+clicks build up the
        // selection in SelectRows.
        QCOMPARE(dlg.List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void importWithNothingSelectedRewritesInDisplayOrder() {
        TestDesk desk;
        Stock(desk, "B200000002\r\nA100000001\r\n");
        CMagazzino dlg(desk.context, Receiver(desk));
        dlg.show();
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(dlg.TakenEntries().empty());
        // Nothing was taken, yet the file is rewritten: it held B before A and now holds A before
        // B.
        QCOMPARE(ReadAll(desk.Warehouse()), std::string("A100000001\r\nB200000002\r\n"));
        QVERIFY(desk.desktop.messages.empty());
    }

    void importTakesSelectedRowsTopToBottom() {
        TestDesk desk;
        Stock(desk, kFive);
        CMagazzino dlg(desk.context, Receiver(desk));
        dlg.show();
        // Waits until the window is on screen, so that the rows have their final geometry before
        // the clicks are aimed at them.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        SelectRows(dlg.List(), {3, 1});  // fourth and second, in that order
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The TAB entry is taken whole.
        QCOMPARE(dlg.TakenEntries(), torvane::Entries({"B200000002\tX200000002", "D400000004"}));
        QCOMPARE(ReadAll(desk.Warehouse()),
                 std::string("A100000001\r\nC300000003\r\nE500000005\r\n"));
        // The backup keeps the original bytes in their original order, not the sorted list.
        QCOMPARE(ReadAll(desk.WarehouseBackup()), std::string(kFive));
    }

    void backupIsMadeOnceAndKept() {
        TestDesk desk;
        Stock(desk, kFive);
        {
            // The inner scope ends the first dialog before the second one reads the file that the
            // first has rewritten.
            CMagazzino dlg(desk.context, Receiver(desk));
            dlg.List()->item(0)->setSelected(true);
            dlg.Import();
            QCOMPARE(dlg.TakenEntries(), torvane::Entries({"A100000001"}));
        }
        {
            CMagazzino dlg(desk.context, Receiver(desk));
            // Four rows show that this dialog starts from the rewritten file; row 0 is now the B
            // entry.
            QCOMPARE(dlg.List()->count(), 4);
            dlg.List()->item(0)->setSelected(true);
            dlg.Import();
            QCOMPARE(dlg.TakenEntries(), torvane::Entries({"B200000002\tX200000002"}));
        }
        // A backup renewed by the second import would hold four entries; all five are still there.
        QCOMPARE(ReadAll(desk.WarehouseBackup()), std::string(kFive));
        QCOMPARE(ReadAll(desk.Warehouse()),
                 std::string("C300000003\r\nD400000004\r\nE500000005\r\n"));
    }

    void tabEntryIsShownWhole() {
        TestDesk desk;
        Stock(desk, "B200000002\tX200000002\r\n");
        CMagazzino dlg(desk.context, Receiver(desk));
        QCOMPARE(dlg.List()->item(0)->text(), QString("B200000002\tX200000002"));
        // Columns line up only in a font whose characters all have one width.
        const QFontMetrics metrics(dlg.List()->font());
        // The narrowest and the widest letters, ten of each, take the same width only in a
        // fixed-pitch font.
        QCOMPARE(metrics.horizontalAdvance("iiiiiiiiii"), metrics.horizontalAdvance("MMMMMMMMMM"));
    }

    void cancelLeavesTheFile() {
        TestDesk desk;
        Stock(desk, kFive);
        CMagazzino dlg(desk.context, Receiver(desk));
        dlg.show();
        SelectRows(dlg.List(), {0, 2});
        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(dlg.TakenEntries().empty());
        QCOMPARE(ReadAll(desk.Warehouse()), std::string(kFive));
        // Cancelling must not leave a backup either, even though rows were selected.
        QVERIFY(!fs::exists(desk.WarehouseBackup()));
    }

    void escapeTakesNothing() {
        TestDesk desk;
        Stock(desk, kFive);
        CMagazzino dlg(desk.context, Receiver(desk));
        dlg.show();
        // No widget has the application's focus until the window is active, so the focus check
        // below depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QCOMPARE(QApplication::focusWidget(), dlg.ImportButton());
        SelectRows(dlg.List(), {4});
        QTest::keyClick(dlg.List(), Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(ReadAll(desk.Warehouse()), std::string(kFive));
    }

    void returnTakesTheSelection() {
        TestDesk desk;
        Stock(desk, kFive);
        CMagazzino dlg(desk.context, Receiver(desk));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        SelectRows(dlg.List(), {4});
        // The key goes to the list, not to the button, so this checks that Return in the list
        // still reaches the dialog and accepts it.
        QTest::keyClick(dlg.List(), Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.TakenEntries(), torvane::Entries({"E500000005"}));
    }

    void missingFileGivesEmptyListAndImportWritesItEmpty() {
        TestDesk desk;
        // An empty text makes Stock write nothing, so the dialog opens on a path that does not
        // exist.
        Stock(desk, "");
        CMagazzino dlg(desk.context, Receiver(desk));
        QCOMPARE(dlg.List()->count(), 0);
        dlg.Import();
        QCOMPARE(ReadAll(desk.Warehouse()), std::string());
        QVERIFY(desk.desktop.messages.empty());
    }

    // The rewrite fails: the rows stay listed, nothing is taken, the dialog stays
    // open; a later "Importa" that succeeds takes each row once.
    void failedRewritePutsRowsBack() {
        TestDesk desk;
        Stock(desk, kFive);
        CMagazzino dlg(desk.context, Receiver(desk));
        dlg.show();
        SelectRows(dlg.List(), {1, 3});
        // The dialog has its rows already, so moving the file aside changes only what the rewrite
        // meets, and keeps the bytes for the second attempt.
        fs::rename(desk.Warehouse(), desk.work.Path() / "saved");
        fs::create_directory(desk.Warehouse());  // a folder in the way of the rewrite

        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Errore apertura file"}));
        QCOMPARE(desk.desktop.messages.front().kind, MessageKind::Warning);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.TakenEntries().empty());
        QCOMPARE(Rows(dlg.List()), QStringList({"A100000001", "B200000002\tX200000002",
                                                "C300000003", "D400000004", "E500000005"}));
        // The selection survives the failure, which is why the second click below needs no new
        // selection.
        QCOMPARE(dlg.List()->selectionModel()->selectedRows().size(), 2);

        // Removing the folder this way works only while it is empty, so it also fails the test if
        // something was written inside.
        fs::remove(desk.Warehouse());
        fs::rename(desk.work.Path() / "saved", desk.Warehouse());
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.TakenEntries(), torvane::Entries({"B200000002\tX200000002", "D400000004"}));
        QCOMPARE(ReadAll(desk.Warehouse()),
                 std::string("A100000001\r\nC300000003\r\nE500000005\r\n"));
    }

    // Whatever stands as "Magazzino.spd", the dialog neither crashes nor waits nor
    // writes: a file of more rows than a window can hold (by its size alone, or
    // counted) is refused with a message naming it; a pipe, an endless device or
    // a folder shows no rows, and "Importa" refuses it. What is read is bounded.
    void anyWarehouseFileNeverCrashesWaitsOrIsWritten_data() {
        // Qt Test runs the slot of the same name once for each row added here. The second column
        // tells whether the dialog refuses at opening with a message of its own, or only lists
        // nothing.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("sparse 5 GiB") << "sparse" << true;
        QTest::newRow("1,000,001 rows") << "rows" << true;
#ifndef _WIN32  // no named pipe and no device a Windows folder can hold
        QTest::newRow("pipe") << "pipe" << false;
        QTest::newRow("/dev/zero") << "zero" << false;
#endif
        QTest::newRow("folder") << "folder" << false;
    }
    void anyWarehouseFileNeverCrashesWaitsOrIsWritten() {
        QFETCH(QString, kind);
        QFETCH(bool, tooLarge);
        TestDesk desk;
        const fs::path f = desk.Warehouse();
        // Stays 0 for every kind except "rows": the others must be turned away without a single
        // read.
        int maxReads = 0;
        if (kind == "sparse") {
            std::ofstream(f).close();
            // Sets the length without writing data. The shift is done in a 64-bit type because 5
            // GiB, 5368709120 bytes, does not fit in 32 bits.
            fs::resize_file(f, std::uintmax_t{5} << 30);
        } else if (kind == "rows") {
            std::string overMillion;
            for (int i = 0; i < 1'000'001; ++i) overMillion += "\r\n";
            std::ofstream(f, std::ios::binary) << overMillion;
            // 1,000,001 rows of two bytes make 2,000,002 bytes; divided by 65536 that is 30, plus
            // one for the remainder, so at most 31 reads.
            maxReads = int(overMillion.size() / 65536 + 1);
#ifndef _WIN32
        } else if (kind == "pipe") {
            // Opening a pipe for reading normally blocks until a writer appears, and none ever
            // does here, so a careless open would hang the test.
            QCOMPARE(::mkfifo(f.c_str(), 0600), 0);
        } else if (kind == "zero") {
            fs::create_symlink("/dev/zero", f);
#endif
        } else {
            fs::create_directory(f);
        }
        // Taken without following links, so a symlink replaced by a regular file would be noticed
        // at the end.
        const auto type = fs::symlink_status(f).type();
        int reads = 0;
        // The hook counts reads in a local variable held by reference, so it must be removed
        // before this function ends. Removing it right after construction also limits the count to
        // the opening.
        torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
            reads += call == torvane::FileCall::Read;
            return 0;
        });
        CMagazzino dlg(desk.context, Receiver(desk));
        torvane::SetFileCallHook({});
        QVERIFY2(reads <= maxReads, qPrintable(QString::number(reads)));
        QCOMPARE(dlg.List()->count(), 0);
        const QString refusal = tooLarge ? "Magazzino troppo grande per essere aperto: " +
                                               QString::fromStdString(f.string())
                                         : QString();
        QCOMPARE(dlg.OpenRefusal(), refusal);
        dlg.show();
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.TakenEntries().empty());
        // One message in all by now, so opening and importing together must not report the refusal
        // twice.
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({tooLarge ? refusal : QString("Errore apertura file")}));
        QCOMPARE(fs::symlink_status(f).type(), type);
        QVERIFY(!fs::exists(desk.WarehouseBackup()));
        // The work folder holds the stocked item and nothing else, so no temporary file was left
        // behind.
        QCOMPARE(std::distance(fs::directory_iterator(desk.work.Path()), {}), 1);
    }
};

QTEST_MAIN(WarehouseDialogTest)
#include "warehouse_dialog_test.moc"
