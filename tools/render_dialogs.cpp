// Renders the new-shipment and settings dialogs to PNG files, to look at their
// layout without a desktop:
//   render_dialogs [output folder]
// writes nuova_spedizione.png and impostazioni.png (offscreen unless
// QT_QPA_PLATFORM says otherwise).

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>

#include "ScriptedDesktopServices.h"
#include "desktop/AppContext.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "settings/CImpostazioniDlg.h"
#include "shipment/CNuovaSpedizioneDLg.h"

namespace {

// Shows the dialog, fits it to its contents and lets pending layout and paint events run before
// grabbing it, so that the picture has the final size. Returns false when the image cannot be
// written.
bool Save(QWidget& dlg, const QString& file) {
    dlg.show();
    dlg.adjustSize();
    QApplication::processEvents();
    const bool ok = dlg.grab().save(file);
    std::printf("%s %s\n", ok ? "written" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin as it is constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());

    // Lives until main returns, so the destinations file is there for both dialogs; the folder is
    // then deleted.
    QTemporaryDir temp;
    QFile destinations(temp.filePath("destinazioni.csv"));
    if (!destinations.open(QIODevice::WriteOnly))
        return 1;
    // One row with a semicolon, one with a comma and one with neither; the last also has spaces
    // and an apostrophe.
    destinations.write("Roma;RM\r\nMilano,MI\r\nReggio nell'Emilia\r\n");
    // Closing flushes the rows, so a reader that opens the file by name finds them all.
    destinations.close();

    MemorySettingsStore settings;
    settings.texts["File destinazioni"] = destinations.fileName().toStdString();
    settings.texts["Nome archivio prodotti"] = "/srv/torvane/dati/archivio_prodotti_2024.csv";
    settings.texts["Cartella lavoro"] = "/srv/torvane/spedizioni";
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index(10);
    AppContext context{settings, desktop, index};

    bool ok = true;
    {
        CNuovaSpedizioneDLg dlg(context);
        // The names here must match the object names and widget types in the dialog, because
        // findChild returns null for no match and the result is used directly.
        dlg.findChild<QComboBox*>("destination")->setEditText("Reggio nell'Emilia");
        dlg.findChild<QComboBox*>("method")->setCurrentIndex(2);
        dlg.findChild<QLineEdit*>("code1")->setText("A100-XZ");
        dlg.findChild<QLineEdit*>("total")->setText("120");
        // Save stands before ok, so that an earlier failure would not skip the picture through
        // short-circuiting.
        ok = Save(dlg, out.filePath("nuova_spedizione.png")) && ok;
    }
    {
        CImpostazioniDlg dlg(context);
        ok = Save(dlg, out.filePath("impostazioni.png")) && ok;
    }
    // One failed picture is enough for exit code 1, though both are attempted.
    return ok ? 0 : 1;
}
