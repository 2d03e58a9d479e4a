// The commands of the shipment list's menu, driven through the menu itself: moving
// the selected entries to a new shipment, an existing one or the warehouse,
// bringing entries back from the warehouse, and deleting them. What lands on disk
// is checked for the target and for the shipment's own file.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "NewShipmentForm.h"
#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "refused_names.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/list_transfer.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "small_disk.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;
using torvane::ShipmentIdentity;

namespace {

// These labels are compared character for character with the text of the menu's actions, the space
// before the dots included. A label that matches no action makes ChooseFromMenu press Escape
// instead of choosing a command.
const char kToNew[] = "Esporta a nuova ...";
const char kToExisting[] = "Esporta a esistente ...";
const char kToWarehouse[] = "Esporta a magazzino ...";
const char kFromWarehouse[] = "Importa da magazzino ...";
const char kDelete[] = "Elimina";
const char kOpenError[] = "Errore apertura file";

// This shipment: made "now", so that a new shipment described alike gets its name.
ShipmentIdentity OneProductNow(const TestDesk& desk) {
    // The clock is the desk's own, so the name of the shipment's file can be worked out in the
    // test and does not depend on when the test runs.
    ShipmentIdentity id = OneProduct();
    id.timestamp = torvane::FormatTimestamp(desk.clock);
    return id;
}
ShipmentIdentity TwoProductsNow(const TestDesk& desk) {
    ShipmentIdentity id = TwoProducts();
    id.timestamp = torvane::FormatTimestamp(desk.clock);
    return id;
}

// Another shipment's file in the tree, by its name.
fs::path Other(const TestDesk& desk, const std::string& name, std::string_view bytes) {
    // The tree is destination, method, year and month, then the file: 240101080000_A100_B200_3.spd
    // goes under MILANO/Truck/2401. The path comes back so that the test can offer it to the
    // picker and read it again afterwards.
    return TestDesk::Write(desk.Work() / "MILANO" / "Truck" / "2401" / name, bytes);
}

// Tests pick entries by row, counted from 0, so the order matters: rows 1 and 3 hold two serials
// separated by a tab, rows 0, 2 and 4 hold one. Moving a row with only its first column would show
// up in the bytes of rows 1 and 3.
const char kFive[] =
    "A000000001\r\nA000000002\tB000000002\r\nA000000003\r\nA000000004\tB000000004\r\n"
    "A000000005\r\n";

// Right-clicks the second entry and, once the menu is up, clicks the command in it,
// or dismisses the menu when there is no such command.
void ChooseFromMenu(CSpedizioneDlg& dlg, const QString& text) {
    // The timer is armed before the menu opens because sendEvent below does not return while the
    // menu is up; the lambda runs inside that call. This is also why the locals can be captured by
    // reference and why shown can be checked straight after it. A failed QVERIFY here leaves this
    // helper only, and the calling test runs on.
    CSerialList* list = dlg.List();
    bool shown = false;
    QTimer::singleShot(0, list, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // With no popup up, shown stays false and the check at the end fails.
        if (!menu)
            return;
        shown = true;
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                // The click lands in the middle of the action's own rectangle, in the menu's
                // coordinates, so the command is triggered and the menu closed the way a mouse
                // would do it.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // Without this an unmatched text would leave the menu open and the call that opened it
        // waiting. The empty command of the "menu dismissed" row comes through here.
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    // Row 1 is the entry clicked, so the list needs at least two entries.
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    // A mouse click simulated on a widget does not bring a context menu event with it, so one is
    // sent by hand. It needs the global position as well as the local one.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &event);
    QVERIFY(shown);
}

// Every file below a folder, as relative paths, sorted.
QStringList Files(const fs::path& root) {
    // Directory iteration has no fixed order, hence the sort: two listings taken before and after
    // a command can then be compared directly. Regular files are listed and folders are not, so a
    // folder with no file in it leaves the result unchanged.
    QStringList files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files << Q(fs::relative(e.path(), root).generic_string());
    }
    files.sort();
    return files;
}

// The identity a described shipment gets.
ShipmentIdentity IdentityOf(const TestDesk& desk, const NewShipmentValues& v) {
    // Builds from the dialog's answers the identity that desk.Spd turns into a path, which lets a
    // test name the new file before it exists. A code without a value becomes an empty one, and a
    // total that is no number becomes 0.
    ShipmentIdentity id;
    id.destination = v.destination.toStdString();
    id.method = v.method.toStdString();
    id.timestamp = torvane::FormatTimestamp(desk.clock);
    id.code1 = v.code1.value_or("").toStdString();
    id.code2 = v.code2.value_or("").toStdString();
    id.total = v.total.toInt();
    return id;
}

// Selects warehouse rows as the operator does: a click, then Ctrl+clicks.
void SelectWarehouseRows(QListWidget* list, std::initializer_list<int> rows) {
    // The plain click replaces whatever was selected, and each Ctrl+click adds to it. Ctrl
    // toggles, so a row given twice would end up deselected. Rows are those of the list as shown,
    // which need not follow the order of the file.
    bool first = true;
    for (int row : rows) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
                          first ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualItemRect(list->item(row)).center());
        first = false;
    }
}

}  // namespace

// Each slot is one test and builds its own TestDesk, so no test depends on another's files. The
// desk also stands in for the operator: answers for the file picker (pickedFiles) and for dialogs
// (modalHandlers) are queued before Command runs, since the command asks for them while running,
// and the messages it shows are recorded for the checks.
class ListCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void deleteRemovesTheSelectedEntries() {
        TestDesk desk;
        TestDesk::Write(desk.Spd(TwoProductsNow(desk)), kFive);
        CSpedizioneDlg dlg(desk.context, TwoProductsNow(desk), false);
        dlg.show();
        // The rows are given out of order on purpose of the check: removed one by one as listed, 4
        // then 1 would leave three entries, row 3 would no longer exist and A000000004 would
        // survive. The right result keeps rows 0 and 2.
        Select(dlg, {4, 1, 3});
        Command(dlg, kDelete);
        QCOMPARE(Rows(dlg), QStringList({"A000000001", "A000000003"}));
        // The first number is the entries left, 5 - 3 = 2, and the second is the total from the
        // shipment's identity.
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        // The dialog is still open here, so the command itself has to write the shortened list to
        // disk.
        QCOMPARE(ReadAll(desk.Spd(TwoProductsNow(desk))),
                 std::string("A000000001\r\nA000000003\r\n"));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Cancellati 3 elementi"}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Information);
    }

    void exportToWarehouseAppendsTheSelectionWithItsColumns() {
        TestDesk desk;
        TestDesk::Write(desk.Spd(TwoProductsNow(desk)), kFive);
        // The warehouse starts with an entry so that appending can be told from overwriting.
        TestDesk::Write(desk.Warehouse(), "W000000001\r\n");
        CSpedizioneDlg dlg(desk.context, TwoProductsNow(desk), false);
        dlg.show();
        Select(dlg, {0, 1, 3});
        Command(dlg, kToWarehouse);
        // The moved entries keep the order they had in the list, and rows 1 and 3 keep their tab
        // and second serial.
        QCOMPARE(ReadAll(desk.Warehouse()),
                 std::string("W000000001\r\nA000000001\r\nA000000002\tB000000002\r\n"
                             "A000000004\tB000000004\r\n"));
        QCOMPARE(Rows(dlg), QStringList({"A000000003", "A000000005"}));
        // The target gains the entries and the shipment's own file loses the same ones; both are
        // read so that an entry lost or present twice is noticed.
        QCOMPARE(ReadAll(desk.Spd(TwoProductsNow(desk))),
                 std::string("A000000003\r\nA000000005\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Spostati 3 elementi in magazzino"}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Information);
    }

    // In these names a blank between the underscores stands where the second code would be, so
    // "_A100_ _3" is a shipment of one product. The fourth pairing, two products to one, is
    // refused and is covered by refusedExistingTargetChangesNothing.
    void exportToExistingAppendsToTheChosenFile_data() {
        QTest::addColumn<bool>("twoProducts");
        QTest::addColumn<QString>("target");
        QTest::newRow("two products to two products") << true << "240101080000_A100_B200_3.spd";
        QTest::newRow("one product to two products") << false << "240101080000_A100_B200_3.spd";
        QTest::newRow("one product to one product") << false << "240101080000_A100_ _3.spd";
    }
    void exportToExistingAppendsToTheChosenFile() {
        QFETCH(bool, twoProducts);
        QFETCH(QString, target);
        TestDesk desk;
        const ShipmentIdentity id = twoProducts ? TwoProductsNow(desk) : OneProductNow(desk);
        // The same five entries are used for a one-product shipment too, so its two-column rows
        // must also move unchanged.
        TestDesk::Write(desk.Spd(id), kFive);
        const fs::path file = Other(desk, Utf8(target), "X000000001\tY000000001\r\n");
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        Select(dlg, {1, 2});
        // The picker's answer has to be in place before the command runs.
        desk.desktop.pickedFiles = {Q(torvane::PathToUtf8(file))};
        Command(dlg, kToExisting);
        QCOMPARE(desk.desktop.filePicks.size(), std::size_t(1));
        // The picker must be asked exactly once, and for shipment files; the suffix is checked
        // apart from the filter.
        QCOMPARE(desk.desktop.filePicks[0].filter, QString("spedizione (*.spd)"));
        QCOMPARE(desk.desktop.filePicks[0].suffix, QString("spd"));
        // Rows 1 and 2 go after the entry already in the file, one with two columns and one with a
        // single column.
        QCOMPARE(ReadAll(file),
                 std::string("X000000001\tY000000001\r\nA000000002\tB000000002\r\nA000000003\r\n"));
        QCOMPARE(ReadAll(desk.Spd(id)),
                 std::string("A000000001\r\nA000000004\tB000000004\r\nA000000005\r\n"));
        QCOMPARE(Rows(dlg).size(), 3);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Aggiunti 2 elementi"}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Information);
    }

    void exportToNewCreatesTheNewShipmentFile() {
        TestDesk desk;
        TestDesk::Write(desk.Spd(TwoProductsNow(desk)), kFive);
        CSpedizioneDlg dlg(desk.context, TwoProductsNow(desk), false);
        dlg.show();
        Select(dlg, {0, 1, 4});
        const NewShipmentValues v{"MILANO", "Truck", "A100", "B200", "3"};
        // The handler plays the operator: it receives the dialog the command opens, fills it in
        // with v, and its return value is the dialog's result. Capturing by reference works
        // because v outlives the Command call.
        desk.desktop.modalHandlers.push_back([&](QDialog& d) { return DescribeShipment(d, v); });
        Command(dlg, kToNew);
        // An empty queue shows that the dialog was really opened and its handler used.
        QVERIFY(desk.desktop.modalHandlers.empty());
        const fs::path target = desk.Spd(IdentityOf(desk, v));
        // The name is checked literally here because target was itself computed with desk.Spd, and
        // comparing contents alone would not show what the name looks like.
        QCOMPARE(target.filename().string(),
                 torvane::FormatTimestamp(desk.clock) + "_A100_B200_3.spd");
        QCOMPARE(ReadAll(target),
                 std::string("A000000001\r\nA000000002\tB000000002\r\nA000000005\r\n"));
        QCOMPARE(ReadAll(desk.Spd(TwoProductsNow(desk))),
                 std::string("A000000003\r\nA000000004\tB000000004\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Salvati 3 elementi"}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Information);
        // Creating another shipment must not close the window of the one being worked on.
        QVERIFY(dlg.isVisible());
    }

    // Having nothing selected is not treated as an error: each command runs to its end and reports
    // a count of 0. The export commands still ask for their target first, so those rows need an
    // answer queued.
    void commandsWithNothingSelectedReportZero_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("delete") << kDelete << "Cancellati 0 elementi";
        QTest::newRow("to the warehouse") << kToWarehouse << "Spostati 0 elementi in magazzino";
        QTest::newRow("to an existing shipment") << kToExisting << "Aggiunti 0 elementi";
        QTest::newRow("to a new shipment") << kToNew << "Salvati 0 elementi";
        // The warehouse dialog closed without taking anything.
        QTest::newRow("from the warehouse")
            << kFromWarehouse << "Importati 0 elementi da magazzino";
    }
    void commandsWithNothingSelectedReportZero() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        TestDesk desk;
        const std::string own = "A000000001\r\nA000000002\r\n";
        TestDesk::Write(desk.Spd(OneProductNow(desk)), own);
        CSpedizioneDlg dlg(desk.context, OneProductNow(desk), false);
        dlg.show();
        fs::path target;          // the command's target, if any
        std::string targetAfter;  // its bytes afterwards
        // For the warehouse and the new shipment targetAfter stays empty, as this test writes
        // neither beforehand. The existing shipment has one entry, which must still be there
        // alone.
        if (command == kToWarehouse) {
            target = desk.Warehouse();
        } else if (command == kToExisting) {
            target = Other(desk, "240101080000_A100_ _3.spd", "X000000001\r\n");
            desk.desktop.pickedFiles = {Q(torvane::PathToUtf8(target))};
            targetAfter = "X000000001\r\n";
        } else if (command == kToNew) {
            const NewShipmentValues v{"MILANO", "Truck", "A100", "", "3"};
            target = desk.Spd(IdentityOf(desk, v));
            // v is captured by value because it belongs to this branch and is gone by the time
            // Command below runs the handler.
            desk.desktop.modalHandlers.push_back(
                [v](QDialog& d) { return DescribeShipment(d, v); });
        }
        Command(dlg, command);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({message}));
        QCOMPARE(Rows(dlg), QStringList({"A000000001", "A000000002"}));
        QCOMPARE(ReadAll(desk.Spd(OneProductNow(desk))), own);
        // Deleting and importing set no target, so the path is still empty and there is nothing
        // further to read.
        if (!target.empty())
            QCOMPARE(ReadAll(target), targetAfter);
    }

    // The first five rows spoil one answer each and leave the rest acceptable, so the message
    // tells which check refused. The last row has valid answers and is refused for the name they
    // lead to.
    void refusedNewIdentityChangesNothing_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("code2");
        QTest::addColumn<QString>("total");
        QTest::addColumn<bool>("twoProducts");
        QTest::addColumn<QString>(
            "message");  // empty: the path of this shipment's own file follows
        QTest::newRow("no destination") << ""
                                        << "Truck"
                                        << "B200"
                                        << "3" << true << "Destinazione non valida";
        QTest::newRow("no method") << "MILANO"
                                   << ""
                                   << "B200"
                                   << "3" << true << "Metodo non valido";
        QTest::newRow("no pieces") << "MILANO"
                                   << "Truck"
                                   << "B200"
                                   << "0" << true << "Numero articoli non valido";
        // Used as a folder name, this destination would lead out of the work folder. The shipment
        // has one product here and the answers give two codes, a pairing that is allowed, so only
        // the destination can be the cause.
        QTest::newRow("destination ../..") << "../.."
                                           << "Truck"
                                           << "B200"
                                           << "3" << false << "Destinazione non valida";
        // Entries with two serials have no place in a shipment with one code. The opposite
        // direction, one product into two, is allowed.
        QTest::newRow("one code for two products")
            << "MILANO"
            << "Truck"
            << ""
            << "3" << true << "Nuova spedizione con un solo codice articolo";
        // Described like this shipment: its own file must not be emptied.
        QTest::newRow("this shipment") << "ROMA"
                                       << "Air"
                                       << "B200"
                                       << "50" << true << "";
    }
    void refusedNewIdentityChangesNothing() {
        QFETCH(QString, destination);
        QFETCH(QString, method);
        QFETCH(QString, code2);
        QFETCH(QString, total);
        QFETCH(bool, twoProducts);
        QFETCH(QString, message);
        const NewShipmentValues v{destination, method, "A100", code2, total};
        TestDesk desk;
        const ShipmentIdentity id = twoProducts ? TwoProductsNow(desk) : OneProductNow(desk);
        TestDesk::Write(desk.Spd(id), kFive);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        // Taken once the dialog is open, so that the comparison at the end covers the command
        // alone.
        const QStringList before = Files(desk.Work());
        Select(dlg, {0, 1});
        desk.desktop.modalHandlers.push_back([&](QDialog& d) { return DescribeShipment(d, v); });
        Command(dlg, kToNew);
        // The path depends on the desk's folder and clock, so this one message cannot be written
        // in the table and is put together here.
        const QString expected = message.isEmpty()
                                     ? "Esiste gia' una spedizione con questo nome:\n" +
                                           Q(torvane::PathToUtf8(desk.Spd(id)))
                                     : message;
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({expected}));
        // Refusals are warnings, while the reports of entries moved or deleted are of kind
        // Information.
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(ReadAll(desk.Spd(id)), std::string(kFive));
        QCOMPARE(Files(desk.Work()), before);
    }

    // A new identity whose destination, method or code a desk sharing the work
    // folder could not hold (or whose folder the registry would never look into)
    // is refused with its field's message; nothing moves and nothing is created.
    void refusedNewNamesChangeNothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // folder marks the fields whose text becomes the name of a folder. The codes end up within
        // the file name, so the names that matter only for folders are not tried on them.
        const struct {
            const char* field;
            const char* message;
            bool folder;
        } fields[] = {
            {"destination", "Destinazione non valida", true},
            {"method", "Metodo non valido", true},
            {"code1", "Codice prodotto 1 non valido", false},
            {"code2", "Codice prodotto 2 non valido", false},
        };
        // The path is that of a new shipment, whose own table tries every name in
        // every field: here each name goes to the fields in turn.
        auto add = [](const auto& f, const RefusedName& n) {
            QTest::addRow("%s, %s", f.field, n.why.c_str())
                << QString(f.field) << Q(n.text) << QString(f.message);
        };
        const std::vector<RefusedName> names = NamesNoDeskHolds();
        // Names 0 to 3 go to destination, method, code1 and code2, name 4 to destination again,
        // and so on. The 4 is the number of entries in fields and has to change with it.
        for (std::size_t i = 0; i < names.size(); ++i) add(fields[i % 4], names[i]);
        for (const auto& f : fields) {
            if (f.folder) {
                // These are tried in full on both folder fields instead of being shared out in
                // turn.
                for (const RefusedName& n : HiddenFolderNames()) add(f, n);
            }
        }
    }
    void refusedNewNamesChangeNothing() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // All five answers start out valid and one is then replaced, so the expected message can
        // come from that field alone. A field name not listed before the last branch ends up in
        // code2.
        NewShipmentValues v{"MILANO", "Truck", "A100", "B200", "3"};
        if (field == "destination")
            v.destination = text;
        else if (field == "method")
            v.method = text;
        else if (field == "code1")
            v.code1 = text;
        else
            v.code2 = text;
        TestDesk desk;
        const ShipmentIdentity id = TwoProductsNow(desk);
        TestDesk::Write(desk.Spd(id), kFive);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        const QStringList before = Files(desk.Work());
        Select(dlg, {0, 1});
        desk.desktop.modalHandlers.push_back([&](QDialog& d) { return DescribeShipment(d, v); });
        Command(dlg, kToNew);
        // A code is refused on leaving its field too, with the same message.
        const QStringList texts = desk.desktop.MessageTexts();
        // Needed before the next two checks: with no messages the counts would match as 0 == 0,
        // and back() must not be called on an empty container.
        QVERIFY(!texts.isEmpty());
        // The number of messages may vary, so the check is that all of them are the expected one:
        // two messages pass if both carry this text.
        QVERIFY2(texts.count(message) == texts.size(), qPrintable(texts.join(" / ")));
        QVERIFY(desk.desktop.messages.back().kind == MessageKind::Warning);
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(ReadAll(desk.Spd(id)), std::string(kFive));
        QCOMPARE(Files(desk.Work()), before);
    }

    void cancelledPickersStopSilently() {
        TestDesk desk;
        TestDesk::Write(desk.Spd(OneProductNow(desk)), kFive);
        CSpedizioneDlg dlg(desk.context, OneProductNow(desk), false);
        dlg.show();
        Select(dlg, {0});
        const QStringList before = Files(desk.Work());
        // No handler and no picked file is queued, which the desk answers as a cancellation. An
        // entry is selected, so the commands would have had something to move.
        Command(dlg, kToNew);       // the new-shipment dialog is cancelled
        Command(dlg, kToExisting);  // so is the file picker
        // Cancelling differs from choosing a target with nothing selected: it shows no message at
        // all, not even a count of 0.
        QVERIFY(desk.desktop.messages.empty());
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(Files(desk.Work()), before);
    }

    void refusedExistingTargetChangesNothing_data() {
        QTest::addColumn<QString>("name");  // empty: this shipment's own file
        QTest::addColumn<QString>("message");
        QTest::newRow("this shipment")
            << ""
            << "La spedizione scelta e' quella aperta: scegliere un'altra spedizione";
        QTest::newRow("one product") << "240101080000_A100_ _3.spd"
                                     << "Spedizione scelta con un solo codice articolo";
        // A name made of one code and the pieces is still understood as a shipment's, with one
        // product, so it gets the same refusal as the row above and not the one for a wrong name.
        QTest::newRow("code and pieces") << "A100_3.spd"
                                         << "Spedizione scelta con un solo codice articolo";
        QTest::newRow("not a shipment name")
            << "abc.spd"
            << "Il nome del file non e' quello di una spedizione:\nabc.spd\n"
               "Il nome deve avere la forma data_codice1_codice2_pezzi.";
    }
    void refusedExistingTargetChangesNothing() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        TestDesk desk;
        const ShipmentIdentity id = TwoProductsNow(desk);
        TestDesk::Write(desk.Spd(id), kFive);
        // The own file's path is known only once the desk exists, so the table leaves the name
        // empty and it is filled in here.
        const fs::path target =
            name.isEmpty() ? desk.Spd(id) : Other(desk, Utf8(name), "X000000001\r\n");
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        // Read instead of written as a constant, because the target is either the small file made
        // above or this shipment's own with its five entries.
        const std::string targetBefore = ReadAll(target);
        Select(dlg, {0, 1});
        desk.desktop.pickedFiles = {Q(torvane::PathToUtf8(target))};
        Command(dlg, kToExisting);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({message}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(ReadAll(desk.Spd(id)), std::string(kFive));
        QCOMPARE(ReadAll(target), targetBefore);
    }

    void warehouseRoundTripKeepsTwoColumnEntriesWhole() {
        TestDesk desk;
        TestDesk::Write(desk.Spd(TwoProductsNow(desk)), kFive);
        TestDesk::Write(desk.Warehouse(), "W000000001\r\n");
        CSpedizioneDlg dlg(desk.context, TwoProductsNow(desk), false);
        dlg.show();
        Select(dlg, {1, 2});
        Command(dlg, kToWarehouse);
        QCOMPARE(ReadAll(desk.Warehouse()),
                 std::string("W000000001\r\nA000000002\tB000000002\r\nA000000003\r\n"));

        QStringList shown;
        // Runs while the import command has the warehouse dialog open. The cast to a reference
        // throws if another dialog arrives, so a wrong one cannot pass unnoticed.
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& warehouse = dynamic_cast<CMagazzino&>(d);
            for (int i = 0; i < warehouse.List()->count(); ++i)
                shown << warehouse.List()->item(i)->text();
            // Rows of the sorted list, not of the file: 0 is A000000002 with its second serial and
            // 2 is W000000001, which is first on disk.
            SelectWarehouseRows(warehouse.List(), {0, 2});
            QTest::mouseClick(warehouse.ImportButton(), Qt::LeftButton);
            // The click has already ended the dialog, so its own result is handed on to the
            // command that opened it.
            return warehouse.result();
        });
        Command(dlg, kFromWarehouse);
        // The file holds W000000001 first, yet the dialog shows it last: the list is in order of
        // text.
        QCOMPARE(shown, QStringList({"A000000002\tB000000002", "A000000003", "W000000001"}));
        // Imported entries go to the end, after the three left by the export, in the order the
        // warehouse list showed them.
        QCOMPARE(Rows(dlg), QStringList({"A000000001", "A000000004\tB000000004", "A000000005",
                                         "A000000002\tB000000002", "W000000001"}));
        QCOMPARE(ReadAll(desk.Spd(TwoProductsNow(desk))),
                 std::string("A000000001\r\nA000000004\tB000000004\r\nA000000005\r\n"
                             "A000000002\tB000000002\r\nW000000001\r\n"));
        QCOMPARE(ReadAll(desk.Warehouse()), std::string("A000000003\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("5/50"));
        // Messages of both commands pile up in one record, which is why the import's is at index
        // 1.
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Spostati 2 elementi in magazzino",
                                                           "Importati 2 elementi da magazzino"}));
        QVERIFY(desk.desktop.messages[1].kind == MessageKind::Information);
    }

    void folderInPlaceOfTheTargetMovesNothing_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("to the warehouse") << kToWarehouse;
        QTest::newRow("to an existing shipment") << kToExisting;
    }
    void folderInPlaceOfTheTargetMovesNothing() {
        QFETCH(QString, command);
        TestDesk desk;
        TestDesk::Write(desk.Spd(TwoProductsNow(desk)), kFive);
        CSpedizioneDlg dlg(desk.context, TwoProductsNow(desk), false);
        dlg.show();
        fs::path target = desk.Warehouse();
        if (command == kToExisting) {
            target = desk.Work() / "MILANO" / "Truck" / "2401" / "240101080000_A100_B200_3.spd";
            desk.desktop.pickedFiles = {Q(torvane::PathToUtf8(target))};
        }
        // A folder of the target's name makes opening it as a file fail, for any user. The parents
        // are created with it, and the listing is taken afterwards so that it reflects this
        // starting point.
        fs::create_directories(target);
        const QStringList before = Files(desk.Work());
        Select(dlg, {0, 3});
        Command(dlg, command);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({kOpenError}));
        QVERIFY(desk.desktop.messages[0].kind == MessageKind::Warning);
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(dlg.CounterLabel()->text(), QString("5/50"));
        // The entries leave the list and the own file only if the target could be written, so a
        // failure must leave rows, counter and file as they were.
        QCOMPARE(ReadAll(desk.Spd(TwoProductsNow(desk))), std::string(kFive));
        // The obstacle must still be a folder and empty: it is neither replaced by a file nor used
        // to put one in.
        QVERIFY(fs::is_directory(target));
        QVERIFY(fs::is_empty(target));
        QCOMPARE(Files(desk.Work()), before);
    }

    void fullDiskMovesNothing_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("to the warehouse") << kToWarehouse;
        QTest::newRow("to an existing shipment") << kToExisting;
        QTest::newRow("to a new shipment") << kToNew;
    }
    void fullDiskMovesNothing() {
        QFETCH(QString, command);
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        // Targets of exactly one page, so that any byte appended needs a new one.
        std::string page;
        while (page.size() + 12 <= 4096) page += "W000000001\r\n";
        // The last line fills the gap: 4096 - 4092 - 2 leaves two W, and the line end brings the
        // size to 4096.
        page += std::string(4096 - page.size() - 2, 'W') + "\r\n";
        QCOMPARE(page.size(), std::size_t(4096));

        TestDesk desk;
        // Declared after desk, so it is destroyed first, before the work folder its mount point
        // lies in.
        SmallDisk disk(desk.work.Path() / "disk", 1 << 20);
        if (!disk.Mounted())
            QSKIP("mounting not allowed here");
        // Comes before the paths below are asked for, so that the shipments and the warehouse are
        // placed on the small disk.
        desk.UseWorkFolder(disk.Path());
        TestDesk::Write(desk.Spd(TwoProductsNow(desk)), kFive);
        TestDesk::Write(desk.Warehouse(), page);
        const fs::path existing = Other(desk, "240101080000_A100_B200_3.spd", page);
        // No other file in this test belongs to a shipment by Boat, so the new one shares its
        // place with none of them.
        const NewShipmentValues v{"MILANO", "Boat", "A100", "B200", "3"};
        const fs::path fresh = desk.Spd(IdentityOf(desk, v));
        CSpedizioneDlg dlg(desk.context, TwoProductsNow(desk), false);
        dlg.show();
        // The files are written and the dialog opened while there is still room; from here on a
        // write that needs a new page fails.
        disk.Fill();
        Select(dlg, {0, 1, 2});
        // Both answers are queued whatever the command; one that does not ask for them leaves them
        // unused.
        desk.desktop.pickedFiles = {Q(torvane::PathToUtf8(existing))};
        desk.desktop.modalHandlers.push_back([&](QDialog& d) { return DescribeShipment(d, v); });
        Command(dlg, command);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({kOpenError}));
        QCOMPARE(Rows(dlg).size(), 5);
        // Opening a file for writing would empty it even when nothing more fits on the disk, so
        // the old bytes must all still be there.
        QCOMPARE(ReadAll(desk.Spd(TwoProductsNow(desk))), std::string(kFive));
        QCOMPARE(ReadAll(desk.Warehouse()), page);
        QCOMPARE(ReadAll(existing), page);
        // Not even an empty file may remain under the new name, as it would look like a shipment
        // with no entries.
        QVERIFY(!fs::exists(fresh));
    }

    // The operator clicks the list to choose entries and right-clicks it for the
    // menu; once the menu has closed the next scan must reach the serial edit, not
    // the list (where it would be lost and would move the selection), whatever
    // was chosen and however the command ended.
    void scanningGoesOnOnceTheMenuHasClosed_data() {
        QTest::addColumn<QString>("command");  // empty: the menu dismissed
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("asked");  // pickers and dialogs shown
        QTest::addColumn<bool>("pickOwnFile");
        // One entry gives the singular wording; counts of 0 and 3 elsewhere use the plural.
        QTest::newRow("delete") << kDelete << QStringList{"Cancellato 1 elemento"} << 0 << false;
        QTest::newRow("to the warehouse")
            << kToWarehouse << QStringList{"Spostato 1 elemento in magazzino"} << 0 << false;
        // The warehouse dialog, the new-shipment dialog and the picker cancelled.
        QTest::newRow("from the warehouse, cancelled")
            << kFromWarehouse << QStringList{"Importati 0 elementi da magazzino"} << 1 << false;
        QTest::newRow("to a new shipment, cancelled") << kToNew << QStringList{} << 1 << false;
        QTest::newRow("to an existing shipment, cancelled")
            << kToExisting << QStringList{} << 1 << false;
        QTest::newRow("to an existing shipment, this one")
            << kToExisting << QStringList{Q(std::string(torvane::text::kOwnFileRefusal))} << 1 << true;
        // No action has an empty text, so ChooseFromMenu finds none and presses Escape.
        QTest::newRow("menu dismissed") << "" << QStringList{} << 0 << false;
    }
    void scanningGoesOnOnceTheMenuHasClosed() {
        QFETCH(QString, command);
        QFETCH(QStringList, messages);
        QFETCH(int, asked);
        QFETCH(bool, pickOwnFile);
        TestDesk desk;
        TestDesk::Write(desk.Spd(OneProductNow(desk)), "A000000001\r\nA000000002\r\n");
        CSpedizioneDlg dlg(desk.context, OneProductNow(desk), false);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        // A widget has the application's focus only in an active window, and the focus checks
        // below depend on that.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        if (pickOwnFile)
            desk.desktop.pickedFiles = {Q(torvane::PathToUtf8(desk.Spd(OneProductNow(desk))))};
        int dialogs = 0;
        // Counts the dialog and cancels it. The file picker is counted through filePicks instead,
        // and the two are added up against asked.
        desk.desktop.modalHandlers.push_back([&dialogs](QDialog&) {
            ++dialogs;
            return int(QDialog::Rejected);
        });
        CSerialList* list = dlg.List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());
        // Confirms the starting point: if the list did not have the focus here, finding it in the
        // serial edit later would prove nothing.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        ChooseFromMenu(dlg, command);
        QCOMPARE(desk.desktop.MessageTexts(), messages);
        QCOMPARE(int(desk.desktop.filePicks.size()) + dialogs, asked);
        // The keys go to the window's focus widget once the window system has
        // given the window back its activation.
        QCOMPARE(dlg.focusWidget(), static_cast<QWidget*>(dlg.SerialEdit()));
        // Taken after the command, since deleting or moving has already shortened the list: after
        // "delete" the scan must give A000000001 and ZZ00000009.
        const QStringList before = Rows(dlg);
        // The keys are sent to whichever widget has the focus, not to the serial edit by name, so
        // a scan going astray would be seen in the rows.
        QTest::keyClicks(dlg.focusWidget(), "ZZ00000009");
        QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
        QCOMPARE(Rows(dlg), before + QStringList{"ZZ00000009"});
    }

    void archivedShipmentTakesNoCommand() {
        TestDesk desk;
        const fs::path spx = desk.Spx(OneProductNow(desk));
        TestDesk::Write(spx, kFive);
        CSpedizioneDlg dlg(desk.context, OneProductNow(desk), true);
        dlg.show();
        Select(dlg, {0, 1});
        // The handlers are called directly and not through the menu, so the refusal has to come
        // from the handlers themselves.
        dlg.OnExportToWarehouse();
        dlg.OnDelete();
        dlg.OnImportFromWarehouse();
        // An archived shipment is left alone silently: no count is reported, and the warehouse
        // file is not even created.
        QVERIFY(desk.desktop.messages.empty());
        QCOMPARE(Rows(dlg).size(), 5);
        QVERIFY(!fs::exists(desk.Warehouse()));
        QCOMPARE(ReadAll(spx), std::string(kFive));
    }
};

// Supplies main with the QApplication the widgets need. The .moc include follows because the class
// with Q_OBJECT is defined in this source file, so its generated code has to be compiled here.
QTEST_MAIN(ListCommandsTest)
#include "list_commands_test.moc"
