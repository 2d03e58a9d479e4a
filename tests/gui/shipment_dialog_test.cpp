#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "ShipmentWindowDriver.h"
#include "ShipmentWindowEnv.h"
#include "common/file_io.h"
#include "desktop/QtText.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "small_disk.h"

namespace fs = std::filesystem;
using torvane::ShipmentIdentity;

namespace {

using Env = ShipmentWindowEnv;

// Clicks a radio button on its indicator, the part that takes clicks.
void ClickRadio(QRadioButton* radio) {
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

}  // namespace

class ShipmentDialogTest : public QObject {
    Q_OBJECT
private slots:
    void newShipmentOpensEmptyAndWritesItsFile() {
        Env env;
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        QCOMPARE(dlg.windowTitle(), QString("240317093005 A100 "));
        QCOMPARE(dlg.DestinationLabel()->text(), QString("ROMA"));
        QCOMPARE(dlg.MethodLabel()->text(), QString("Air"));
        QCOMPARE(dlg.FirstRadio()->text(), QString("Valvola"));
        QVERIFY(dlg.FirstRadio()->isChecked());
        QVERIFY(dlg.SecondRadio()->isHidden());
        QCOMPARE(dlg.ScanColumn(), 0);
        QCOMPARE(dlg.CounterLabel()->text(), QString("0/50"));
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        QCOMPARE(dlg.List()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(ReadAll(env.File(OneProduct())), std::string());
        QVERIFY(!fs::exists(env.File(OneProduct(), torvane::kBackupExtension)));
        QVERIFY(env.desktop.messages.empty());
    }

    void openShipmentShowsItsEntriesAndKeepsAFirstBackup() {
        Env env;
        env.Preload(TwoProducts(), "AB12345678\r\nCD12345678\tEF12345678\r\n");
        CSpedizioneDlg dlg(env.context, TwoProducts(), false);
        QCOMPARE(dlg.windowTitle(), QString("240317093005 A100 B200"));
        QCOMPARE(dlg.SecondRadio()->text(), QString("Pompa"));
        QVERIFY(!dlg.SecondRadio()->isHidden());
        QVERIFY(!dlg.SecondRadio()->isChecked());
        QCOMPARE(Rows(dlg), QStringList({"AB12345678", "CD12345678\tEF12345678"}));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(ReadAll(env.File(TwoProducts(), torvane::kBackupExtension)),
                 std::string("AB12345678\r\nCD12345678\tEF12345678\r\n"));
    }

    void scannedSerialIsAcceptedAndSaved() {
        Env env;
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(dlg.SerialEdit()->text(), QString());
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345"}));
        QCOMPARE(dlg.CounterLabel()->text(), QString("1/50"));
        QCOMPARE(ReadAll(env.File(OneProduct())), std::string("ABCDE12345\r\n"));

        // Lower case typed on the keyboard arrives as capitals.
        QTest::keyClicks(dlg.SerialEdit(), "abcde12346");
        QCOMPARE(dlg.SerialEdit()->text(), QString("ABCDE12346"));
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Enter);
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(ReadAll(env.File(OneProduct())), std::string("ABCDE12345\r\nABCDE12346\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(env.index.Count(), std::size_t(2));
    }

    void refusalsAreWarningsAndChangeNothing() {
        struct Case {
            const char* typed;
            std::string ownFile;
            bool inIndex;  // the serial is indexed and held by another shipment
            QString expected;
        };
        const Case cases[] = {
            {"", "", false, "Numero di serie non valido"},
            {"ABCDE1234", "", false, "Numero di serie non valido"},
            {"ABCDE 2345", "", false, "Numero di serie non valido"},
            {"ABCDE-2345", "", false, "Numero di serie non valido"},
            {"XYZ0000001", "XYZ0000001\tFGHIJ67890\r\n", false,
             "Numero di serie gia' presente il lista"},
            {"KLMNO13579", "", true, "<found>"},
        };
        for (const Case& c : cases) {
            Env env;
            const std::string own = c.ownFile;
            env.Preload(OneProduct(), own);
            QString expected = c.expected;
            if (c.inIndex) {
                const fs::path other = env.work.Write("MILANO/Truck/2401/240105080000_A100_ _3.spx",
                                                      "X000000001\r\nKLMNO13579\r\n");
                env.index.Add("KLMNO13579");
                expected =
                    "Numero di serie KLMNO13579\n\ntrovato in\n" + Q(torvane::PathToUtf8(other));
            }
            CSpedizioneDlg dlg(env.context, OneProduct(), false);
            dlg.show();
            const QStringList rowsBefore = Rows(dlg);
            const QString counterBefore = dlg.CounterLabel()->text();
            Scan(dlg, c.typed);
            QCOMPARE(env.desktop.messages.size(), std::size_t(1));
            QCOMPARE(env.desktop.messages[0].text, expected);
            QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
            QCOMPARE(dlg.SerialEdit()->text(), QString());
            QCOMPARE(Rows(dlg), rowsBefore);
            QCOMPARE(dlg.CounterLabel()->text(), counterBefore);
            QCOMPARE(ReadAll(env.File(OneProduct())), own);
        }
    }

    void secondColumnSerialIsCaughtByTheIndexInThisShipmentsFile() {
        Env env;
        CSpedizioneDlg dlg(env.context, TwoProducts(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        ClickRadio(dlg.SecondRadio());
        QCOMPARE(dlg.ScanColumn(), 1);
        Scan(dlg, "FGHIJ67890");
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345\tFGHIJ67890"}));
        QCOMPARE(ReadAll(env.File(TwoProducts())), std::string("ABCDE12345\tFGHIJ67890\r\n"));

        ClickRadio(dlg.FirstRadio());
        Scan(dlg, "FGHIJ67890");
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList({"Numero di serie ABCDE12345\tFGHIJ67890\n\ntrovato in\n" +
                              Q(torvane::PathToUtf8(env.File(TwoProducts())))}));
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345\tFGHIJ67890"}));
    }

    void radiosChooseTheColumnAndGiveTheFocusBack() {
        Env env;
        CSpedizioneDlg dlg(env.context, TwoProducts(), false);
        dlg.show();
        dlg.List()->setFocus();
        ClickRadio(dlg.SecondRadio());
        QCOMPARE(dlg.ScanColumn(), 1);
        QVERIFY(dlg.SecondRadio()->isChecked());
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        dlg.List()->setFocus();
        ClickRadio(dlg.FirstRadio());
        QCOMPARE(dlg.ScanColumn(), 0);
        QVERIFY(dlg.FirstRadio()->isChecked());
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
    }

    void secondColumnFillsEntriesInOrderAndRefusesWhenFull() {
        Env env;
        env.Preload(TwoProducts(), "ABCDE12345\r\nXYZ0000001\r\n");
        CSpedizioneDlg dlg(env.context, TwoProducts(), false);
        dlg.show();
        ClickRadio(dlg.SecondRadio());
        Scan(dlg, "KLMNO13579");
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345\tKLMNO13579", "XYZ0000001"}));
        Scan(dlg, "KLMNO24680");
        const std::string full = "ABCDE12345\tKLMNO13579\r\nXYZ0000001\tKLMNO24680\r\n";
        QCOMPARE(ReadAll(env.File(TwoProducts())), full);
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QVERIFY(env.desktop.messages.empty());

        // No entry left without a second column: the scan is refused aloud.
        Scan(dlg, "KLMNO11111");
        QCOMPARE(
            env.desktop.MessageTexts(),
            QStringList({"Nessuna riga senza seconda colonna:\nnumero di serie non inserito"}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
        QCOMPARE(ReadAll(env.File(TwoProducts())), full);
        QCOMPARE(dlg.List()->count(), 2);
    }

    void secondColumnOnAnEmptyListIsRefusedAloud() {
        Env env;
        CSpedizioneDlg dlg(env.context, TwoProducts(), false);
        dlg.show();
        ClickRadio(dlg.SecondRadio());
        Scan(dlg, "KLMNO13579");
        QCOMPARE(
            env.desktop.MessageTexts(),
            QStringList({"Nessuna riga senza seconda colonna:\nnumero di serie non inserito"}));
        QCOMPARE(dlg.List()->count(), 0);
        QCOMPARE(dlg.CounterLabel()->text(), QString("0/50"));
        QCOMPARE(ReadAll(env.File(TwoProducts())), std::string());

        // Back in the first column the same serial is taken.
        ClickRadio(dlg.FirstRadio());
        Scan(dlg, "KLMNO13579");
        QCOMPARE(Rows(dlg), QStringList({"KLMNO13579"}));
        QCOMPARE(env.desktop.messages.size(), std::size_t(1));
    }

    void editHoldsAtMostTenCharactersAndStillEdits() {
        Env env;
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        QLineEdit* edit = dlg.SerialEdit();
        QTest::keyClicks(edit, "ABCDE12345XYZ");
        QCOMPARE(edit->text(), QString("ABCDE12345"));
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClicks(edit, "Z");  // full: not even at the front
        QCOMPARE(edit->text(), QString("ABCDE12345"));
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString("ABCDE1234"));
        QTest::keyClicks(edit, "67");
        QCOMPARE(edit->text(), QString("ABCDE12346"));
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(edit->text(), QString("BCDE12346"));
        QTest::keyClicks(edit, "Z");
        QCOMPARE(edit->text(), QString("ZBCDE12346"));
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Left);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString("ZBCDE1236"));
        QVERIFY(env.desktop.messages.empty());
    }

    void pastedTextIsCutToTen() {
        Env env;
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        QLineEdit* edit = dlg.SerialEdit();
        edit->setText("abcde12345XYZ");
        QCOMPARE(edit->text(), QString("ABCDE12345"));

        edit->clear();
        QGuiApplication::clipboard()->setText("ZYXWV98765QRS");
        QTest::keyClicks(edit, "ABC");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString("ABCZYXWV98"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(Rows(dlg), QStringList({"ABCZYXWV98"}));
    }

    void dialogKeysNeitherExportNorCloseNorMoveTheFocus() {
        Env env;
        env.Preload(OneProduct(), "XYZ0000001\r\n");
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        QSignalSpy exports(dlg.ExportButton(), &QPushButton::clicked);
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QVERIFY(dlg.ExportButton()->isDefault());

        Scan(dlg, "ABC");  // refused
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Return);
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Escape);
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Tab);
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        QCOMPARE(env.desktop.messages.size(), std::size_t(3));

        dlg.List()->setFocus();
        dlg.List()->setCurrentRow(0);
        QTest::keyClick(dlg.List(), Qt::Key_Return);
        QTest::keyClick(dlg.List(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(dlg.List(), Qt::Key_Escape);
        QTest::keyClick(dlg.List(), Qt::Key_Tab);
        QCOMPARE(dlg.focusWidget(), dlg.List());

        QCOMPARE(exports.count(), 0);
        QVERIFY(env.desktop.questions.isEmpty());
        QVERIFY(dlg.isVisible());
        QCOMPARE(env.desktop.messages.size(), std::size_t(3));
        QCOMPARE(Rows(dlg), QStringList({"XYZ0000001"}));
    }

    void archivedShipmentIsReadOnlyAndNeverWritten() {
        Env env;
        const std::string bytes = "AB12345678\r\nCD12345678\tEF12345678\r\n";
        const fs::path spx = env.Preload(TwoProducts(), bytes, torvane::kArchivedExtension);
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(spx, old);

        CSpedizioneDlg dlg(env.context, TwoProducts(), true);
        dlg.show();
        QVERIFY(!dlg.SerialEdit()->isEnabled());
        QVERIFY(dlg.ExportButton()->isEnabled());
        QVERIFY(dlg.SecondRadio()->isEnabled());
        QCOMPARE(Rows(dlg), QStringList({"AB12345678", "CD12345678\tEF12345678"}));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QVERIFY(dlg.List()->IsReadOnly());
        QVERIFY(dlg.List()->BuildMenu() == nullptr);

        Scan(dlg, "ABCDE12345");
        ClickRadio(dlg.SecondRadio());
        QCOMPARE(dlg.List()->count(), 2);
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(ReadAll(spx), bytes);
        QVERIFY(fs::last_write_time(spx) == old);
        QVERIFY(!fs::exists(env.File(TwoProducts())));
        QVERIFY(!fs::exists(env.File(TwoProducts(), torvane::kBackupExtension)));
    }

    void closingAsksAndNoKeepsTheDialogOpen() {
        Env env;
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        env.desktop.answers = {false, true};
        dlg.close();
        QCOMPARE(env.desktop.questions, QStringList({"Conferma uscita ?"}));
        QVERIFY(dlg.isVisible());
        dlg.close();
        QCOMPARE(env.desktop.questions.size(), 2);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(ReadAll(env.File(OneProduct())), std::string("ABCDE12345\r\n"));
    }

    // A serial the file could not take is refused, not left in the list to be
    // lost when the window closes; once the disk takes it, it is accepted.
    void failedSaveRefusesTheSerial() {
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        Env env;
        SmallDisk disk(env.work.Path() / "disk", 1 << 20);
        if (!disk.Mounted())
            QSKIP("mounting not allowed here");
        env.UseWorkFolder(disk.Path());
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        QVERIFY(disk.MakeReadOnly());
        Scan(dlg, "ABCDE12345");
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList({"Errore apertura file:\nnumero di serie non inserito"}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
        QCOMPARE(Rows(dlg), QStringList());
        QCOMPARE(dlg.CounterLabel()->text(), QString("0/50"));
        QCOMPARE(ReadAll(env.File(OneProduct())), std::string());

        QVERIFY(disk.MakeWritable());
        Scan(dlg, "ABCDE12345");
        QCOMPARE(env.desktop.messages.size(), std::size_t{1});
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345"}));
        QCOMPARE(ReadAll(env.File(OneProduct())), std::string("ABCDE12345\r\n"));
    }

    void listMenuOffersTheCommandsInOrder() {
        Env env;
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        CSerialList* list = dlg.List();
        std::unique_ptr<QMenu> menu = list->BuildMenu();
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->title(), QString("Gestione lista"));
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(texts, QStringList({"Esporta a nuova ...", "Esporta a esistente ...",
                                     "Esporta a magazzino ...", "-", "Importa da magazzino ...",
                                     "-", "Elimina"}));
        QSignalSpy toNew(list, &CSerialList::ExportToNewRequested);
        QSignalSpy toExisting(list, &CSerialList::ExportToExistingRequested);
        QSignalSpy toWarehouse(list, &CSerialList::ExportToWarehouseRequested);
        QSignalSpy fromWarehouse(list, &CSerialList::ImportFromWarehouseRequested);
        QSignalSpy erase(list, &CSerialList::DeleteRequested);
        const QList<QSignalSpy*> spies{&toNew, &toExisting, &toWarehouse, &fromWarehouse, &erase};
        int command = 0;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            a->trigger();
            for (int i = 0; i < spies.size(); ++i)
                QCOMPARE(spies[i]->count(), i <= command ? 1 : 0);
            ++command;
        }
    }

    void rightClickKeepsTheSelection() {
        Env env;
        env.Preload(OneProduct(), "A000000001\r\nA000000002\r\nA000000003\r\n");
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        CSerialList* list = dlg.List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(1)).center());
        QCOMPARE(list->selectedItems().size(), 2);
        QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                          list->visualItemRect(list->item(2)).center());
        QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                          QPoint(5, list->viewport()->height() - 5));  // below the last entry
        QVERIFY(list->item(0)->isSelected());
        QVERIFY(list->item(1)->isSelected());
        QVERIFY(!list->item(2)->isSelected());
    }

    // Scrolling the list with its scroll bar leaves the focus in the serial edit:
    // the next scan must not be lost in the list.
    void scrollBarLeavesTheFocusInTheSerialEdit() {
        Env env;
        std::string lines;
        for (int i = 10; i < 90; ++i) lines += "BBBBB000" + std::to_string(i) + "\r\n";
        env.Preload(OneProduct(), lines);
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg.SerialEdit()));
        QScrollBar* bar = dlg.List()->verticalScrollBar();
        QVERIFY(bar->isVisible() && bar->maximum() > 0);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 3));
        QVERIFY(bar->value() > 0);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg.SerialEdit()));
        Scan(dlg, "AAAAA00001");
        QCOMPARE(dlg.List()->count(), 81);
        QCOMPARE(dlg.CounterLabel()->text(), QString("81/50"));
    }

    void radioCaptionsLeaveOutTheArchiveLineEnd() {
        Env env;
        ShipmentIdentity id = TwoProducts();
        id.description1 = "Valvola\n";  // the last field of an archive line keeps its LF
        id.description2 = "\n";
        CSpedizioneDlg dlg(env.context, id, false);
        QCOMPARE(dlg.FirstRadio()->text(), QString("Valvola"));
        QCOMPARE(dlg.SecondRadio()->text(), QString());
        QVERIFY(!dlg.SecondRadio()->isHidden());  // a description was found: two products
    }

    void scanStartedInTheListGoesToTheSerialEdit() {
        Env env;
        env.Preload(OneProduct(), "BBBBB00001\r\nBBBBB00002\r\n");
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // The operator clicks an entry, then scans: each key goes where the focus is.
        QListWidget* list = dlg.List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        for (QChar c : QString("AAAAA00003"))
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(dlg.Entries(), torvane::Entries({"BBBBB00001", "BBBBB00002", "AAAAA00003"}));
        QCOMPARE(ReadAll(env.File(OneProduct())),
                 std::string("BBBBB00001\r\nBBBBB00002\r\nAAAAA00003\r\n"));
        QVERIFY(env.desktop.messages.empty());
        // Arrow keys still move in the list.
        list->setFocus();
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
    }

    void secondColumnLinesUpWhenShown() {
        const struct {
            QString entry, shown;
        } cases[] = {
            {"ABCDE12345\tFGHIJ67890", "ABCDE12345  FGHIJ67890"},
            {"\tFGHIJ67890", "            FGHIJ67890"},
            {"AB\tFGHIJ67890", "AB          FGHIJ67890"},
            {"ABCDE12345", "ABCDE12345"},
            {"ABCDE1234567\tF", "ABCDE1234567            F"},  // past the stop: the next one
        };
        for (const auto& c : cases) QCOMPARE(CSerialList::DisplayText(c.entry), c.shown);
    }

    // Whatever stands where the shipment's file should be, the window neither
    // crashes nor waits: a file far too large to be a shipment is refused with a
    // message naming it, before a byte is read; a pipe or an endless device is
    // refused as unreadable without a read. Nothing is written over any of them.
    void anyFileAnySizeIsRefusedWithAMessage() {
        struct Case {
            const char* what;
            std::function<void(const fs::path&)> make;
            bool tooLarge;
        };
        const Case cases[] = {
            {"sparse 5 GiB",
             [](const fs::path& f) {
                 std::ofstream(f).close();
                 fs::resize_file(f, std::uintmax_t{5} << 30);
             },
             true},
            {"pipe", [](const fs::path& f) { QCOMPARE(::mkfifo(f.c_str(), 0600), 0); }, false},
            {"/dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, false},
        };
        for (const Case& c : cases) {
            Env env;
            const fs::path spd = env.Spd(OneProduct());
            c.make(spd);
            int reads = 0;
            torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
                reads += call == torvane::FileCall::Read;
                return 0;
            });
            CSpedizioneDlg dlg(env.context, OneProduct(), false);
            torvane::SetFileCallHook({});
            QVERIFY2(!dlg.Loaded(), c.what);
            QCOMPARE(reads, 0);
            QCOMPARE(dlg.List()->count(), 0);
            QCOMPARE(dlg.LoadRefusal(),
                     c.tooLarge ? "Spedizione troppo grande per essere aperta: " +
                                      Q(torvane::PathToUtf8(spd))
                                : QString("Errore apertura file"));
            QVERIFY(env.desktop.messages.empty());
            QVERIFY2(!fs::exists(env.File(OneProduct(), torvane::kBackupExtension)), c.what);
            QCOMPARE(std::distance(fs::directory_iterator(spd.parent_path()), {}), 1);
            if (c.tooLarge)
                QCOMPARE(fs::file_size(spd), std::uintmax_t{5} << 30);
        }
    }

    // A save whose folder cannot be synced stands (the file holds the serial) but
    // is not confirmed on disk: the window says so once, however many such saves
    // follow. A sync that fails once and then works is no news.
    void unconfirmedSaveIsSaidOnce() {
        for (bool persisting : {false, true}) {
            Env env;
            CSpedizioneDlg dlg(env.context, OneProduct(), false);
            dlg.show();
            int syncs = 0;
            torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
                if (call != torvane::FileCall::SyncFolder)
                    return 0;
                return (persisting || ++syncs % 2 == 1) ? EIO : 0;
            });
            Scan(dlg, "ABCDE12345");
            Scan(dlg, "ABCDE12346");
            Select(dlg, {0});
            Command(dlg, "Elimina");
            torvane::SetFileCallHook({});
            QCOMPARE(Rows(dlg), QStringList({"ABCDE12346"}));
            QCOMPARE(ReadAll(env.Spd(OneProduct())), std::string("ABCDE12346\r\n"));
            QStringList said = {"Cancellati 1 elementi"};
            if (persisting)
                said.insert(0, "Salvataggio non confermato sul disco: controllare la cartella "
                               "lavoro");
            QCOMPARE(env.desktop.MessageTexts(), said);
        }
    }

    // "Importa da magazzino ..." of a warehouse file too large to be a list says
    // so instead of opening the warehouse; nothing moves.
    void tooLargeWarehouseIsNotOpened() {
        Env env;
        const fs::path warehouse = env.work.Path() / "Magazzino.spd";
        std::ofstream(warehouse).close();
        fs::resize_file(warehouse, std::uintmax_t{3} << 30);
        env.Preload(OneProduct(), "A000000001\r\n");
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        bool opened = false;
        env.desktop.modalHandlers.push_back([&](QDialog&) {
            opened = true;
            return int(QDialog::Rejected);
        });
        Command(dlg, "Importa da magazzino ...");
        QVERIFY(!opened);
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList({"Magazzino troppo grande per essere aperto: " +
                              Q(torvane::PathToUtf8(warehouse))}));
        QCOMPARE(Rows(dlg), QStringList({"A000000001"}));
        QCOMPARE(fs::file_size(warehouse), std::uintmax_t{3} << 30);
        QVERIFY(!fs::exists(env.work.Path() / "Magazzino.bak"));
    }

    // "Esporta a esistente ..." onto a shipment whose last line lost its line end:
    // the moved entry is a line of its own.
    void exportToAnUnterminatedShipmentStartsALine() {
        Env env;
        env.Preload(OneProduct(), "A000000001\r\nA000000002\r\n");
        ShipmentIdentity other = OneProduct(9);
        other.timestamp = "240101000000";
        const fs::path target = env.Preload(other, "P00000");
        CSpedizioneDlg dlg(env.context, OneProduct(), false);
        Select(dlg, {1});
        env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(target)));
        Command(dlg, "Esporta a esistente ...");
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Aggiunti 1 elementi"}));
        QCOMPARE(ReadAll(target), std::string("P00000\r\nA000000002\r\n"));
        QCOMPARE(torvane::LoadEntries(target), (torvane::Entries{"P00000", "A000000002"}));
    }
};

QTEST_MAIN(ShipmentDialogTest)
#include "shipment_dialog_test.moc"
