// Renders the README's tour pictures from the program's own windows:
//   tour <output folder>
// writes launcher.png, nuova_spedizione.png and spedizione.png. Runs under the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ScriptedDesktopServices.h"
#include "desktop/AppContext.h"
#include "app/CTorvaneDlg.h"
#include "common/file_io.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"

namespace {

// Events are processed between show and grab so that pending layout and paint work is done before
// the picture is taken. The window stays shown until the caller destroys it.
bool Save(QWidget& w, const QString& file) {
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(file);
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    return ok;
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform is read when the QApplication is constructed, so the default has to be in the
    // environment by then.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName("Torvane");
    // A relative path can stay relative here, as main never changes the current folder.
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());

    QTemporaryDir temp;
    const std::filesystem::path root = temp.path().toStdString();
    WriteFile(root / "destinazioni.csv", "ROMA;RM\r\nMILANO;MI\r\nTORINO;TO\r\n");
    WriteFile(root / "prodotti.csv",
              "Codice;Descrizione\r\nMX-200;Monitor MX-200\r\nKB-15;Tastiera KB-15\r\n");
    // Created empty up front: the first two windows are pictured before any shipment is saved.
    std::filesystem::create_directories(root / "spedizioni");

    MemorySettingsStore settings;
    settings.texts["Cartella lavoro"] = (root / "spedizioni").string();
    settings.texts["File destinazioni"] = (root / "destinazioni.csv").string();
    settings.texts["Nome archivio prodotti"] = (root / "prodotti.csv").string();
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index(1000);
    AppContext context{settings, desktop, index};

    bool ok = true;
    {
        CTorvaneDlg launcher(context);
        // Save stands left of && so that it runs even after a failure. If launcher.png fails, the
        // other two are still attempted and the exit code is 1.
        ok = Save(launcher, out.filePath("launcher.png")) && ok;
    }
    {
        CNuovaSpedizioneDLg dlg(context);
        // findChild matches by object name and returns null when nothing fits, so these names must
        // follow the ones the dialog sets.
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
        // Fixed rather than taken from the clock, so each run shows the same moment: 26-12-15,
        // 09:30:05.
        id.timestamp = "261215093005";
        id.code1 = "MX-200";
        id.description1 = "Monitor MX-200";
        id.code2 = "KB-15";
        id.description2 = "Tastiera KB-15";
        id.total = 12;
        // Path and dialog are built from the same id, and the file is saved before the dialog
        // opens. Four rows hold two serials split by a tab; the last holds only the first, leaving
        // a pair incomplete.
        const auto base = torvane::BuildShipmentPath(settings.texts["Cartella lavoro"], id);
        torvane::SaveShipmentFile(
            base, {"MX26A00017\tKB26C04411", "MX26A00018\tKB26C04412", "MX26A00019\tKB26C04415",
                   "MX26A00023\tKB26C04416", "MX26A00024"});
        CSpedizioneDlg dlg(context, id, false);
        // Sets the start of a second serial without sending Return, so the field is pictured
        // partly filled.
        dlg.SerialEdit()->setText("KB26C044");
        ok = Save(dlg, out.filePath("spedizione.png")) && ok;
    }
    return ok ? 0 : 1;
}
