// The windows of two desks on one work folder, in one process (each desk has its
// own lock descriptor, so they conflict as two machines do): a shipment open on
// one desk is read-only on the other, a serial accepted on one is refused on the
// other with its file named, and the warehouse's "Importa" takes only the rows
// still there.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "DeskStation.h"
#include "ShipmentWindowDriver.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;

namespace {

const char kFromWarehouse[] = "Importa da magazzino ...";
const QString kReadOnly =
    "Spedizione aperta su un'altra postazione: sola lettura\nPostazione: CASSA-1";

// Shows the window and lets its queued work (the read-only notice) run.
void Show(CSpedizioneDlg& dlg) {
    dlg.show();
    QCoreApplication::processEvents();
}

// Selects the warehouse rows with these texts.
void SelectTexts(QListWidget* list, const QStringList& texts) {
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(texts.contains(list->item(i)->text()));
}

}  // namespace

class DesksDialogTest : public QObject {
    Q_OBJECT
private slots:
    void theSecondWindowOfAShipmentIsReadOnly() {
        DeskStation one("CASSA-1");
        DeskStation two("CASSA-2", one);
        QVERIFY(one.joined.locking && two.joined.locking);
        const std::string bytes = "AB12345678\r\n";
        one.test.Preload(OneProduct(), bytes);
        auto first = std::make_unique<CSpedizioneDlg>(one.test.context, OneProduct(), false);
        Show(*first);
        QVERIFY(!first->IsReadOnly());

        CSpedizioneDlg second(two.test.context, OneProduct(), false);
        QVERIFY(second.Loaded());
        QVERIFY(second.IsReadOnly());
        QCOMPARE(second.windowTitle(), QString("240317093005 A100  - sola lettura"));
        QCOMPARE(second.NoticeLabel()->text(), kReadOnly);
        QVERIFY(second.List()->BuildMenu() == nullptr);
        QVERIFY(!second.ExportButton()->isEnabled());
        QCOMPARE(Rows(second), QStringList({"AB12345678"}));
        QVERIFY(two.test.desktop.messages.empty());  // not before it is shown
        Show(second);
        QVERIFY(second.NoticeLabel()->isVisible());
        QCOMPARE(two.test.desktop.MessageTexts(), QStringList({kReadOnly}));
        // Scans still reach it (held while one of its boxes is open), and each
        // is refused with the reason.
        QVERIFY(second.TakesScans());
        QVERIFY(second.SerialEdit()->isReadOnly());
        Scan(second, "CD12345678");
        QCOMPARE(two.test.desktop.MessageTexts(), QStringList({kReadOnly, kReadOnly}));
        QVERIFY(two.test.desktop.messages.back().kind == MessageKind::Warning);
        QCOMPARE(Rows(second), QStringList({"AB12345678"}));
        QCOMPARE(ReadAll(one.test.Spd(OneProduct())), bytes);
        QVERIFY(!two.test.index.Contains("CD12345678"));
        // "Esporta a JDE" is off; reached anyway, it says why and copies nothing.
        second.OnExportJde();
        QCOMPARE(two.test.desktop.MessageTexts(), QStringList({kReadOnly, kReadOnly, kReadOnly}));
        QCOMPARE(two.test.desktop.clipboardSets, 0);

        // The first desk writes on, and once its window has closed the shipment is
        // writable on the other.
        Scan(*first, "EF12345678");
        QVERIFY(one.test.desktop.messages.empty());
        first.reset();
        CSpedizioneDlg third(two.test.context, OneProduct(), false);
        Show(third);
        QVERIFY(!third.IsReadOnly());
        QCOMPARE(third.windowTitle(), QString("240317093005 A100 "));
        QVERIFY(third.NoticeLabel()->isHidden());
        QCOMPARE(Rows(third), QStringList({"AB12345678", "EF12345678"}));
        QCOMPARE(two.test.desktop.messages.size(), std::size_t(3));
    }

    // The other desk's index was built before the scan: it learns of it from the
    // journal when it checks.
    void aSerialAcceptedOnOneDeskIsRefusedOnTheOther() {
        DeskStation one("CASSA-1");
        DeskStation two("CASSA-2", one);
        CSpedizioneDlg first(one.test.context, OneProduct(), false);
        CSpedizioneDlg second(two.test.context, TwoProducts(), false);
        Show(first);
        Show(second);
        Scan(first, "AB12345678");
        QVERIFY(one.test.desktop.messages.empty());
        Scan(second, "AB12345678");
        QCOMPARE(two.test.desktop.MessageTexts(),
                 QStringList({Q(torvane::text::SerialFoundIn(
                     "AB12345678\n", torvane::PathToUtf8(one.test.Spd(OneProduct()))))}));
        QCOMPARE(Rows(second), QStringList());
        QCOMPARE(ReadAll(two.test.Spd(TwoProducts())), std::string());
    }

    // Both desks show the warehouse's three rows; the first takes the second row,
    // then the other desk's "Importa" of the first two rows takes only the one
    // still there and says the other is gone.
    void aWarehouseRowTakenElsewhereIsReportedNotDuplicated() {
        DeskStation one("CASSA-1");
        DeskStation two("CASSA-2", one);
        TestDesk::Write(one.test.Warehouse(), "W000000001\r\nW000000002\r\nW000000003\r\n");
        CSpedizioneDlg first(one.test.context, OneProduct(), false);
        CSpedizioneDlg second(two.test.context, TwoProducts(), false);
        Show(first);
        Show(second);
        two.test.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& warehouse = static_cast<CMagazzino&>(d);
            SelectTexts(warehouse.List(), {"W000000001", "W000000002"});
            one.test.desktop.modalHandlers.push_back([](QDialog& d) {
                auto& taking = static_cast<CMagazzino&>(d);
                SelectTexts(taking.List(), {"W000000002"});
                QTest::mouseClick(taking.ImportButton(), Qt::LeftButton);
                return taking.result();
            });
            Command(first, kFromWarehouse);
            QTest::mouseClick(warehouse.ImportButton(), Qt::LeftButton);
            return warehouse.result();
        });
        Command(second, kFromWarehouse);
        QCOMPARE(Rows(first), QStringList({"W000000002"}));
        QCOMPARE(Rows(second), QStringList({"W000000001"}));
        QCOMPARE(ReadAll(one.test.Warehouse()), std::string("W000000003\r\n"));
        QCOMPARE(ReadAll(two.test.Spd(TwoProducts())), std::string("W000000001\r\n"));
        QCOMPARE(two.test.desktop.MessageTexts(),
                 QStringList({"Importato 1 elemento da magazzino\n1 elemento non piu' presente "
                              "in magazzino: preso da un'altra postazione"}));
        QVERIFY(two.test.desktop.messages[0].kind == MessageKind::Warning);
    }

    // A shipment that cannot take the rows takes none: the warehouse is left as it
    // is now, with what another desk moved there since the dialog opened. The
    // dialog says so and stays open; once it is closed, the list's own save
    // fails too and says so.
    void aFailedImportLeavesTheWarehouseAsItIsNow() {
        DeskStation one("CASSA-1");
        DeskStation two("CASSA-2", one);
        TestDesk::Write(one.test.Warehouse(), "W000000001\r\n");
        TestDesk::Write(one.test.Spd(OneProduct()), "X000000001\r\n");
        CSpedizioneDlg first(one.test.context, OneProduct(), false);
        CSpedizioneDlg second(two.test.context, TwoProducts(), false);
        Show(first);
        Show(second);
        // A folder in place of the second shipment's file: its saves fail.
        fs::remove(two.test.Spd(TwoProducts()));
        fs::create_directory(two.test.Spd(TwoProducts()));
        two.test.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& warehouse = static_cast<CMagazzino&>(d);
            SelectTexts(warehouse.List(), {"W000000001"});
            Select(first, {0});
            Command(first, "Esporta a magazzino ...");
            QTest::mouseClick(warehouse.ImportButton(), Qt::LeftButton);
            return warehouse.result();
        });
        Command(second, kFromWarehouse);
        QCOMPARE(Rows(second), QStringList());
        QCOMPARE(ReadAll(one.test.Warehouse()), std::string("W000000001\r\nX000000001\r\n"));
        QCOMPARE(two.test.desktop.MessageTexts(),
                 QStringList({"Errore apertura file", "Errore apertura file"}));
    }
};

QTEST_MAIN(DesksDialogTest)
#include "desks_dialog_test.moc"
