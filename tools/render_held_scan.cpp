// Renders the README's picture of a message box holding a scan:
//   render_held_scan <output folder>
// writes held_scan.png: the shipment window's refusal of a duplicate, with the
// next scan typed into it and held. The real message box, as the operator sees it
// (the real desktop services, not the scripted ones). Runs under the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
//
// RenderHeldScan is self-contained, so that the tour program can call it too.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <filesystem>

#include "desktop/AppContext.h"
#include "desktop/QtDesktopServices.h"
#include "app/ItalianTranslations.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

// Writes the picture to `file`; false when it could not be made or written.
bool RenderHeldScan(const QString& file) {
    QTemporaryDir temp;
    MemorySettingsStore settings;
    settings.texts["Cartella lavoro"] = temp.path().toStdString();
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
    torvane::SaveShipmentFile(torvane::BuildShipmentPath(settings.texts["Cartella lavoro"], id),
                              {"MX26A00017", "MX26A00018", "MX26A00019"});
    CSpedizioneDlg dlg(context, id, false);
    dlg.show();

    bool ok = false;
    QTimer::singleShot(0, &dlg, [&ok, &file] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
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

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName("Torvane");
    InstallItalianTranslations(app);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    return RenderHeldScan(out.filePath("held_scan.png")) ? 0 : 1;
}
