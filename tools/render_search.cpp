// Renders the search window with the rows of a part of a serial, for the README:
//   render_search <output folder>
// writes cerca_seriale.png. Runs under the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ScriptedDesktopServices.h"
#include "desktop/AppContext.h"
#include "memory_settings_store.h"
#include "serials/CCercaSerialeDlg.h"
#include "serials/serial_index.h"

namespace {

// Creates the parent folders first because an ofstream opens no file in a missing folder. Binary
// mode keeps each \r\n as given; text mode on Windows would write \r\r\n.
void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, whose constructor loads the platform plugin.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName("Torvane");
    // Made absolute before the current folder changes below; a relative argument would otherwise
    // resolve inside the temporary folder.
    const QDir out(
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath()).absolutePath());

    // The work folder as a relative path, so the picture shows short paths.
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
    settings.texts["Cartella lavoro"] = work.string();
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index(1000);
    // Runs once the sample files are on disk, so that there are rows to find.
    torvane::BuildSerialIndex(index, work);
    AppContext context{settings, desktop, index};

    CCercaSerialeDlg dlg(context, [](const QString&, bool) {});
    dlg.resize(1120, 350);
    dlg.show();
    QApplication::processEvents();
    // Ignoring case, eight sample serials contain this part, MX2A7F0031 among them; MX2A6E9981 and
    // MX2A6E9983 do not.
    QTest::keyClicks(dlg.Edit(), "2a7f0");
    QTest::keyClick(dlg.Edit(), Qt::Key_Return);
    QApplication::processEvents();
    const QString file = out.filePath("cerca_seriale.png");
    const bool ok = dlg.grab().save(file);
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    // Leaves the temporary folder before its destructor removes it on return, since Windows
    // refuses to delete a process's current folder.
    QDir::setCurrent(out.absolutePath());
    return ok ? 0 : 1;
}
