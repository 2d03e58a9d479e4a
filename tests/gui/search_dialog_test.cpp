// "Cerca numero di serie": the window driven by keys as a scanner drives it, and
// its rows opened from the launcher in the shipment window, archived ones
// read-only, the warehouse row opening nothing.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <ctime>
#include <memory>

#include "ScriptedDesktopServices.h"
#include "app/CTorvaneDlg.h"
#include "common/file_io.h"
#include "desktop/AppContext.h"
#include "desktop/QtText.h"
#include "memory_settings_store.h"
#include "serials/CCercaSerialeDlg.h"
#include "serials/serial_index.h"
#include "shipment/CSpedizioneDlg.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A desk with an open shipment (Roma), an archived one (Milano) and the
// warehouse, each holding a serial that begins "AB12".
struct Env {
    TempFolder dir;
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index{1000};
    AppContext context{settings, desktop, index, [] { return std::time_t{1710667805}; }};
    fs::path roma, milano;

    Env() {
        settings.texts[std::string(torvane::setting::kWorkFolder)] = torvane::PathToUtf8(dir.Path() / "work");
        settings.texts["Nome archivio prodotti"] = torvane::PathToUtf8(
            dir.Write("prodotti.csv", "Codice;Descrizione\r\nA100;Bullone\r\nB200;Dado\r\n"));
        settings.texts["File destinazioni"] =
            torvane::PathToUtf8(dir.Write("destinazioni.csv", "ROMA\r\nMILANO\r\n"));
        roma = dir.Write("work/ROMA/Air/2403/240317093005_A100_ _3.spd",
                         "AB12000001\r\nAB12000002\r\nCC00000001\r\n");
        milano = dir.Write("work/MILANO/Truck/2401/240102080000_A100_B200_2.spx",
                           "AB12000003\tDD00000001\r\n");
        dir.Write("work/Magazzino.spd", "AB12000004\r\n");
        torvane::BuildSerialIndex(index, torvane::WorkFolder(dir.Path() / "work"));
    }
};

struct Opened {
    QString file;
    bool archived = false;
};

void Show(QDialog& dlg) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

QString Cell(const QTableWidget* table, int row, int column) {
    return table->item(row, column)->text();
}

}  // namespace

class SearchDialogTest : public QObject {
    Q_OBJECT
private slots:
    void enterSearchesAndTheNextScanReplacesTheText() {
        Env env;
        std::vector<Opened> opened;
        CCercaSerialeDlg dlg(env.context, [&](const QString& f, bool a) {
            opened.push_back({f, a});
        });
        Show(dlg);
        QCOMPARE(dlg.windowTitle(), QString("Cerca numero di serie"));
        QLineEdit* edit = dlg.Edit();
        QVERIFY(edit->hasFocus());

        QTest::keyClicks(edit, "ab12");
        QCOMPARE(edit->text(), QString("AB12"));  // upper-cased as typed
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.CountLabel()->text(), QString("4 righe in 3 spedizioni"));
        QTableWidget* table = dlg.Table();
        QCOMPARE(table->rowCount(), 4);
        // Newest first, the warehouse last.
        QCOMPARE(Cell(table, 0, 0), QString("17/03/2024 09:30"));
        QCOMPARE(Cell(table, 0, 1), QString("ROMA"));
        QCOMPARE(Cell(table, 0, 2), QString("Air"));
        QCOMPARE(Cell(table, 0, 3), QString("A100"));
        QCOMPARE(Cell(table, 0, 4), QString("aperta"));
        QCOMPARE(Cell(table, 0, 5), QString("AB12000001"));
        QCOMPARE(Cell(table, 0, 6), Q(torvane::PathToUtf8(env.roma)));
        QCOMPARE(Cell(table, 2, 3), QString("A100, B200"));
        QCOMPARE(Cell(table, 2, 4), QString("archiviata"));
        QCOMPARE(Cell(table, 2, 5), QString("AB12000003\tDD00000001"));
        QCOMPARE(Cell(table, 3, 4), QString("magazzino"));

        // The edit keeps the focus with its text selected: the next scan replaces it.
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->selectedText(), QString("AB12"));
        QTest::keyClicks(edit, "dd00000001xyz");
        QCOMPARE(edit->text(), QString("DD00000001"));  // ten characters at most
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(dlg.CountLabel()->text(), QString("1 riga in 1 spedizione"));
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(!dlg.Outcome().walked);  // an indexed serial: from its file
        QCOMPARE(edit->selectedText(), QString("DD00000001"));

        // Too short, and nothing found: said in the window, no box to stop the scans.
        QTest::keyClicks(edit, "ab1");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.CountLabel()->text(),
                 QString("Scrivere almeno 4 caratteri del numero di serie"));
        QCOMPARE(table->rowCount(), 0);
        QTest::keyClicks(edit, "zz99");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.CountLabel()->text(), QString("Nessuna spedizione contiene ZZ99"));
        QVERIFY(env.desktop.messages.empty());
        QVERIFY(opened.empty());  // Enter in the edit never opens a row
        QVERIFY(dlg.isVisible());
    }

    void enterOrADoubleClickOnARowOpensItsShipment() {
        Env env;
        std::vector<Opened> opened;
        CCercaSerialeDlg dlg(env.context, [&](const QString& f, bool a) {
            opened.push_back({f, a});
        });
        Show(dlg);
        QTest::keyClicks(dlg.Edit(), "AB12");
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        QTableWidget* table = dlg.Table();

        // Down leaves the edit for the rows; Enter opens the current one.
        QTest::keyClick(dlg.Edit(), Qt::Key_Down);
        QVERIFY(table->hasFocus());
        QCOMPARE(table->currentRow(), 0);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Return);
        // The warehouse row opens nothing.
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Enter);
        // A double click on the open shipment.
        const QRect first = table->visualRect(table->model()->index(0, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, first.center());

        QCOMPARE(int(opened.size()), 2);
        QCOMPARE(opened[0].file, Q(torvane::PathToUtf8(env.milano)));
        QVERIFY(opened[0].archived);
        QCOMPARE(opened[1].file, Q(torvane::PathToUtf8(env.roma)));
        QVERIFY(!opened[1].archived);
        QVERIFY(dlg.isVisible());  // Enter on a row closes nothing

        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
    }

    // From the launcher: the fifth button, the rows opened as "Apri spedizione"
    // opens a file, archived ones read-only.
    void theLauncherOpensARowInTheShipmentWindowInItsMode() {
        Env env;
        CTorvaneDlg launcher(env.context);
        QCOMPARE(launcher.SearchButton()->text(), QString("Cerca numero di serie"));
        QCOMPARE(launcher.OpenArchivedButton()->nextInFocusChain(),
                 static_cast<QWidget*>(launcher.SearchButton()));

        struct Seen {
            bool archived = false;
            bool editEnabled = true;
            QStringList entries;
        };
        std::vector<Seen> seen;
        auto shipment = [&](QDialog& d) {
            auto& s = dynamic_cast<CSpedizioneDlg&>(d);
            Seen v;
            v.archived = s.IsArchived();
            v.editEnabled = s.SerialEdit()->isEnabled();
            for (const auto& e : s.Entries()) v.entries << Q(e);
            seen.push_back(v);
            env.desktop.answers.push_back(true);  // "Conferma uscita ?"
            s.close();
            return s.result();
        };
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CCercaSerialeDlg&>(d);
            QTest::keyClicks(dlg.Edit(), "AB12000003");  // Milano, archived
            QTest::keyClick(dlg.Edit(), Qt::Key_Return);
            QTest::keyClick(dlg.Table(), Qt::Key_Return);
            QTest::keyClicks(dlg.Edit(), "ab12000002");  // Roma, open
            QTest::keyClick(dlg.Edit(), Qt::Key_Return);
            QTest::keyClick(dlg.Table(), Qt::Key_Return);
            return int(QDialog::Rejected);
        });
        env.desktop.modalHandlers.push_back(shipment);
        env.desktop.modalHandlers.push_back(shipment);
        const auto archivedTime = fs::last_write_time(env.milano);
        QTest::mouseClick(launcher.SearchButton(), Qt::LeftButton);

        QCOMPARE(int(seen.size()), 2);
        QVERIFY(seen[0].archived);
        QVERIFY(!seen[0].editEnabled);
        QCOMPARE(seen[0].entries, QStringList{"AB12000003\tDD00000001"});
        QVERIFY(!seen[1].archived);
        QCOMPARE(seen[1].entries, (QStringList{"AB12000001", "AB12000002", "CC00000001"}));
        QVERIFY(env.desktop.messages.empty());
        QVERIFY(env.desktop.modalHandlers.empty());
        QCOMPARE(fs::last_write_time(env.milano), archivedTime);  // read-only: never written
    }
};

QTEST_MAIN(SearchDialogTest)
#include "search_dialog_test.moc"
