// "Esporta a JDE" in the shipment window: the questions, the clipboard text, the
// archive rename and the window closing.

#include <QPushButton>
#include <QtTest>
#include <filesystem>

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

// The click is handled before this returns, so a test queues its answers first and can check the
// outcome on the next line.
void Export(CSpedizioneDlg& dlg) {
    QTest::mouseClick(dlg.ExportButton(), Qt::LeftButton);
}

}  // namespace

// Each test builds its own desk, puts the shipment file in place before constructing the window,
// queues the answers and clicks export. It then compares the recorded questions, clipboard and
// messages with the .spd (open) and .spx (archived) files on disk.
class JdeExportTest : public QObject {
    Q_OBJECT
private slots:
    void completeShipmentIsCopiedArchivedAndClosed() {
        TestDesk desk;
        const ShipmentIdentity id = TwoProducts(3);
        // The third entry ends in a tab with nothing after it. It raises no "Seconda colonna
        // incompleta" question, unlike an entry with no tab at all, and its tab must reach both
        // the clipboard and the archive.
        const std::string bytes =
            "AB12345678\tX000000001\r\nCD12345678\tX000000002\r\nEF12345678\t\r\n";
        desk.Preload(id, bytes);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        desk.desktop.answers = {true};
        Export(dlg);

        // The list is compared whole, so this also proves that closing after an export does not
        // ask "Conferma uscita ?".
        QCOMPARE(desk.desktop.questions, QStringList({"Conferma Copia"}));
        QCOMPARE(desk.desktop.clipboard,
                 QString("AB12345678\tX000000001\r\nCD12345678\tX000000002\r\nEF12345678\t\r\n"));
        QCOMPARE(desk.desktop.clipboardSets, 1);
        QVERIFY(!fs::exists(desk.Spd(id)));
        QCOMPARE(ReadAll(desk.Spx(id)), bytes);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Esportati a JDE 3 di 3 elementi"}));
        // Index 0 is valid here because the comparison above has already returned from the test
        // unless there is exactly one message.
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Information);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    // JDE reads Windows-1252 text: an entry read from the file comes back whole.
    void clipboardHoldsTheCodePageText() {
        TestDesk desk;
        const ShipmentIdentity id = OneProduct(2);
        // The literal is split after \xB0 because a hex escape takes in every hex digit that
        // follows: written together, "\xB01" would be read as one escape.
        desk.Preload(id,
                     "N\xB0"
                     "1\r\n\xC0\xE8\r\n");  // "N°1", "Àè"
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        // No is enough for this test: the clipboard is filled before "Conferma Copia" is asked, so
        // the text is there whatever the answer.
        desk.desktop.answers = {false};
        Export(dlg);
        QCOMPARE(desk.desktop.clipboard, QString::fromUtf8("N°1\r\nÀè\r\n"));
    }

    // The count is checked first, then the second column entry by entry. A No to any of these
    // leaves the clipboard, the file and the window as they were.
    void questionsComeInOrderAndNoStopsBeforeTheClipboard() {
        struct Case {
            const char* name;
            ShipmentIdentity id;
            std::string bytes;
            std::deque<bool> answers;
            QStringList questions;
        };
        const std::string three = "AB12345678\r\nCD12345678\r\nEF12345678\r\n";
        // Three entries: one with both columns, one without a tab, and an empty line that still
        // counts. Against a total of 3 the count question is skipped; against 4 it reads "3 di 4".
        const std::string columns = "AB12345678\tX000000001\r\nCD12345678\r\n\r\n";
        const Case cases[] = {
            {"incomplete, No",
             OneProduct(5),
             three,
             {false},
             {"Spedizione incompleta: 3 di 5 elementi\nConferma ?"}},
            {"second column, No",
             TwoProducts(3),
             columns,
             {false},
             {"Seconda colonna incompleta CD12345678\nContinuare ?"}},
            {"second column Yes, then the empty entry No",
             TwoProducts(3),
             columns,
             {true, false},
             {"Seconda colonna incompleta CD12345678\nContinuare ?",
              "Seconda colonna incompleta \nContinuare ?"}},
            {"incomplete Yes, second column No",
             TwoProducts(4),
             columns,
             {true, false},
             {"Spedizione incompleta: 3 di 4 elementi\nConferma ?",
              "Seconda colonna incompleta CD12345678\nContinuare ?"}},
        };
        for (const Case& c : cases) {
            TestDesk desk;
            desk.Preload(c.id, c.bytes);
            CSpedizioneDlg dlg(desk.context, c.id, false);
            dlg.show();
            desk.desktop.answers = c.answers;
            Export(dlg);
            // A failed check returns from the whole test, so later cases do not run; the case name
            // tells which one stopped it.
            QVERIFY2(desk.desktop.questions == c.questions, c.name);
            QVERIFY2(desk.desktop.clipboardSets == 0, c.name);
            QVERIFY2(desk.desktop.messages.empty(), c.name);
            QVERIFY2(dlg.isVisible(), c.name);
            QVERIFY2(ReadAll(desk.Spd(c.id)) == c.bytes, c.name);
            QVERIFY2(!fs::exists(desk.Spx(c.id)), c.name);
        }
    }

    // No file is preloaded, so the list is empty: 0 of 10 raises the count question, and with no
    // entries there is no second-column question.
    void emptyIncompleteShipmentCanBeArchivedAfterYes() {
        TestDesk desk;
        const ShipmentIdentity id = TwoProducts(10);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        desk.desktop.answers = {true, true};
        Export(dlg);
        QCOMPARE(
            desk.desktop.questions,
            QStringList({"Spedizione incompleta: 0 di 10 elementi\nConferma ?", "Conferma Copia"}));
        // An empty clipboard text looks the same as one never set, so the number of sets is what
        // proves that the copy took place.
        QCOMPARE(desk.desktop.clipboardSets, 1);
        QCOMPARE(desk.desktop.clipboard, QString());
        QCOMPARE(ReadAll(desk.Spx(id)), std::string());
        QVERIFY(!fs::exists(desk.Spd(id)));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Esportati a JDE 0 di 10 elementi"}));
        QVERIFY(!dlg.isVisible());
    }

    // After a No to "Conferma Copia" the copied text stays on the clipboard, but nothing is
    // renamed or reported. The second click goes through the whole export again.
    void noToConfirmCopyKeepsTheShipmentOpenAndTheExportCanRunAgain() {
        TestDesk desk;
        const ShipmentIdentity id = OneProduct(3);
        const std::string three = "AB12345678\r\nCD12345678\r\nEF12345678\r\n";
        desk.Preload(id, three);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        desk.desktop.answers = {false};
        Export(dlg);
        QCOMPARE(desk.desktop.questions, QStringList({"Conferma Copia"}));
        QCOMPARE(desk.desktop.clipboard, QString("AB12345678\r\nCD12345678\r\nEF12345678\r\n"));
        QVERIFY(desk.desktop.messages.empty());
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(desk.Spd(id)), three);
        QVERIFY(!fs::exists(desk.Spx(id)));

        desk.desktop.answers = {true};
        Export(dlg);
        // The desk's records add up over both clicks: one set from the refused export and one from
        // the confirmed export make 2.
        QCOMPARE(desk.desktop.clipboardSets, 2);
        QCOMPARE(ReadAll(desk.Spx(id)), three);
        QVERIFY(!fs::exists(desk.Spd(id)));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Esportati a JDE 3 di 3 elementi"}));
        QVERIFY(!dlg.isVisible());
        QVERIFY(!desk.desktop.questions.contains("Conferma uscita ?"));
    }

    // The .spd and the .spx have different contents, so the final comparisons would show if the
    // rename had replaced the archive. The copy itself is still made.
    void existingArchiveBlocksTheRenameAndIsNotReportedAsDone() {
        TestDesk desk;
        const ShipmentIdentity id = OneProduct(1);
        desk.Preload(id, "AB12345678\r\n");
        desk.Preload(id, "ZZ00000000\r\n", torvane::kArchivedExtension);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        desk.desktop.answers = {true};
        Export(dlg);
        QCOMPARE(desk.desktop.clipboard, QString("AB12345678\r\n"));
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({"Spedizione copiata ma non archiviata:\nesiste gia' il file\n" +
                              Q(torvane::PathToUtf8(desk.Spx(id)))}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(desk.Spd(id)), std::string("AB12345678\r\n"));
        QCOMPARE(ReadAll(desk.Spx(id)), std::string("ZZ00000000\r\n"));
    }

    void renameThatFailsOnADiskGoneReadOnlyIsReported() {
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        TestDesk desk;
        // Declared after the desk, the disk is destroyed before it, which matters because it is
        // mounted inside the desk's work folder.
        SmallDisk disk(desk.work.Path() / "disk", 1 << 20);
        if (!disk.Mounted())
            QSKIP("mounting not allowed here");
        desk.UseWorkFolder(disk.Path());
        const ShipmentIdentity id = OneProduct(1);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        dlg.List()->addItem("AB12345678");
        // The save must succeed while the disk is still writable: it creates the .spd that the
        // export will then fail to rename.
        QVERIFY(dlg.SaveList());
        QVERIFY(disk.MakeReadOnly());
        desk.desktop.answers = {true};
        Export(dlg);
        // This message names the .spd that could not be renamed, while the one for an existing
        // archive names the .spx in the way.
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({"Spedizione copiata ma non archiviata:\nimpossibile rinominare il "
                              "file\n" +
                              Q(torvane::PathToUtf8(desk.Spd(id)))}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(desk.Spd(id)), std::string("AB12345678\r\n"));
        QVERIFY(!fs::exists(desk.Spx(id)));
    }

    // With the archived flag set and only a .spx on disk, the export still asks, copies, reports
    // success and closes. The .spx keeps its bytes and no .spd appears beside it.
    void archivedShipmentIsExportedAgainAndStaysArchived() {
        TestDesk desk;
        const ShipmentIdentity id = TwoProducts(2);
        const std::string bytes = "AB12345678\tX000000001\r\nCD12345678\tX000000002\r\n";
        desk.Preload(id, bytes, torvane::kArchivedExtension);
        CSpedizioneDlg dlg(desk.context, id, true);
        dlg.show();
        desk.desktop.answers = {true};
        Export(dlg);
        QCOMPARE(desk.desktop.questions, QStringList({"Conferma Copia"}));
        QCOMPARE(desk.desktop.clipboard,
                 QString("AB12345678\tX000000001\r\nCD12345678\tX000000002\r\n"));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Esportati a JDE 2 di 2 elementi"}));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(ReadAll(desk.Spx(id)), bytes);
        QVERIFY(!fs::exists(desk.Spd(id)));
    }
};

QTEST_MAIN(JdeExportTest)
#include "jde_export_test.moc"
