/*
 * Tests the shipment window by working a real CSpedizioneDlg against real files in a TestDesk work
 * folder. A scan goes from the serial edit through the checks on form, list and index, then into
 * the list and the shipment's file, so tests compare the rows, the counter, the file bytes and the
 * recorded messages together. Files are preloaded before the window is built, because the
 * constructor loads them, and picks and answers are queued before the action that asks for them.
 * Some tests also make storage fail, with a global file-call hook, a small mounted disk or a
 * renamed folder, to see that no serial is lost or half accepted.
 */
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

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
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

// Clicks a radio button on its indicator, the part that takes clicks.
void ClickRadio(QRadioButton* radio) {
    // With no point given, mouseClick aims at the centre of the widget, which on a wide radio
    // button can lie past the caption and select nothing.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

}  // namespace

// Tests that open a window declare the desk before it. Destruction runs in reverse order, so the
// context the window was given outlives it.
class ShipmentDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Opening is enough to create the file, empty, before any scan. The last constructor argument
    // is false for an open shipment and true for an archived one.
    void newShipmentOpensEmptyAndWritesItsFile() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        // The title is the timestamp and both product codes joined by blanks, so an absent second
        // code leaves a trailing blank.
        QCOMPARE(dlg.windowTitle(), QString("240317093005 A100 "));
        QCOMPARE(dlg.DestinationLabel()->text(), QString("ROMA"));
        QCOMPARE(dlg.MethodLabel()->text(), QString("Air"));
        QCOMPARE(dlg.FirstRadio()->text(), QString("Valvola"));
        QVERIFY(dlg.FirstRadio()->isChecked());
        // isHidden() asks whether the radio itself was hidden. isVisible() would be false for
        // every control here, as the window is not shown yet.
        QVERIFY(dlg.SecondRadio()->isHidden());
        QCOMPARE(dlg.ScanColumn(), 0);
        QCOMPARE(dlg.CounterLabel()->text(), QString("0/50"));
        // The dialog's own focusWidget() remembers its focus child even while the window is not
        // active, unlike QApplication::focusWidget().
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        QCOMPARE(dlg.List()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(ReadAll(desk.File(OneProduct())), std::string());
        // There were no earlier contents to keep, so no backup is made.
        QVERIFY(!fs::exists(desk.File(OneProduct(), torvane::kBackupExtension)));
        QVERIFY(desk.desktop.messages.empty());
    }

    void openShipmentShowsItsEntriesAndKeepsAFirstBackup() {
        TestDesk desk;
        desk.Preload(TwoProducts(), "AB12345678\r\nCD12345678\tEF12345678\r\n");
        CSpedizioneDlg dlg(desk.context, TwoProducts(), false);
        QCOMPARE(dlg.windowTitle(), QString("240317093005 A100 B200"));
        QCOMPARE(dlg.SecondRadio()->text(), QString("Pompa"));
        QVERIFY(!dlg.SecondRadio()->isHidden());
        QVERIFY(!dlg.SecondRadio()->isChecked());
        QCOMPARE(Rows(dlg), QStringList({"AB12345678", "CD12345678\tEF12345678"}));
        // The counter counts rows, not serials: three serials on two lines give 2.
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        // The backup holds the bytes as they were at opening, before any scan can change the file.
        QCOMPARE(ReadAll(desk.File(TwoProducts(), torvane::kBackupExtension)),
                 std::string("AB12345678\r\nCD12345678\tEF12345678\r\n"));
    }

    void scannedSerialIsAcceptedAndSaved() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        // Each accepted scan is saved at once, so the file can be checked straight after it
        // without closing the window.
        Scan(dlg, "ABCDE12345");
        QVERIFY(desk.desktop.messages.empty());
        QCOMPARE(dlg.SerialEdit()->text(), QString());
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345"}));
        QCOMPARE(dlg.CounterLabel()->text(), QString("1/50"));
        QCOMPARE(ReadAll(desk.File(OneProduct())), std::string("ABCDE12345\r\n"));

        // Lower case typed on the keyboard arrives as capitals.
        QTest::keyClicks(dlg.SerialEdit(), "abcde12346");
        QCOMPARE(dlg.SerialEdit()->text(), QString("ABCDE12346"));
        // The keypad's Enter submits just as Return does.
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Enter);
        QVERIFY(desk.desktop.messages.empty());
        QCOMPARE(ReadAll(desk.File(OneProduct())), std::string("ABCDE12345\r\nABCDE12346\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        // Both accepted serials were also registered in the index, which is what later catches
        // them as duplicates in other shipments.
        QCOMPARE(desk.index.Count(), std::size_t(2));
    }

    void refusalsAreWarningsAndChangeNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("ownFile");
        QTest::addColumn<bool>("inIndex");  // indexed and held by another shipment
        QTest::addColumn<QString>("expected");
        // A malformed read is named, so that the operator sees what the scanner sent.
        const QString invalid = "Numero di serie non valido";
        // With nothing typed there is nothing to name, so the message has no colon and no text
        // after it.
        QTest::newRow("empty") << "" << QByteArray() << false << invalid;
        QTest::newRow("nine characters") << "ABCDE1234" << QByteArray() << false
                                         << invalid + ": ABCDE1234";
        // Ten characters long, like the dash row below: the length is right, so it is the
        // character that gets it refused.
        QTest::newRow("a space") << "ABCDE 2345" << QByteArray() << false
                                 << invalid + ": ABCDE 2345";
        QTest::newRow("a dash") << "ABCDE-2345" << QByteArray() << false
                                << invalid + ": ABCDE-2345";
        // Already in the first column of a row, so the list itself answers and no file is named. A
        // serial in the second column takes another path, shown in
        // secondColumnSerialIsCaughtByTheIndexInThisShipmentsFile.
        QTest::newRow("in this list") << "XYZ0000001" << QByteArray("XYZ0000001\tFGHIJ67890\r\n")
                                      << false << "Numero di serie gia' presente il lista";
        // A placeholder: the real message contains the path of the other file, which is known once
        // the desk exists, so the test fills it in.
        QTest::newRow("in another file") << "KLMNO13579" << QByteArray() << true << "<found>";
    }
    void refusalsAreWarningsAndChangeNothing() {
        QFETCH(QString, typed);
        QFETCH(QByteArray, ownFile);
        QFETCH(bool, inIndex);
        QFETCH(QString, expected);
        TestDesk desk;
        const std::string own = ownFile.toStdString();
        // Done for every row; where ownFile is empty this leaves an empty file, and the final
        // comparison still shows that nothing was added.
        desk.Preload(OneProduct(), own);
        if (inIndex) {
            // The serial is on the second line of a file in another destination's folder, so
            // finding it takes a search across the work folder and past the first line.
            const fs::path other = desk.work.Write("MILANO/Truck/2401/240105080000_A100_ _3.spx",
                                                   "X000000001\r\nKLMNO13579\r\n");
            // The file was written behind the index's back, so the serial has to be entered by
            // hand. The index knows that a serial is taken; the file search then tells where.
            desk.index.Add("KLMNO13579");
            expected = "Numero di serie KLMNO13579\n\ntrovato in\n" + Q(torvane::PathToUtf8(other));
        }
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        const QStringList rowsBefore = Rows(dlg);
        const QString counterBefore = dlg.CounterLabel()->text();
        Scan(dlg, typed);
        QCOMPARE(desk.desktop.messages.size(), std::size_t(1));
        QCOMPARE(desk.desktop.messages[0].text, expected);
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        // The edit is emptied after a refusal too, so the next scan does not run on from the bad
        // text.
        QCOMPARE(dlg.SerialEdit()->text(), QString());
        QCOMPARE(Rows(dlg), rowsBefore);
        QCOMPARE(dlg.CounterLabel()->text(), counterBefore);
        QCOMPARE(ReadAll(desk.File(OneProduct())), own);
    }

    void secondColumnSerialIsCaughtByTheIndexInThisShipmentsFile() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, TwoProducts(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        ClickRadio(dlg.SecondRadio());
        QCOMPARE(dlg.ScanColumn(), 1);
        // Fills the row begun by the first scan instead of adding one.
        Scan(dlg, "FGHIJ67890");
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345\tFGHIJ67890"}));
        QCOMPARE(ReadAll(desk.File(TwoProducts())), std::string("ABCDE12345\tFGHIJ67890\r\n"));

        // The serial now sits in the second column of this same list. The list's own duplicate
        // check does not report it; the index does, and the file search then leads to this
        // shipment's own file.
        ClickRadio(dlg.FirstRadio());
        Scan(dlg, "FGHIJ67890");
        // The message quotes the whole line that was found, tab included, not just the serial
        // scanned.
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({"Numero di serie ABCDE12345\tFGHIJ67890\n\ntrovato in\n" +
                              Q(torvane::PathToUtf8(desk.File(TwoProducts())))}));
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345\tFGHIJ67890"}));
    }

    void radiosChooseTheColumnAndGiveTheFocusBack() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, TwoProducts(), false);
        dlg.show();
        // Moves the focus away first, so that finding it back in the serial edit is the work of
        // the radio click.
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
        TestDesk desk;
        // Two rows, neither with a second column: there is room for exactly two second-column
        // scans.
        desk.Preload(TwoProducts(), "ABCDE12345\r\nXYZ0000001\r\n");
        CSpedizioneDlg dlg(desk.context, TwoProducts(), false);
        dlg.show();
        ClickRadio(dlg.SecondRadio());
        Scan(dlg, "KLMNO13579");
        // The topmost row without a second column is filled first; the row below waits for the
        // next scan.
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345\tKLMNO13579", "XYZ0000001"}));
        Scan(dlg, "KLMNO24680");
        const std::string full = "ABCDE12345\tKLMNO13579\r\nXYZ0000001\tKLMNO24680\r\n";
        QCOMPARE(ReadAll(desk.File(TwoProducts())), full);
        // Filling second columns adds no rows, so the count stays at 2.
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QVERIFY(desk.desktop.messages.empty());

        // No entry left without a second column: the scan is refused aloud.
        Scan(dlg, "KLMNO11111");
        QCOMPARE(
            desk.desktop.MessageTexts(),
            QStringList({"Nessuna riga senza seconda colonna:\nnumero di serie non inserito"}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        QCOMPARE(ReadAll(desk.File(TwoProducts())), full);
        QCOMPARE(dlg.List()->count(), 2);
    }

    void secondColumnOnAnEmptyListIsRefusedAloud() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, TwoProducts(), false);
        dlg.show();
        ClickRadio(dlg.SecondRadio());
        // A second-column serial needs a row to join. With none it is refused rather than starting
        // a row with an empty first column.
        Scan(dlg, "KLMNO13579");
        QCOMPARE(
            desk.desktop.MessageTexts(),
            QStringList({"Nessuna riga senza seconda colonna:\nnumero di serie non inserito"}));
        QCOMPARE(dlg.List()->count(), 0);
        QCOMPARE(dlg.CounterLabel()->text(), QString("0/50"));
        QCOMPARE(ReadAll(desk.File(TwoProducts())), std::string());

        // Back in the first column the same serial is taken.
        ClickRadio(dlg.FirstRadio());
        // Accepted because the refused attempt left no trace in the index; had it been registered,
        // this scan would be turned away as a duplicate.
        Scan(dlg, "KLMNO13579");
        QCOMPARE(Rows(dlg), QStringList({"KLMNO13579"}));
        QCOMPARE(desk.desktop.messages.size(), std::size_t(1));
    }

    void editHoldsAtMostTenCharactersAndStillEdits() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        QLineEdit* edit = dlg.SerialEdit();
        // Thirteen keys, of which the last three are dropped: the limit acts while typing, not at
        // submission.
        QTest::keyClicks(edit, "ABCDE12345XYZ");
        QCOMPARE(edit->text(), QString("ABCDE12345"));
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClicks(edit, "Z");  // full: not even at the front
        QCOMPARE(edit->text(), QString("ABCDE12345"));
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString("ABCDE1234"));
        // There is room for one character: the 6 makes ten again and the 7 is dropped.
        QTest::keyClicks(edit, "67");
        QCOMPARE(edit->text(), QString("ABCDE12346"));
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(edit->text(), QString("BCDE12346"));
        // Delete left the cursor at the front with nine characters in the edit, so there is room
        // and the Z goes in first.
        QTest::keyClicks(edit, "Z");
        QCOMPARE(edit->text(), QString("ZBCDE12346"));
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Left);
        // The cursor stands before the final 6, so Backspace takes the 4: ZBCDE12346 becomes
        // ZBCDE1236.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString("ZBCDE1236"));
        QVERIFY(desk.desktop.messages.empty());
    }

    void pastedTextIsCutToTen() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        QLineEdit* edit = dlg.SerialEdit();
        // Text set by code gets the same treatment as typed text: capitals, and no more than ten
        // characters.
        edit->setText("abcde12345XYZ");
        QCOMPARE(edit->text(), QString("ABCDE12345"));

        edit->clear();
        QGuiApplication::clipboard()->setText("ZYXWV98765QRS");
        QTest::keyClicks(edit, "ABC");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        // The limit is on the result, not on the pasted piece: three characters are there already,
        // so the first seven of the clipboard fit.
        QCOMPARE(edit->text(), QString("ABCZYXWV98"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(Rows(dlg), QStringList({"ABCZYXWV98"}));
    }

    void dialogKeysNeitherExportNorCloseNorMoveTheFocus() {
        TestDesk desk;
        desk.Preload(OneProduct(), "XYZ0000001\r\n");
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        QSignalSpy exports(dlg.ExportButton(), &QPushButton::clicked);
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // This is what makes the test meaningful: in a QDialog an unhandled Return clicks the
        // default button, which here would start an export.
        QVERIFY(dlg.ExportButton()->isDefault());

        Scan(dlg, "ABC");  // refused
        // The refused scan left the edit empty, so this Return and the keypad Enter after it each
        // submit an empty serial.
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Return);
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Escape);
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Tab);
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(dlg.focusWidget(), dlg.SerialEdit());
        // One message for "ABC" and one for each of the two empty submissions; Escape and the Tab
        // keys add none.
        QCOMPARE(desk.desktop.messages.size(), std::size_t(3));

        // The same keys again with the focus in the list. Here Return submits nothing either, so
        // the message count stays at three.
        dlg.List()->setFocus();
        dlg.List()->setCurrentRow(0);
        QTest::keyClick(dlg.List(), Qt::Key_Return);
        QTest::keyClick(dlg.List(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(dlg.List(), Qt::Key_Escape);
        QTest::keyClick(dlg.List(), Qt::Key_Tab);
        QCOMPARE(dlg.focusWidget(), dlg.List());

        QCOMPARE(exports.count(), 0);
        // Escape does not even raise the exit question.
        QVERIFY(desk.desktop.questions.isEmpty());
        QVERIFY(dlg.isVisible());
        QCOMPARE(desk.desktop.messages.size(), std::size_t(3));
        QCOMPARE(Rows(dlg), QStringList({"XYZ0000001"}));
    }

    void archivedShipmentIsReadOnlyAndNeverWritten() {
        TestDesk desk;
        const std::string bytes = "AB12345678\r\nCD12345678\tEF12345678\r\n";
        const fs::path spx = desk.Preload(TwoProducts(), bytes, torvane::kArchivedExtension);
        // A time far in the past makes any write show, even one that puts the same bytes back.
        const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(spx, longAgo);
        // The time as the file system keeps it (NTFS rounds to 100 ns).
        const auto old = fs::last_write_time(spx);
        // The stored time may be rounded down by the file system but not up, so it may fall short
        // of the requested time by less than two seconds.
        QVERIFY(old <= longAgo && longAgo - old < std::chrono::seconds(2));

        CSpedizioneDlg dlg(desk.context, TwoProducts(), true);
        dlg.show();
        QVERIFY(dlg.SerialEdit()->isReadOnly());
        QCOMPARE(dlg.NoticeLabel()->text(), QString("Spedizione archiviata: sola lettura"));
        QVERIFY(dlg.ExportButton()->isEnabled());
        QVERIFY(dlg.SecondRadio()->isEnabled());
        QCOMPARE(Rows(dlg), QStringList({"AB12345678", "CD12345678\tEF12345678"}));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QVERIFY(dlg.List()->IsReadOnly());
        // A read-only list offers no menu at all, not one with its commands disabled. Callers of
        // BuildMenu() have to allow for null.
        QVERIFY(dlg.List()->BuildMenu() == nullptr);

        // A scan typed into it is refused with the reason (a warning: it beeps),
        // and neither listed nor registered.
        Scan(dlg, "ABCDE12345");
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList{"Spedizione archiviata, sola lettura:\nnumero di serie non inserito"});
        QVERIFY(desk.desktop.messages.back().kind == MessageKind::Warning);
        QVERIFY(!desk.index.Contains("ABCDE12345"));
        // Choosing a column stays possible, as it changes what is selected and not what is stored.
        ClickRadio(dlg.SecondRadio());
        QCOMPARE(dlg.List()->count(), 2);
        QCOMPARE(ReadAll(spx), bytes);
        QVERIFY(fs::last_write_time(spx) == old);
        // Opening an archived shipment must not leave an open one beside it, nor a backup.
        QVERIFY(!fs::exists(desk.File(TwoProducts())));
        QVERIFY(!fs::exists(desk.File(TwoProducts(), torvane::kBackupExtension)));
    }

    void closingAsksAndNoKeepsTheDialogOpen() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        // Answers are used in order: the first close gets a no, the second a yes.
        desk.desktop.answers = {false, true};
        dlg.close();
        QCOMPARE(desk.desktop.questions, QStringList({"Conferma uscita ?"}));
        QVERIFY(dlg.isVisible());
        dlg.close();
        QCOMPARE(desk.desktop.questions.size(), 2);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // Closing with a rejected result undoes nothing, because the scan was already saved when
        // it was accepted.
        QCOMPARE(ReadAll(desk.File(OneProduct())), std::string("ABCDE12345\r\n"));
    }

    // A serial the file could not take is refused, not left in the list to be
    // lost when the window closes; once the disk takes it, it is accepted.
    void failedSaveRefusesTheSerial() {
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        TestDesk desk;
        // 1 << 20 bytes is 1 MiB. The disk is mounted inside the desk's folder and declared after
        // the desk, so it is destroyed before that folder is.
        SmallDisk disk(desk.work.Path() / "disk", 1 << 20);
        if (!disk.Mounted())
            QSKIP("mounting not allowed here");
        // Has to come before the window is built, since opening it creates the shipment's file in
        // the work folder.
        desk.UseWorkFolder(disk.Path());
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        // Done after the window has opened, so that opening succeeds and it is the save of the
        // scan that fails.
        QVERIFY(disk.MakeReadOnly());
        Scan(dlg, "ABCDE12345");
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({"Errore apertura file:\nnumero di serie non inserito"}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        // The row, the counter and the file all stand as before the scan: a serial that cannot be
        // saved is not kept in the list.
        QCOMPARE(Rows(dlg), QStringList());
        QCOMPARE(dlg.CounterLabel()->text(), QString("0/50"));
        QCOMPARE(ReadAll(desk.File(OneProduct())), std::string());

        QVERIFY(disk.MakeWritable());
        // The very same serial goes through, so the failed attempt did not leave it marked as
        // taken in the list or the index.
        Scan(dlg, "ABCDE12345");
        QCOMPARE(desk.desktop.messages.size(), std::size_t{1});
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345"}));
        QCOMPARE(ReadAll(desk.File(OneProduct())), std::string("ABCDE12345\r\n"));
    }

    void listMenuOffersTheCommandsInOrder() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        CSerialList* list = dlg.List();
        // The caller owns the menu. Building it without showing it lets the test trigger the
        // actions directly, with no popup waiting for a choice.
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
        // The order must follow the menu's commands from top to bottom, separators left out,
        // because the loop below pairs them by position.
        const QList<QSignalSpy*> spies{&toNew, &toExisting, &toWarehouse, &fromWarehouse, &erase};
        int command = 0;
        for (QAction* a : menu->actions()) {
            // Separators are skipped without advancing command, which keeps it in step with spies.
            if (a->isSeparator())
                continue;
            a->trigger();
            for (int i = 0; i < spies.size(); ++i) {
                // After the command at position n, signals 0 to n have fired once and the later
                // ones not at all. After the second command the counts are 1, 1, 0, 0, 0, so a
                // command that fires a wrong or an extra signal is caught.
                QVERIFY2(spies[i]->count() == (i <= command ? 1 : 0),
                         qPrintable(a->text() + " -> signal " + QString::number(i)));
            }
            ++command;
        }
    }

    void rightClickKeepsTheSelection() {
        TestDesk desk;
        desk.Preload(OneProduct(), "A000000001\r\nA000000002\r\nA000000003\r\n");
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        CSerialList* list = dlg.List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        // Control adds to the selection; a plain click would replace it and leave one entry
        // selected.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(1)).center());
        QCOMPARE(list->selectedItems().size(), 2);
        // An ordinary list would select the entry under the right button, and a command from the
        // menu would then act on it instead of on the two chosen.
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
        TestDesk desk;
        std::string lines;
        // Numbers 10 to 89 give 80 entries, and two digits each keep every serial at ten
        // characters. That many rows overflow the list, so its scroll bar appears.
        for (int i = 10; i < 90; ++i) lines += "BBBBB000" + std::to_string(i) + "\r\n";
        desk.Preload(OneProduct(), lines);
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg.SerialEdit()));
        QScrollBar* bar = dlg.List()->verticalScrollBar();
        QVERIFY(bar->isVisible() && bar->maximum() > 0);
        // A point just above the bar's lower end, so that the click scrolls down from the top.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 3));
        QVERIFY(bar->value() > 0);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg.SerialEdit()));
        Scan(dlg, "AAAAA00001");
        QCOMPARE(dlg.List()->count(), 81);
        // The second figure is a number to compare with, not a limit: 80 loaded entries and one
        // scan pass it without a refusal.
        QCOMPARE(dlg.CounterLabel()->text(), QString("81/50"));
    }

    void radioCaptionsLeaveOutTheArchiveLineEnd() {
        TestDesk desk;
        ShipmentIdentity id = TwoProducts();
        id.description1 = "Valvola\n";  // the last field of an archive line keeps its LF
        // A description made of just the line end counts as present, though nothing of it is left
        // to show.
        id.description2 = "\n";
        CSpedizioneDlg dlg(desk.context, id, false);
        QCOMPARE(dlg.FirstRadio()->text(), QString("Valvola"));
        QCOMPARE(dlg.SecondRadio()->text(), QString());
        // Whether the second radio appears is decided on the description as it arrives; the line
        // end is taken off for the caption alone. Deciding after the trimming would hide the radio
        // here.
        QVERIFY(!dlg.SecondRadio()->isHidden());  // a description was found: two products
    }

    void scanStartedInTheListGoesToTheSerialEdit() {
        TestDesk desk;
        desk.Preload(OneProduct(), "BBBBB00001\r\nBBBBB00002\r\n");
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // The operator clicks an entry, then scans: each key goes where the focus is.
        QListWidget* list = dlg.List();
        // A left click moves the focus into the list, unlike the scroll bar click in
        // scrollBarLeavesTheFocusInTheSerialEdit.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        // focusWidget() is asked again for each key. The first key reaches the list, and the
        // following ones go wherever the window has moved the focus by then.
        for (QChar c : QString("AAAAA00003"))
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The serial is complete, so the first character, typed while the list had the focus, was
        // passed on and not swallowed.
        QCOMPARE(dlg.Entries(), torvane::Entries({"BBBBB00001", "BBBBB00002", "AAAAA00003"}));
        QCOMPARE(ReadAll(desk.File(OneProduct())),
                 std::string("BBBBB00001\r\nBBBBB00002\r\nAAAAA00003\r\n"));
        QVERIFY(desk.desktop.messages.empty());
        // Arrow keys still move in the list.
        list->setFocus();
        list->setCurrentRow(0);
        // A key that types nothing is left to the list, so it moves the current row from 0 to 1.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
    }

    void secondColumnLinesUpWhenShown_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("shown");
        // Stops lie every 12 characters: ten characters and two blanks bring the second column to
        // position 12. An empty first column gets 12 blanks and "AB" gets ten. A first column of
        // exactly 12 has reached its stop, so it runs on to 24 with another 12 blanks.
        QTest::newRow("two columns") << "ABCDE12345\tFGHIJ67890"
                                     << "ABCDE12345  FGHIJ67890";
        QTest::newRow("second only") << "\tFGHIJ67890"
                                     << "            FGHIJ67890";
        QTest::newRow("short first") << "AB\tFGHIJ67890"
                                     << "AB          FGHIJ67890";
        // Without a tab there is nothing to align, and no blanks are added at the end.
        QTest::newRow("first only") << "ABCDE12345"
                                    << "ABCDE12345";
        // Past the stop: the next one.
        QTest::newRow("long first") << "ABCDE1234567\tF"
                                    << "ABCDE1234567            F";
    }
    void secondColumnLinesUpWhenShown() {
        QFETCH(QString, entry);
        QFETCH(QString, shown);
        QCOMPARE(CSerialList::DisplayText(entry), shown);
    }

    // Whatever stands where the shipment's file should be, the window neither
    // crashes nor waits: a file far too large to be a shipment is refused with a
    // message naming it, before a byte is read; a pipe or an endless device is
    // refused as unreadable without a read. Nothing is written over any of them.
    void anyFileAnySizeIsRefusedWithAMessage_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("sparse 5 GiB") << "sparse" << true;
#ifndef _WIN32  // no named pipe and no device a Windows folder can hold
        QTest::newRow("pipe") << "pipe" << false;
        QTest::newRow("/dev/zero") << "zero" << false;
#endif
    }
    void anyFileAnySizeIsRefusedWithAMessage() {
        QFETCH(QString, kind);
        QFETCH(bool, tooLarge);
        TestDesk desk;
        const fs::path spd = desk.Spd(OneProduct());
        if (kind == "sparse") {
            // resize_file works on an existing file, so an empty one is created first.
            std::ofstream(spd).close();
            // The constant is widened before the shift because 5 << 30 does not fit a 32-bit int.
            // The size is set without writing data, so a file system with sparse files stores next
            // to nothing.
            fs::resize_file(spd, std::uintmax_t{5} << 30);
        } else {
#ifndef _WIN32
            if (kind == "pipe")
                QCOMPARE(::mkfifo(spd.c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/zero", spd);
#endif
        }
        int reads = 0;
        // The hook is global and sees each file call. Returning 0 lets the call proceed, so this
        // one just counts reads. It is set before the window is built, because loading happens in
        // the constructor.
        torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
            reads += call == torvane::FileCall::Read;
            return 0;
        });
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        // Taken off at once, so that the checks below and later tests run without a hook that
        // refers to this test's local counter.
        torvane::SetFileCallHook({});
        QVERIFY(!dlg.Loaded());
        QCOMPARE(reads, 0);
        QCOMPARE(dlg.List()->count(), 0);
        // The window puts up no message of its own when loading fails. It keeps the text in
        // LoadRefusal() for its creator to show, which is why the desk's message list is still
        // empty below.
        QCOMPARE(dlg.LoadRefusal(), tooLarge ? "Spedizione troppo grande per essere aperta: " +
                                                   Q(torvane::PathToUtf8(spd))
                                             : QString("Errore apertura file"));
        QVERIFY(desk.desktop.messages.empty());
        QVERIFY(!fs::exists(desk.File(OneProduct(), torvane::kBackupExtension)));
        // The object placed there is the folder's sole entry, so no backup and no temporary file
        // was left beside it.
        QCOMPARE(std::distance(fs::directory_iterator(spd.parent_path()), {}), 1);
        if (tooLarge)
            QCOMPARE(fs::file_size(spd), std::uintmax_t{5} << 30);
    }

    // A save whose folder cannot be synced stands (the file holds the serial) but
    // is not confirmed on disk: the window says so once, however many such saves
    // follow. A sync that fails once and then works is no news.
    void unconfirmedSaveIsSaidOnce_data() {
        QTest::addColumn<bool>("persisting");
        QTest::newRow("sync fails once") << false;
        QTest::newRow("sync keeps failing") << true;
    }
    void unconfirmedSaveIsSaidOnce() {
        QFETCH(bool, persisting);
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        int syncs = 0;
        torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
            if (call != torvane::FileCall::SyncFolder)
                return 0;
            // When not persisting, odd-numbered syncs fail and even ones succeed, so trying again
            // after a failure works and nothing should be said. When persisting, the count is not
            // touched and every sync fails with EIO.
            return (persisting || ++syncs % 2 == 1) ? EIO : 0;
        });
        Scan(dlg, "ABCDE12345");
        Scan(dlg, "ABCDE12346");
        // Deleting an entry saves the file too, which makes three saves in all and so more than
        // one occasion to repeat the warning.
        Select(dlg, {0});
        Command(dlg, "Elimina");
        torvane::SetFileCallHook({});
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12346"}));
        QCOMPARE(ReadAll(desk.Spd(OneProduct())), std::string("ABCDE12346\r\n"));
        QStringList said = {"Cancellato 1 elemento"};
        // The warning comes first because the first scan already meets the failing sync; the
        // deletion's own notice follows later.
        if (persisting)
            said.insert(0,
                        "Salvataggio non confermato sul disco: controllare la cartella "
                        "lavoro");
        QCOMPARE(desk.desktop.MessageTexts(), said);
    }

    // "Importa da magazzino ..." of a warehouse file too large to be a list says
    // so instead of opening the warehouse; nothing moves.
    void tooLargeWarehouseIsNotOpened() {
        TestDesk desk;
        const fs::path warehouse = desk.Warehouse();
        std::ofstream(warehouse).close();
        // 3 GiB, set the same way as the oversized shipment: by size alone, with no data written.
        fs::resize_file(warehouse, std::uintmax_t{3} << 30);
        desk.Preload(OneProduct(), "A000000001\r\n");
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        bool opened = false;
        // Queued although it should not run: if the warehouse did open, this would record it and
        // close it again, and the test would fail on the flag.
        desk.desktop.modalHandlers.push_back([&](QDialog&) {
            opened = true;
            return int(QDialog::Rejected);
        });
        Command(dlg, "Importa da magazzino ...");
        QVERIFY(!opened);
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({"Magazzino troppo grande per essere aperto: " +
                              Q(torvane::PathToUtf8(warehouse))}));
        QCOMPARE(Rows(dlg), QStringList({"A000000001"}));
        QCOMPARE(fs::file_size(warehouse), std::uintmax_t{3} << 30);
        // The refusal comes before any preparation for a move, so the warehouse has no backup
        // either.
        QVERIFY(!fs::exists(desk.WarehouseBackup()));
    }

    // "Esporta a esistente ..." onto a shipment whose last line lost its line end:
    // the moved entry is a line of its own.
    void exportToAnUnterminatedShipmentStartsALine() {
        TestDesk desk;
        desk.Preload(OneProduct(), "A000000001\r\nA000000002\r\n");
        ShipmentIdentity other = OneProduct(9);
        // A different timestamp gives the other shipment a file of its own, apart from the one
        // open in the window.
        other.timestamp = "240101000000";
        // The line has no CR LF after it. It is also shorter than a scanned serial may be, yet
        // loading keeps it as an entry.
        const fs::path target = desk.Preload(other, "P00000");
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        Select(dlg, {1});
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(target)));
        Command(dlg, "Esporta a esistente ...");
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Aggiunto 1 elemento"}));
        // A line end is put in before the moved entry. Without it the two would run together as
        // "P00000A000000002" and load as one entry.
        QCOMPARE(ReadAll(target), std::string("P00000\r\nA000000002\r\n"));
        QCOMPARE(torvane::LoadEntries(target), (torvane::Entries{"P00000", "A000000002"}));
    }

    // A work folder that drops while the window is open (a share gone): the next
    // scan is refused naming the folder and is held, not lost, with the scans
    // after it; once the folder is back, the next scan's Enter submits them all in
    // order.
    void aWorkFolderThatDropsHoldsTheScans() {
        TestDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE00001");
        const fs::path work = desk.work.Path();
        // Lies outside the work folder, since a folder cannot be moved into itself.
        const fs::path away = desk.refs.Path() / "away";
        fs::rename(work, away);
        Scan(dlg, "ABCDE00002");
        Scan(dlg, "ABCDE00003");
        const QString gone = Q("Cartella lavoro non trovata: " + torvane::PathToUtf8(work));
        // One message per scan: the second is refused for the same reason and is not silently
        // queued.
        QCOMPARE(desk.desktop.MessageTexts(), (QStringList{gone, gone}));
        // Held scans are kept apart from the rows, so the list goes on showing just what is in the
        // file.
        QCOMPARE(dlg.HeldScans(), (QStringList{"ABCDE00002", "ABCDE00003"}));
        QCOMPARE(Rows(dlg), QStringList{"ABCDE00001"});
        QVERIFY(!fs::exists(work));
        fs::rename(away, work);
        // The held scans go in ahead of the new one, so the rows keep the order of scanning: 1, 2,
        // 3, 4.
        Scan(dlg, "ABCDE00004");
        QCOMPARE(Rows(dlg), (QStringList{"ABCDE00001", "ABCDE00002", "ABCDE00003", "ABCDE00004"}));
        QVERIFY(!dlg.HasHeldInput());
        // Submitting the held scans raises no further message; the two are those from the time
        // without the folder.
        QCOMPARE(desk.desktop.messages.size(), size_t(2));
    }
};

// Defines this file's own main(), so it has to be built as a separate program from the settings
// dialog tests.
QTEST_MAIN(ShipmentDialogTest)
#include "shipment_dialog_test.moc"
