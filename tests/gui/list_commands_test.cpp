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
#include <functional>

#include "ScriptedDesktopServices.h"
#include "ShipmentWindowDriver.h"
#include "desktop/AppContext.h"
#include "desktop/QtText.h"
#include "common/file_io.h"
#include "memory_settings_store.h"
#include "refused_names.h"
#include "serials/serial_index.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/list_transfer.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "small_disk.h"
#include "temp_folder.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;
using torvane::ShipmentIdentity;

namespace {

const char kToNew[] = "Esporta a nuova ...";
const char kToExisting[] = "Esporta a esistente ...";
const char kToWarehouse[] = "Esporta a magazzino ...";
const char kFromWarehouse[] = "Importa da magazzino ...";
const char kDelete[] = "Elimina";
const char kOpenError[] = "Errore apertura file";

// The work folder, reference files outside it, and a clock that stands still.
struct Env {
    TempFolder work;
    TempFolder refs;
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index{100};
    std::time_t clock = 1710667805;
    AppContext context{settings, desktop, index, [this] { return clock; }};

    Env() {
        UseWorkFolder(work.Path());
        settings.texts["Nome archivio prodotti"] = torvane::PathToUtf8(
            refs.Write("prodotti.csv", "Codice;Descrizione\r\nA100;Valvola\r\nB200;Pompa\r\n"));
        settings.texts["File destinazioni"] =
            torvane::PathToUtf8(refs.Write("destinazioni.csv", "ROMA\r\nMILANO\r\n"));
    }
    void UseWorkFolder(const fs::path& folder) {
        settings.texts["Cartella lavoro"] = torvane::PathToUtf8(folder);
    }
    fs::path Work() { return torvane::PathFromUtf8(settings.texts["Cartella lavoro"]); }

    // This shipment: made "now", so a new shipment described alike gets its name.
    ShipmentIdentity OneProduct() const {
        ShipmentIdentity id;
        id.destination = "ROMA";
        id.method = "Air";
        id.timestamp = torvane::FormatTimestamp(clock);
        id.code1 = "A100";
        id.description1 = "Valvola";
        id.total = 50;
        return id;
    }
    ShipmentIdentity TwoProducts() const {
        ShipmentIdentity id = OneProduct();
        id.code2 = "B200";
        id.description2 = "Pompa";
        return id;
    }
    fs::path Spd(const ShipmentIdentity& id) {
        return torvane::WithExtension(
            torvane::BuildShipmentPath(settings.texts["Cartella lavoro"], id),
            torvane::kOpenExtension);
    }
    fs::path Warehouse() { return Work() / "Magazzino.spd"; }
    fs::path Write(const fs::path& file, std::string_view bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }
    // Another shipment's file in the tree, by its name.
    fs::path Other(const std::string& name, std::string_view bytes) {
        return Write(Work() / "MILANO" / "Truck" / "2401" / name, bytes);
    }
};

const char kFive[] =
    "A000000001\r\nA000000002\tB000000002\r\nA000000003\r\nA000000004\tB000000004\r\n"
    "A000000005\r\n";

// Right-clicks the second entry and, once the menu is up, clicks the command in it,
// or dismisses the menu when there is no such command.
void ChooseFromMenu(CSpedizioneDlg& dlg, const QString& text) {
    CSerialList* list = dlg.List();
    bool shown = false;
    QTimer::singleShot(0, list, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        shown = true;
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &event);
    QVERIFY(shown);
}

// Every file below a folder, as relative paths, sorted.
QStringList Files(const fs::path& root) {
    QStringList files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files << Q(fs::relative(e.path(), root).generic_string());
    }
    files.sort();
    return files;
}

struct Described {
    QString destination, method, code1, code2, total;
};

// Fills the new-shipment dialog as an operator does (leaving a code field looks it
// up) and confirms it.
int Describe(QDialog& d, const Described& v) {
    auto& dlg = dynamic_cast<CNuovaSpedizioneDLg&>(d);
    QApplication::setActiveWindow(&dlg);
    if (!QTest::qWaitForWindowActive(&dlg))
        qFatal("new-shipment dialog not active");
    dlg.findChild<QComboBox*>("destination")->setEditText(v.destination);
    dlg.findChild<QComboBox*>("method")->setEditText(v.method);
    auto* code1 = dlg.findChild<QLineEdit*>("code1");
    auto* code2 = dlg.findChild<QLineEdit*>("code2");
    code1->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(code1, v.code1);
    code2->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(code2, v.code2);
    dlg.findChild<QComboBox*>("destination")->setFocus(Qt::MouseFocusReason);
    dlg.findChild<QLineEdit*>("total")->setText(v.total);
    QTest::mouseClick(dlg.findChild<QPushButton*>("confirm"), Qt::LeftButton);
    return dlg.result();
}

// The identity a described shipment gets.
ShipmentIdentity IdentityOf(const Env& env, const Described& v) {
    ShipmentIdentity id;
    id.destination = v.destination.toStdString();
    id.method = v.method.toStdString();
    id.timestamp = torvane::FormatTimestamp(env.clock);
    id.code1 = v.code1.toStdString();
    id.code2 = v.code2.toStdString();
    id.total = v.total.toInt();
    return id;
}

// Selects warehouse rows as the operator does: a click, then Ctrl+clicks.
void SelectWarehouseRows(QListWidget* list, std::initializer_list<int> rows) {
    bool first = true;
    for (int row : rows) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
                          first ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualItemRect(list->item(row)).center());
        first = false;
    }
}

}  // namespace

class ListCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void deleteRemovesTheSelectedEntries() {
        Env env;
        env.Write(env.Spd(env.TwoProducts()), kFive);
        CSpedizioneDlg dlg(env.context, env.TwoProducts(), false);
        dlg.show();
        Select(dlg, {4, 1, 3});
        Command(dlg, kDelete);
        QCOMPARE(Rows(dlg), QStringList({"A000000001", "A000000003"}));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(ReadAll(env.Spd(env.TwoProducts())), std::string("A000000001\r\nA000000003\r\n"));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Cancellati 3 elementi"}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Information);
    }

    void exportToWarehouseAppendsTheSelectionWithItsColumns() {
        Env env;
        env.Write(env.Spd(env.TwoProducts()), kFive);
        env.Write(env.Warehouse(), "W000000001\r\n");
        CSpedizioneDlg dlg(env.context, env.TwoProducts(), false);
        dlg.show();
        Select(dlg, {0, 1, 3});
        Command(dlg, kToWarehouse);
        QCOMPARE(ReadAll(env.Warehouse()),
                 std::string("W000000001\r\nA000000001\r\nA000000002\tB000000002\r\n"
                             "A000000004\tB000000004\r\n"));
        QCOMPARE(Rows(dlg), QStringList({"A000000003", "A000000005"}));
        QCOMPARE(ReadAll(env.Spd(env.TwoProducts())), std::string("A000000003\r\nA000000005\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Spostati 3 elementi in magazzino"}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Information);
    }

    void exportToExistingAppendsToTheChosenFile() {
        struct Case {
            const char* name;
            bool twoProducts;
            std::string target;
        };
        const Case cases[] = {
            {"two products to two products", true, "240101080000_A100_B200_3.spd"},
            {"one product to two products", false, "240101080000_A100_B200_3.spd"},
            {"one product to one product", false, "240101080000_A100_ _3.spd"},
        };
        for (const Case& c : cases) {
            Env env;
            const ShipmentIdentity id = c.twoProducts ? env.TwoProducts() : env.OneProduct();
            env.Write(env.Spd(id), kFive);
            const fs::path target = env.Other(c.target, "X000000001\tY000000001\r\n");
            CSpedizioneDlg dlg(env.context, id, false);
            dlg.show();
            Select(dlg, {1, 2});
            env.desktop.pickedFiles = {Q(torvane::PathToUtf8(target))};
            Command(dlg, kToExisting);
            QCOMPARE(env.desktop.filePicks.size(), std::size_t(1));
            QCOMPARE(env.desktop.filePicks[0].filter, QString("spedizione (*.spd)"));
            QCOMPARE(env.desktop.filePicks[0].suffix, QString("spd"));
            QVERIFY2(ReadAll(target) ==
                         "X000000001\tY000000001\r\nA000000002\tB000000002\r\nA000000003\r\n",
                     c.name);
            QVERIFY2(
                ReadAll(env.Spd(id)) == "A000000001\r\nA000000004\tB000000004\r\nA000000005\r\n",
                c.name);
            QCOMPARE(Rows(dlg).size(), 3);
            QCOMPARE(env.desktop.MessageTexts(), QStringList({"Aggiunti 2 elementi"}));
            QVERIFY(env.desktop.messages[0].kind == MessageKind::Information);
        }
    }

    void exportToNewCreatesTheNewShipmentFile() {
        Env env;
        env.Write(env.Spd(env.TwoProducts()), kFive);
        CSpedizioneDlg dlg(env.context, env.TwoProducts(), false);
        dlg.show();
        Select(dlg, {0, 1, 4});
        const Described v{"MILANO", "Truck", "A100", "B200", "3"};
        env.desktop.modalHandlers.push_back([&](QDialog& d) { return Describe(d, v); });
        Command(dlg, kToNew);
        QVERIFY(env.desktop.modalHandlers.empty());
        const fs::path target = env.Spd(IdentityOf(env, v));
        QCOMPARE(target.filename().string(),
                 torvane::FormatTimestamp(env.clock) + "_A100_B200_3.spd");
        QCOMPARE(ReadAll(target),
                 std::string("A000000001\r\nA000000002\tB000000002\r\nA000000005\r\n"));
        QCOMPARE(ReadAll(env.Spd(env.TwoProducts())),
                 std::string("A000000003\r\nA000000004\tB000000004\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("2/50"));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Salvati 3 elementi"}));
        QVERIFY(env.desktop.messages[0].kind == MessageKind::Information);
        QVERIFY(dlg.isVisible());
    }

    void commandsWithNothingSelectedReportZero() {
        struct Case {
            const char* command;
            QString message;
            std::function<void(Env&, fs::path&)> prepare;  // sets the target, if any
            std::string target;                            // its bytes afterwards
        };
        const Case cases[] = {
            {kDelete, "Cancellati 0 elementi", {}, ""},
            {kToWarehouse, "Spostati 0 elementi in magazzino",
             [](Env& env, fs::path& t) { t = env.Warehouse(); }, ""},
            {kToExisting, "Aggiunti 0 elementi",
             [](Env& env, fs::path& t) {
                 t = env.Other("240101080000_A100_ _3.spd", "X000000001\r\n");
                 env.desktop.pickedFiles = {Q(torvane::PathToUtf8(t))};
             },
             "X000000001\r\n"},
            {kToNew, "Salvati 0 elementi",
             [](Env& env, fs::path& t) {
                 const Described v{"MILANO", "Truck", "A100", "", "3"};
                 t = env.Spd(IdentityOf(env, v));
                 env.desktop.modalHandlers.push_back([v](QDialog& d) { return Describe(d, v); });
             },
             ""},
            // The warehouse dialog closed without taking anything.
            {kFromWarehouse, "Importati 0 elementi da magazzino", {}, ""},
        };
        for (const Case& c : cases) {
            Env env;
            const std::string own = "A000000001\r\nA000000002\r\n";
            env.Write(env.Spd(env.OneProduct()), own);
            CSpedizioneDlg dlg(env.context, env.OneProduct(), false);
            dlg.show();
            fs::path target;
            if (c.prepare)
                c.prepare(env, target);
            Command(dlg, c.command);
            QCOMPARE(env.desktop.MessageTexts(), QStringList({c.message}));
            QCOMPARE(Rows(dlg), QStringList({"A000000001", "A000000002"}));
            QCOMPARE(ReadAll(env.Spd(env.OneProduct())), own);
            if (!target.empty())
                QVERIFY2(ReadAll(target) == c.target, c.command);
        }
    }

    void refusedNewIdentityChangesNothing() {
        struct Case {
            Described v;
            bool twoProducts;
            QString message;  // empty: the path of this shipment's own file follows
        };
        const Case cases[] = {
            {{"", "Truck", "A100", "B200", "3"}, true, "Destinazione non valida"},
            {{"MILANO", "", "A100", "B200", "3"}, true, "Metodo non valido"},
            {{"MILANO", "Truck", "A100", "B200", "0"}, true, "Numero articoli non valido"},
            {{"../..", "Truck", "A100", "B200", "3"}, false, "Destinazione non valida"},
            {{"MILANO", "Truck", "A100", "", "3"},
             true,
             "Nuova spedizione con un solo codice articolo"},
            // Described like this shipment: its own file must not be emptied.
            {{"ROMA", "Air", "A100", "B200", "50"}, true, ""},
        };
        for (const Case& c : cases) {
            Env env;
            const ShipmentIdentity id = c.twoProducts ? env.TwoProducts() : env.OneProduct();
            env.Write(env.Spd(id), kFive);
            CSpedizioneDlg dlg(env.context, id, false);
            dlg.show();
            const QStringList before = Files(env.Work());
            Select(dlg, {0, 1});
            env.desktop.modalHandlers.push_back([&](QDialog& d) { return Describe(d, c.v); });
            Command(dlg, kToNew);
            const QString expected = c.message.isEmpty()
                                         ? "Esiste gia' una spedizione con questo nome:\n" +
                                               Q(torvane::PathToUtf8(env.Spd(id)))
                                         : c.message;
            QCOMPARE(env.desktop.MessageTexts(), QStringList({expected}));
            QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
            QCOMPARE(Rows(dlg).size(), 5);
            QCOMPARE(ReadAll(env.Spd(id)), std::string(kFive));
            QCOMPARE(Files(env.Work()), before);
        }
    }

    // A new identity whose destination, method or code a desk sharing the work
    // folder could not hold (or whose folder the registry would never look into)
    // is refused with its field's message; nothing moves and nothing is created.
    void refusedNewNamesChangeNothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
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
        for (std::size_t i = 0; i < names.size(); ++i) add(fields[i % 4], names[i]);
        for (const auto& f : fields) {
            if (f.folder) {
                for (const RefusedName& n : HiddenFolderNames()) add(f, n);
            }
        }
    }
    void refusedNewNamesChangeNothing() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Described v{"MILANO", "Truck", "A100", "B200", "3"};
        if (field == "destination")
            v.destination = text;
        else if (field == "method")
            v.method = text;
        else if (field == "code1")
            v.code1 = text;
        else
            v.code2 = text;
        Env env;
        const ShipmentIdentity id = env.TwoProducts();
        env.Write(env.Spd(id), kFive);
        CSpedizioneDlg dlg(env.context, id, false);
        dlg.show();
        const QStringList before = Files(env.Work());
        Select(dlg, {0, 1});
        env.desktop.modalHandlers.push_back([&](QDialog& d) { return Describe(d, v); });
        Command(dlg, kToNew);
        // A code is refused on leaving its field too, with the same message.
        const QStringList texts = env.desktop.MessageTexts();
        QVERIFY(!texts.isEmpty());
        QVERIFY2(texts.count(message) == texts.size(), qPrintable(texts.join(" / ")));
        QVERIFY(env.desktop.messages.back().kind == MessageKind::Warning);
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(ReadAll(env.Spd(id)), std::string(kFive));
        QCOMPARE(Files(env.Work()), before);
    }

    void cancelledPickersStopSilently() {
        Env env;
        env.Write(env.Spd(env.OneProduct()), kFive);
        CSpedizioneDlg dlg(env.context, env.OneProduct(), false);
        dlg.show();
        Select(dlg, {0});
        const QStringList before = Files(env.Work());
        Command(dlg, kToNew);       // the new-shipment dialog is cancelled
        Command(dlg, kToExisting);  // so is the file picker
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(Rows(dlg).size(), 5);
        QCOMPARE(Files(env.Work()), before);
    }

    void refusedExistingTargetChangesNothing() {
        struct Case {
            const char* name;  // empty: this shipment's own file
            QString message;
        };
        const Case cases[] = {
            {"", "La spedizione scelta e' quella aperta: scegliere un'altra spedizione"},
            {"240101080000_A100_ _3.spd", "Spedizione scelta con un solo codice articolo"},
            {"A100_3.spd", "Spedizione scelta con un solo codice articolo"},
            {"abc.spd",
             "Il nome del file non e' quello di una spedizione:\nabc.spd\n"
             "Il nome deve avere la forma data_codice1_codice2_pezzi."},
        };
        for (const Case& c : cases) {
            Env env;
            const ShipmentIdentity id = env.TwoProducts();
            env.Write(env.Spd(id), kFive);
            const fs::path target = *c.name ? env.Other(c.name, "X000000001\r\n") : env.Spd(id);
            CSpedizioneDlg dlg(env.context, id, false);
            dlg.show();
            const std::string targetBefore = ReadAll(target);
            Select(dlg, {0, 1});
            env.desktop.pickedFiles = {Q(torvane::PathToUtf8(target))};
            Command(dlg, kToExisting);
            QCOMPARE(env.desktop.MessageTexts(), QStringList({c.message}));
            QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
            QCOMPARE(Rows(dlg).size(), 5);
            QCOMPARE(ReadAll(env.Spd(id)), std::string(kFive));
            QCOMPARE(ReadAll(target), targetBefore);
        }
    }

    void warehouseRoundTripKeepsTwoColumnEntriesWhole() {
        Env env;
        env.Write(env.Spd(env.TwoProducts()), kFive);
        env.Write(env.Warehouse(), "W000000001\r\n");
        CSpedizioneDlg dlg(env.context, env.TwoProducts(), false);
        dlg.show();
        Select(dlg, {1, 2});
        Command(dlg, kToWarehouse);
        QCOMPARE(ReadAll(env.Warehouse()),
                 std::string("W000000001\r\nA000000002\tB000000002\r\nA000000003\r\n"));

        QStringList shown;
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& warehouse = dynamic_cast<CMagazzino&>(d);
            for (int i = 0; i < warehouse.List()->count(); ++i)
                shown << warehouse.List()->item(i)->text();
            SelectWarehouseRows(warehouse.List(), {0, 2});
            QTest::mouseClick(warehouse.ImportButton(), Qt::LeftButton);
            return warehouse.result();
        });
        Command(dlg, kFromWarehouse);
        QCOMPARE(shown, QStringList({"A000000002\tB000000002", "A000000003", "W000000001"}));
        QCOMPARE(Rows(dlg), QStringList({"A000000001", "A000000004\tB000000004", "A000000005",
                                         "A000000002\tB000000002", "W000000001"}));
        QCOMPARE(ReadAll(env.Spd(env.TwoProducts())),
                 std::string("A000000001\r\nA000000004\tB000000004\r\nA000000005\r\n"
                             "A000000002\tB000000002\r\nW000000001\r\n"));
        QCOMPARE(ReadAll(env.Warehouse()), std::string("A000000003\r\n"));
        QCOMPARE(dlg.CounterLabel()->text(), QString("5/50"));
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Spostati 2 elementi in magazzino",
                                                          "Importati 2 elementi da magazzino"}));
        QVERIFY(env.desktop.messages[1].kind == MessageKind::Information);
    }

    void folderInPlaceOfTheTargetMovesNothing() {
        struct Case {
            const char* command;
            std::function<fs::path(Env&)> prepare;
        };
        const Case cases[] = {
            {kToWarehouse,
             [](Env& env) {
                 fs::create_directories(env.Warehouse());
                 return env.Warehouse();
             }},
            {kToExisting,
             [](Env& env) {
                 const fs::path t =
                     env.Work() / "MILANO" / "Truck" / "2401" / "240101080000_A100_B200_3.spd";
                 fs::create_directories(t);
                 env.desktop.pickedFiles = {Q(torvane::PathToUtf8(t))};
                 return t;
             }},
        };
        for (const Case& c : cases) {
            Env env;
            env.Write(env.Spd(env.TwoProducts()), kFive);
            CSpedizioneDlg dlg(env.context, env.TwoProducts(), false);
            dlg.show();
            const fs::path target = c.prepare(env);
            const QStringList before = Files(env.Work());
            Select(dlg, {0, 3});
            Command(dlg, c.command);
            QCOMPARE(env.desktop.MessageTexts(), QStringList({kOpenError}));
            QVERIFY(env.desktop.messages[0].kind == MessageKind::Warning);
            QCOMPARE(Rows(dlg).size(), 5);
            QCOMPARE(dlg.CounterLabel()->text(), QString("5/50"));
            QCOMPARE(ReadAll(env.Spd(env.TwoProducts())), std::string(kFive));
            QVERIFY(fs::is_directory(target));
            QVERIFY(fs::is_empty(target));
            QCOMPARE(Files(env.Work()), before);
        }
    }

    void fullDiskMovesNothing() {
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        // Targets of exactly one page, so that any byte appended needs a new one.
        std::string page;
        while (page.size() + 12 <= 4096) page += "W000000001\r\n";
        page += std::string(4096 - page.size() - 2, 'W') + "\r\n";
        QCOMPARE(page.size(), std::size_t(4096));

        for (const char* command : {kToWarehouse, kToExisting, kToNew}) {
            Env env;
            SmallDisk disk(env.work.Path() / "disk", 1 << 20);
            if (!disk.Mounted())
                QSKIP("mounting not allowed here");
            env.UseWorkFolder(disk.Path());
            env.Write(env.Spd(env.TwoProducts()), kFive);
            env.Write(env.Warehouse(), page);
            const fs::path existing = env.Other("240101080000_A100_B200_3.spd", page);
            const Described v{"MILANO", "Boat", "A100", "B200", "3"};
            const fs::path fresh = env.Spd(IdentityOf(env, v));
            CSpedizioneDlg dlg(env.context, env.TwoProducts(), false);
            dlg.show();
            disk.Fill();
            Select(dlg, {0, 1, 2});
            env.desktop.pickedFiles = {Q(torvane::PathToUtf8(existing))};
            env.desktop.modalHandlers.push_back([&](QDialog& d) { return Describe(d, v); });
            Command(dlg, command);
            QVERIFY2(env.desktop.MessageTexts() == QStringList({kOpenError}), command);
            QCOMPARE(Rows(dlg).size(), 5);
            QCOMPARE(ReadAll(env.Spd(env.TwoProducts())), std::string(kFive));
            QCOMPARE(ReadAll(env.Warehouse()), page);
            QCOMPARE(ReadAll(existing), page);
            QVERIFY(!fs::exists(fresh));
        }
    }

    // The operator clicks the list to choose entries and right-clicks it for the
    // menu; once the menu has closed the next scan must reach the serial edit, not
    // the list (where it would be lost and would move the selection), whatever
    // was chosen and however the command ended.
    void scanningGoesOnOnceTheMenuHasClosed() {
        struct Case {
            const char* command;
            QStringList messages;
            int asked;  // pickers and dialogs shown
            bool pickOwnFile;
        };
        const Case cases[] = {
            {kDelete, {"Cancellati 1 elementi"}, 0, false},
            {kToWarehouse, {"Spostati 1 elementi in magazzino"}, 0, false},
            // The warehouse dialog, the new-shipment dialog and the picker cancelled.
            {kFromWarehouse, {"Importati 0 elementi da magazzino"}, 1, false},
            {kToNew, {}, 1, false},
            {kToExisting, {}, 1, false},
            {kToExisting, {Q(std::string(torvane::kOwnFileRefusal))}, 1, true},
            {"", {}, 0, false},  // the menu dismissed
        };
        for (const Case& c : cases) {
            Env env;
            env.Write(env.Spd(env.OneProduct()), "A000000001\r\nA000000002\r\n");
            CSpedizioneDlg dlg(env.context, env.OneProduct(), false);
            dlg.show();
            QApplication::setActiveWindow(&dlg);
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            if (c.pickOwnFile)
                env.desktop.pickedFiles = {Q(torvane::PathToUtf8(env.Spd(env.OneProduct())))};
            int dialogs = 0;
            env.desktop.modalHandlers.push_back([&dialogs](QDialog&) {
                ++dialogs;
                return int(QDialog::Rejected);
            });
            CSerialList* list = dlg.List();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(1)).center());
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
            ChooseFromMenu(dlg, c.command);
            QCOMPARE(env.desktop.MessageTexts(), c.messages);
            QCOMPARE(int(env.desktop.filePicks.size()) + dialogs, c.asked);
            // The keys go to the window's focus widget once the window system has
            // given the window back its activation.
            QVERIFY2(dlg.focusWidget() == dlg.SerialEdit(), c.command);
            const QStringList before = Rows(dlg);
            QTest::keyClicks(dlg.focusWidget(), "ZZ00000009");
            QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
            QVERIFY2(Rows(dlg) == before + QStringList{"ZZ00000009"}, c.command);
        }
    }

    void archivedShipmentTakesNoCommand() {
        Env env;
        const fs::path spx = torvane::WithExtension(
            torvane::BuildShipmentPath(env.settings.texts["Cartella lavoro"], env.OneProduct()),
            torvane::kArchivedExtension);
        env.Write(spx, kFive);
        CSpedizioneDlg dlg(env.context, env.OneProduct(), true);
        dlg.show();
        Select(dlg, {0, 1});
        dlg.OnExportToWarehouse();
        dlg.OnDelete();
        dlg.OnImportFromWarehouse();
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(Rows(dlg).size(), 5);
        QVERIFY(!fs::exists(env.Warehouse()));
        QCOMPARE(ReadAll(spx), std::string(kFive));
    }
};

QTEST_MAIN(ListCommandsTest)
#include "list_commands_test.moc"
