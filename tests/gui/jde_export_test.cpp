// "Esporta a JDE" in the shipment window: the questions, the clipboard text, the
// archive rename and the window closing.

#include <QPushButton>
#include <QtTest>
#include <filesystem>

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

void Export(CSpedizioneDlg& dlg) {
    QTest::mouseClick(dlg.ExportButton(), Qt::LeftButton);
}

}  // namespace

class JdeExportTest : public QObject {
    Q_OBJECT
private slots:
    void completeShipmentIsCopiedArchivedAndClosed() {
        Env env;
        const ShipmentIdentity id = TwoProducts(3);
        const std::string bytes =
            "AB12345678\tX000000001\r\nCD12345678\tX000000002\r\nEF12345678\t\r\n";
        env.Preload(id, bytes);
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        env.desktop.answers = {true};
        Export(dlg);

        QCOMPARE(env.desktop.questions, QStringList({"Conferma Copia"}));
        QCOMPARE(env.desktop.clipboard,
                 QString("AB12345678\tX000000001\r\nCD12345678\tX000000002\r\nEF12345678\t\r\n"));
        QCOMPARE(env.desktop.clipboardSets, 1);
        QVERIFY(!fs::exists(env.Spd(id)));
        QCOMPARE(ReadAll(env.Spx(id)), bytes);
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Esportati a JDE 3 di 3 elementi"}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Information);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    // JDE reads Windows-1252 text: an entry read from the file comes back whole.
    void clipboardHoldsTheCodePageText() {
        Env env;
        const ShipmentIdentity id = OneProduct(2);
        env.Preload(id,
                    "N\xB0"
                    "1\r\n\xC0\xE8\r\n");  // "N°1", "Àè"
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        env.desktop.answers = {false};
        Export(dlg);
        QCOMPARE(env.desktop.clipboard, QString::fromUtf8("N°1\r\nÀè\r\n"));
    }

    void questionsComeInOrderAndNoStopsBeforeTheClipboard() {
        struct Case {
            const char* name;
            ShipmentIdentity id;
            std::string bytes;
            std::deque<bool> answers;
            QStringList questions;
        };
        const std::string three = "AB12345678\r\nCD12345678\r\nEF12345678\r\n";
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
            Env env;
            env.Preload(c.id, c.bytes);
            CSpedizioneDlg dlg(env.context, c.id, false);
            dlg.show();
            env.desktop.answers = c.answers;
            Export(dlg);
            QVERIFY2(env.desktop.questions == c.questions, c.name);
            QVERIFY2(env.desktop.clipboardSets == 0, c.name);
            QVERIFY2(env.desktop.messages.empty(), c.name);
            QVERIFY2(dlg.isVisible(), c.name);
            QVERIFY2(ReadAll(env.Spd(c.id)) == c.bytes, c.name);
            QVERIFY2(!fs::exists(env.Spx(c.id)), c.name);
        }
    }

    void emptyIncompleteShipmentCanBeArchivedAfterYes() {
        Env env;
        const ShipmentIdentity id = TwoProducts(10);
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        env.desktop.answers = {true, true};
        Export(dlg);
        QCOMPARE(
            env.desktop.questions,
            QStringList({"Spedizione incompleta: 0 di 10 elementi\nConferma ?", "Conferma Copia"}));
        QCOMPARE(env.desktop.clipboardSets, 1);
        QCOMPARE(env.desktop.clipboard, QString());
        QCOMPARE(ReadAll(env.Spx(id)), std::string());
        QVERIFY(!fs::exists(env.Spd(id)));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Esportati a JDE 0 di 10 elementi"}));
        QVERIFY(!dlg.isVisible());
    }

    void noToConfirmCopyKeepsTheShipmentOpenAndTheExportCanRunAgain() {
        Env env;
        const ShipmentIdentity id = OneProduct(3);
        const std::string three = "AB12345678\r\nCD12345678\r\nEF12345678\r\n";
        env.Preload(id, three);
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        env.desktop.answers = {false};
        Export(dlg);
        QCOMPARE(env.desktop.questions, QStringList({"Conferma Copia"}));
        QCOMPARE(env.desktop.clipboard, QString("AB12345678\r\nCD12345678\r\nEF12345678\r\n"));
        QVERIFY(env.desktop.messages.empty());
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(env.Spd(id)), three);
        QVERIFY(!fs::exists(env.Spx(id)));

        env.desktop.answers = {true};
        Export(dlg);
        QCOMPARE(env.desktop.clipboardSets, 2);
        QCOMPARE(ReadAll(env.Spx(id)), three);
        QVERIFY(!fs::exists(env.Spd(id)));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Esportati a JDE 3 di 3 elementi"}));
        QVERIFY(!dlg.isVisible());
        QVERIFY(!env.desktop.questions.contains("Conferma uscita ?"));
    }

    void existingArchiveBlocksTheRenameAndIsNotReportedAsDone() {
        Env env;
        const ShipmentIdentity id = OneProduct(1);
        env.Preload(id, "AB12345678\r\n");
        env.Preload(id, "ZZ00000000\r\n", torvane::kArchivedExtension);
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        env.desktop.answers = {true};
        Export(dlg);
        QCOMPARE(env.desktop.clipboard, QString("AB12345678\r\n"));
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList({"Spedizione copiata ma non archiviata:\nesiste gia' il file\n" +
                              Q(torvane::PathToUtf8(env.Spx(id)))}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(env.Spd(id)), std::string("AB12345678\r\n"));
        QCOMPARE(ReadAll(env.Spx(id)), std::string("ZZ00000000\r\n"));
    }

    void renameThatFailsOnADiskGoneReadOnlyIsReported() {
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        Env env;
        SmallDisk disk(env.work.Path() / "disk", 1 << 20);
        if (!disk.Mounted())
            QSKIP("mounting not allowed here");
        env.UseWorkFolder(disk.Path());
        const ShipmentIdentity id = OneProduct(1);
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        dlg.List()->addItem("AB12345678");
        QVERIFY(dlg.SaveList());
        QVERIFY(disk.MakeReadOnly());
        env.desktop.answers = {true};
        Export(dlg);
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList({"Spedizione copiata ma non archiviata:\nimpossibile rinominare il "
                              "file\n" +
                              Q(torvane::PathToUtf8(env.Spd(id)))}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(env.Spd(id)), std::string("AB12345678\r\n"));
        QVERIFY(!fs::exists(env.Spx(id)));
    }

    void archivedShipmentIsExportedAgainAndStaysArchived() {
        Env env;
        const ShipmentIdentity id = TwoProducts(2);
        const std::string bytes = "AB12345678\tX000000001\r\nCD12345678\tX000000002\r\n";
        env.Preload(id, bytes, torvane::kArchivedExtension);
        CSpedizioneDlg dlg(env.context, id, true);
        dlg.show();
        env.desktop.answers = {true};
        Export(dlg);
        QCOMPARE(env.desktop.questions, QStringList({"Conferma Copia"}));
        QCOMPARE(env.desktop.clipboard,
                 QString("AB12345678\tX000000001\r\nCD12345678\tX000000002\r\n"));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Esportati a JDE 2 di 2 elementi"}));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(ReadAll(env.Spx(id)), bytes);
        QVERIFY(!fs::exists(env.Spd(id)));
    }
};

QTEST_MAIN(JdeExportTest)
#include "jde_export_test.moc"
