// Renders every picture the README shows from the program's own windows, on a
// desk of sample files:
//   screenshots <output folder>
// writes primo_avvio.png, launcher.png, nuova_spedizione.png, spedizione.png,
// sola_lettura.png, held_scan.png, impostazioni.png and cerca_seriale.png.
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ScriptedDesktopServices.h"
#include "TestDesk.h"
#include "app/CTorvaneDlg.h"
#include "app/ItalianTranslations.h"
#include "desks/desk.h"
#include "desktop/AppContext.h"
#include "desktop/QtDesktopServices.h"
#include "memory_settings_store.h"
#include "serials/CCercaSerialeDlg.h"
#include "serials/serial_index.h"
#include "settings/CImpostazioniDlg.h"
#include "settings/settings_store.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "workfolder/work_folder.h"

namespace {

namespace setting = torvane::setting;

// Shows the window at its own size (or, with `fit`, shrunk to its contents) and
// writes its picture.
bool Save(QWidget& w, const QString& file, bool fit = false) {
    w.show();
    if (fit)
        w.adjustSize();
    QApplication::processEvents();
    const bool ok = w.grab().save(file);
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    return ok;
}

// 15 December 2026, 09:30:05 local time: the day the pictures show.
std::time_t PictureDay() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 5;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The search window with the rows of a part of a serial, over a work folder
// named by a relative path so that the picture shows short paths.
bool SaveSearch(const QDir& out) {
    const QString here = QDir::currentPath();
    QTemporaryDir temp;
    QDir::setCurrent(temp.path());
    const std::filesystem::path work = "spedizioni";
    WriteFile(work / "ROMA" / "Air" / "2406" / "240611143012_MX-200_ _4.spd",
              "MX2A7F0031\r\nMX2A7F0032\r\nMX2A7F0107\r\nMX2A7F0108\r\n");
    WriteFile(work / "MILANO" / "Truck" / "2405" / "240528091547_MX-200_KB-15_2.spx",
              "MX2A7F0029\tKB15C03311\r\nMX2A7F0030\tKB15C03312\r\n");
    WriteFile(work / "TORINO" / "Boat" / "2403" / "240315160200_MX-200_ _3.spx",
              "MX2A6E9981\r\nMX2A7F0011\r\nMX2A6E9983\r\n");
    WriteFile(work / "Magazzino.spd", "MX2A7F0012\r\nKB15C02990\r\n");

    MemorySettingsStore settings;
    settings.texts[std::string(setting::kWorkFolder)] = work.string();
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index(1000);
    torvane::BuildSerialIndex(index, torvane::WorkFolder(work));
    AppContext context{settings, desktop, index};

    CCercaSerialeDlg dlg(context, [](const QString&, bool) {});
    dlg.resize(1120, 350);
    dlg.show();
    QApplication::processEvents();
    QTest::keyClicks(dlg.Edit(), "2a7f0");
    QTest::keyClick(dlg.Edit(), Qt::Key_Return);
    QApplication::processEvents();
    const QString file = out.filePath("cerca_seriale.png");
    const bool ok = dlg.grab().save(file);
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    QDir::setCurrent(here);
    return ok;
}

// The shipment window's refusal of a duplicate, with the next scan typed into
// it and held: the real message box (the real desktop services). Writes the
// picture to `file`; false when it could not be made or written.
bool RenderHeldScan(const QString& file) {
    QTemporaryDir temp;
    MemorySettingsStore settings;
    settings.texts[std::string(setting::kWorkFolder)] = temp.path().toStdString();
    QtDesktopServices desktop;
    torvane::SerialIndex index(1000);
    AppContext context{settings, desktop, index};

    torvane::ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "261215093005";
    id.code1 = "MX-200";
    id.description1 = "Monitor MX-200";
    id.total = 12;
    torvane::SaveShipmentFile(torvane::BuildShipmentPath(settings.texts[std::string(setting::kWorkFolder)], id),
                              {"MX26A00017", "MX26A00018", "MX26A00019"});
    CSpedizioneDlg dlg(context, id, false);
    dlg.show();

    bool ok = false;
    QTimer::singleShot(0, &dlg, [&ok, &file] {
        // The box over the shipment window (shown without blocking it).
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        if (!box)
            return;
        QWidget* keys = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClicks(keys, "MX26A00023");  // the next piece, scanned while the box is open
        QTest::keyClick(keys, Qt::Key_Return);
        QApplication::processEvents();
        box->adjustSize();
        ok = box->grab().save(file);
        box->button(QMessageBox::Ok)->click();
    });
    // The operator scans a piece already in the list: refused with a box.
    QTest::keyClicks(dlg.SerialEdit(), "MX26A00018");
    QTest::keyClick(dlg.SerialEdit(), Qt::Key_Return);
    QApplication::processEvents();  // the held scan is submitted
    ok = ok && dlg.HeldScanCount() == 0;
    dlg.hide();
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    return ok;
}

// The first start, with no work folder set: the launcher's start says so in its
// one box (the real desktop services), before the launcher shows. The box is
// pictured, then dismissed with OK.
bool RenderFirstStart(const QString& file) {
    MemorySettingsStore settings;
    QtDesktopServices desktop;
    torvane::SerialIndex index(1000);
    AppContext context{settings, desktop, index};
    CTorvaneDlg launcher(context);

    bool ok = false;
    QTimer::singleShot(0, &launcher, [&ok, &file] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        if (!box)
            return;
        QApplication::processEvents();
        ok = box->grab().save(file);
        box->button(QMessageBox::Ok)->click();
    });
    launcher.BuildIndex();  // as the program's start runs it
    ok = ok && !launcher.isVisible();
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName("Torvane");
    InstallItalianTranslations(app);
    const QDir out(
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath()).absolutePath());

    TestDesk desk(
        DeskReferences{"Codice;Descrizione\r\nMX-200;Monitor MX-200\r\nKB-15;Tastiera KB-15\r\n",
                       "ROMA;RM\r\nMILANO;MI\r\nTORINO;TO\r\n"});
    desk.clock = PictureDay();

    bool ok = RenderFirstStart(out.filePath("primo_avvio.png"));
    {
        CTorvaneDlg launcher(desk.context);
        ok = Save(launcher, out.filePath("launcher.png")) && ok;
    }
    {
        CNuovaSpedizioneDLg dlg(desk.context);
        dlg.findChild<QComboBox*>("destination")->setEditText("ROMA");
        dlg.findChild<QComboBox*>("method")->setCurrentIndex(0);
        dlg.findChild<QLineEdit*>("code1")->setText("MX-200");
        dlg.findChild<QLineEdit*>("code2")->setText("KB-15");
        dlg.findChild<QLineEdit*>("total")->setText("12");
        ok = Save(dlg, out.filePath("nuova_spedizione.png")) && ok;
    }
    {
        torvane::ShipmentIdentity id;
        id.destination = "ROMA";
        id.method = "Air";
        id.timestamp = torvane::FormatTimestamp(desk.clock);
        id.code1 = "MX-200";
        id.description1 = "Monitor MX-200";
        id.code2 = "KB-15";
        id.description2 = "Tastiera KB-15";
        id.total = 12;
        desk.Preload(
            id,
            "MX26A00017\tKB26C04411\r\nMX26A00018\tKB26C04412\r\nMX26A00019\tKB26C04415\r\n"
            "MX26A00023\tKB26C04416\r\nMX26A00024\r\n");
        {
            CSpedizioneDlg dlg(desk.context, id, false);
            dlg.SerialEdit()->setText("KB26C044");
            ok = Save(dlg, out.filePath("spedizione.png")) && ok;
        }
        // The same shipment on a second desk while the first has it open.
        const torvane::WorkFolder folder = torvane::WorkFolder::FromSettings(desk.settings);
        torvane::Desk first("CASSA-1"), second("CASSA-2");
        first.Join(folder);
        second.Join(folder);
        const torvane::RangeHold open = first.TakeShipment(ShipmentBase(folder, id));
        desk.context.desk = &second;
        {
            CSpedizioneDlg dlg(desk.context, id, false);
            ok = dlg.IsReadOnly() && Save(dlg, out.filePath("sola_lettura.png")) && ok;
        }
        desk.context.desk = nullptr;
    }
    {
        // Paths as a desk on a file server names them, not the temporary ones.
        desk.settings.SeedText(setting::kWorkFolder, "/srv/torvane/spedizioni");
        desk.settings.SeedText(setting::kProductArchive, "/srv/torvane/dati/prodotti.csv");
        desk.settings.SeedText(setting::kDestinationsFile, "/srv/torvane/dati/destinazioni.csv");
        CImpostazioniDlg dlg(desk.context);
        ok = Save(dlg, out.filePath("impostazioni.png"), true) && ok;
    }
    ok = SaveSearch(out) && ok;
    ok = RenderHeldScan(out.filePath("held_scan.png")) && ok;
    return ok ? 0 : 1;
}
