#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "common/file_io.h"

#include "ScriptedDesktopServices.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "temp_folder.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;

namespace {

// A work folder holding a warehouse file, and what a dialog needs around it.
struct Desk {
    TempFolder work;
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex serials{16};
    AppContext context{settings, desktop, serials};

    explicit Desk(std::string_view warehouse) {
        settings.texts["Cartella lavoro"] = work.Utf8();
        if (!warehouse.empty())
            work.Write("Magazzino.spd", warehouse);
    }
    fs::path Spd() const { return work.Path() / "Magazzino.spd"; }
    fs::path Bak() const { return work.Path() / "Magazzino.bak"; }
};

QStringList Rows(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// Selects rows the way the operator does: a click, then Ctrl+clicks.
void SelectRows(QListWidget* list, std::initializer_list<int> rows) {
    bool first = true;
    for (int row : rows) {
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
                          first ? Qt::NoModifier : Qt::ControlModifier, r.center());
        first = false;
    }
}

const char kFive[] =
    "E500000005\r\nA100000001\r\nD400000004\r\nB200000002\tX200000002\r\nC300000003\r\n";

}  // namespace

class WarehouseDialogTest : public QObject {
    Q_OBJECT
private slots:
    void listIsSortedWithoutRegardToCase() {
        Desk desk("B200000002\r\na300000003\r\nA100000001\r\n\r\nc400000004\r\n");
        CMagazzino dlg(desk.context);
        QCOMPARE(dlg.windowTitle(), QString("Magazzino"));
        QCOMPARE(Rows(dlg.List()),
                 QStringList({"", "A100000001", "a300000003", "B200000002", "c400000004"}));
        QCOMPARE(dlg.List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void importWithNothingSelectedRewritesInDisplayOrder() {
        Desk desk("B200000002\r\nA100000001\r\n");
        CMagazzino dlg(desk.context);
        dlg.show();
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(dlg.TakenEntries().empty());
        QCOMPARE(ReadAll(desk.Spd()), std::string("A100000001\r\nB200000002\r\n"));
        QVERIFY(desk.desktop.messages.empty());
    }

    void importTakesSelectedRowsTopToBottom() {
        Desk desk(kFive);
        CMagazzino dlg(desk.context);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        SelectRows(dlg.List(), {3, 1});  // fourth and second, in that order
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The TAB entry is taken whole.
        QCOMPARE(dlg.TakenEntries(), torvane::Entries({"B200000002\tX200000002", "D400000004"}));
        QCOMPARE(ReadAll(desk.Spd()), std::string("A100000001\r\nC300000003\r\nE500000005\r\n"));
        QCOMPARE(ReadAll(desk.Bak()), std::string(kFive));
    }

    void backupIsMadeOnceAndKept() {
        Desk desk(kFive);
        {
            CMagazzino dlg(desk.context);
            dlg.List()->item(0)->setSelected(true);
            dlg.Import();
            QCOMPARE(dlg.TakenEntries(), torvane::Entries({"A100000001"}));
        }
        {
            CMagazzino dlg(desk.context);
            QCOMPARE(dlg.List()->count(), 4);
            dlg.List()->item(0)->setSelected(true);
            dlg.Import();
            QCOMPARE(dlg.TakenEntries(), torvane::Entries({"B200000002\tX200000002"}));
        }
        QCOMPARE(ReadAll(desk.Bak()), std::string(kFive));
        QCOMPARE(ReadAll(desk.Spd()), std::string("C300000003\r\nD400000004\r\nE500000005\r\n"));
    }

    void tabEntryIsShownWhole() {
        Desk desk("B200000002\tX200000002\r\n");
        CMagazzino dlg(desk.context);
        QCOMPARE(dlg.List()->item(0)->text(), QString("B200000002\tX200000002"));
        // Columns line up only in a font whose characters all have one width.
        const QFontMetrics metrics(dlg.List()->font());
        QCOMPARE(metrics.horizontalAdvance("iiiiiiiiii"), metrics.horizontalAdvance("MMMMMMMMMM"));
    }

    void cancelLeavesTheFile() {
        Desk desk(kFive);
        CMagazzino dlg(desk.context);
        dlg.show();
        SelectRows(dlg.List(), {0, 2});
        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(dlg.TakenEntries().empty());
        QCOMPARE(ReadAll(desk.Spd()), std::string(kFive));
        QVERIFY(!fs::exists(desk.Bak()));
    }

    void standardKeys() {
        {
            Desk desk(kFive);
            CMagazzino dlg(desk.context);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            QCOMPARE(QApplication::focusWidget(), dlg.ImportButton());
            SelectRows(dlg.List(), {4});
            QTest::keyClick(dlg.List(), Qt::Key_Escape);
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QCOMPARE(ReadAll(desk.Spd()), std::string(kFive));
        }
        {
            Desk desk(kFive);
            CMagazzino dlg(desk.context);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            SelectRows(dlg.List(), {4});
            QTest::keyClick(dlg.List(), Qt::Key_Return);
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(dlg.TakenEntries(), torvane::Entries({"E500000005"}));
        }
    }

    void missingFileGivesEmptyListAndImportWritesItEmpty() {
        Desk desk("");
        CMagazzino dlg(desk.context);
        QCOMPARE(dlg.List()->count(), 0);
        dlg.Import();
        QCOMPARE(ReadAll(desk.Spd()), std::string());
        QVERIFY(desk.desktop.messages.empty());
    }

    // The rewrite fails: the rows stay listed, nothing is taken, the dialog stays
    // open; a later "Importa" that succeeds takes each row once.
    void failedRewritePutsRowsBack() {
        Desk desk(kFive);
        CMagazzino dlg(desk.context);
        dlg.show();
        SelectRows(dlg.List(), {1, 3});
        fs::rename(desk.Spd(), desk.work.Path() / "saved");
        fs::create_directory(desk.Spd());  // a folder in the way of the rewrite

        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Errore apertura file"}));
        QCOMPARE(desk.desktop.messages.front().kind, MessageKind::Warning);
        QVERIFY(dlg.isVisible());
        QVERIFY(dlg.TakenEntries().empty());
        QCOMPARE(Rows(dlg.List()), QStringList({"A100000001", "B200000002\tX200000002",
                                                "C300000003", "D400000004", "E500000005"}));
        QCOMPARE(dlg.List()->selectionModel()->selectedRows().size(), 2);

        fs::remove(desk.Spd());
        fs::rename(desk.work.Path() / "saved", desk.Spd());
        QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.TakenEntries(), torvane::Entries({"B200000002\tX200000002", "D400000004"}));
        QCOMPARE(ReadAll(desk.Spd()), std::string("A100000001\r\nC300000003\r\nE500000005\r\n"));
    }

    // Whatever stands as "Magazzino.spd", the dialog neither crashes nor waits nor
    // writes: a file of more rows than a window can hold (by its size alone, or
    // counted) is refused with a message naming it; a pipe, an endless device or
    // a folder shows no rows, and "Importa" refuses it. What is read is bounded.
    void anyWarehouseFileNeverCrashesWaitsOrIsWritten() {
        std::string overMillion;
        for (int i = 0; i < 1'000'001; ++i) overMillion += "\r\n";
        struct Case {
            const char* what;
            std::function<void(const fs::path&)> make;
            bool tooLarge;
            int maxReads;
        };
        const Case cases[] = {
            {"sparse 5 GiB",
             [](const fs::path& f) {
                 std::ofstream(f).close();
                 fs::resize_file(f, std::uintmax_t{5} << 30);
             },
             true, 0},
            {"1,000,001 rows",
             [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << overMillion; }, true,
             int(overMillion.size() / 65536 + 1)},
            {"pipe", [](const fs::path& f) { QCOMPARE(::mkfifo(f.c_str(), 0600), 0); }, false, 0},
            {"/dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, false,
             0},
            {"folder", [](const fs::path& f) { fs::create_directory(f); }, false, 0},
        };
        for (const Case& c : cases) {
            Desk desk("");
            c.make(desk.Spd());
            const auto kind = fs::symlink_status(desk.Spd()).type();
            int reads = 0;
            torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
                reads += call == torvane::FileCall::Read;
                return 0;
            });
            CMagazzino dlg(desk.context);
            torvane::SetFileCallHook({});
            QVERIFY2(reads <= c.maxReads, c.what);
            QCOMPARE(dlg.List()->count(), 0);
            QVERIFY(dlg.RowsAsRead().empty());
            const QString refusal = c.tooLarge ? "Magazzino troppo grande per essere aperto: " +
                                                     QString::fromStdString(desk.Spd().string())
                                               : QString();
            QCOMPARE(dlg.OpenRefusal(), refusal);
            dlg.show();
            QTest::mouseClick(dlg.ImportButton(), Qt::LeftButton);
            QVERIFY2(dlg.isVisible(), c.what);
            QVERIFY(dlg.TakenEntries().empty());
            QCOMPARE(desk.desktop.MessageTexts(),
                     QStringList({c.tooLarge ? refusal : QString("Errore apertura file")}));
            QCOMPARE(fs::symlink_status(desk.Spd()).type(), kind);
            QVERIFY2(!fs::exists(desk.Bak()), c.what);
            QCOMPARE(std::distance(fs::directory_iterator(desk.work.Path()), {}), 1);
        }
    }
};

QTEST_MAIN(WarehouseDialogTest)
#include "warehouse_dialog_test.moc"
