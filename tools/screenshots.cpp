// Renders every picture the README shows from the program's own windows, on a
// desk of sample files:
//   screenshots <output folder>
// writes launcher.png, nuova_spedizione.png, spedizione.png and impostazioni.png.
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <cstdio>
#include <ctime>

#include "TestDesk.h"
#include "app/CTorvaneDlg.h"
#include "settings/CImpostazioniDlg.h"
#include "settings/settings_store.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/shipment_files.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName("Torvane");
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());

    TestDesk desk(
        DeskReferences{"Codice;Descrizione\r\nMX-200;Monitor MX-200\r\nKB-15;Tastiera KB-15\r\n",
                       "ROMA;RM\r\nMILANO;MI\r\nTORINO;TO\r\n"});
    desk.clock = PictureDay();

    bool ok = true;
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
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.SerialEdit()->setText("KB26C044");
        ok = Save(dlg, out.filePath("spedizione.png")) && ok;
    }
    {
        // Paths as a desk on a file server names them, not the temporary ones.
        desk.settings.SeedText(setting::kWorkFolder, "/srv/torvane/spedizioni");
        desk.settings.SeedText(setting::kProductArchive, "/srv/torvane/dati/prodotti.csv");
        desk.settings.SeedText(setting::kDestinationsFile, "/srv/torvane/dati/destinazioni.csv");
        CImpostazioniDlg dlg(desk.context);
        ok = Save(dlg, out.filePath("impostazioni.png"), true) && ok;
    }
    return ok ? 0 : 1;
}
