// A disk that fills up for real, under the shipment window: serials are scanned
// until the disk refuses the save, go on being scanned while it is full, then
// space comes back a page at a time. Every serial the window accepted stays in
// the file, the window shows exactly what the file holds, every refused one is
// said to be refused, and after a restart every accepted serial is a duplicate.

#include <QLineEdit>
#include <QtTest>
#include <cstdio>
#include <string>

#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
#include "serials/serial_index.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "small_disk.h"

namespace {

QString SerialNumber(int n) {
    return QString("F%1").arg(n, 9, 10, QChar('0'));
}

QStringList OnDisk(const std::filesystem::path& file) {
    QStringList rows;
    for (const std::string& e : torvane::LoadEntries(file)) rows << QString::fromStdString(e);
    return rows;
}

}  // namespace

class FullDiskTest : public QObject {
    Q_OBJECT
private slots:
    void acceptedSerialsSurviveAFullDisk() {
        if (!IsRoot())
            QSKIP("needs root to mount a small disk");
        TestDesk desk;
        SmallDisk disk(desk.work.Path() / "disk", 512 * 1024);
        if (!disk.Mounted())
            QSKIP("mounting not allowed here");
        desk.UseWorkFolder(disk.Path());
        const torvane::ShipmentIdentity id = OneProduct(10000);
        CSpedizioneDlg dlg(desk.context, id, false);
        dlg.show();
        disk.Fill();
        disk.Free(8 * 1024);

        QStringList accepted;
        int next = 0, refused = 0, refusedWhileFull = 0;
        QString fault;  // the first scan after which the window or the file was wrong
        auto scan = [&] {
            const QString serial = SerialNumber(next++);
            const std::size_t said = desk.desktop.messages.size();
            Scan(dlg, serial);
            const bool ok = desk.desktop.messages.size() == said;
            if (ok) {
                accepted << serial;
            } else {
                ++refused;
                if (desk.desktop.messages.back().text !=
                    QString("Errore apertura file:\nnumero di serie non inserito"))
                    fault = serial + ": " + desk.desktop.messages.back().text;
            }
            if (fault.isEmpty() && Rows(dlg) != accepted)
                fault = serial + ": the window shows another list";
            if (fault.isEmpty() && OnDisk(desk.Spd(id)) != accepted)
                fault = serial + ": the file holds another list";
            return ok && fault.isEmpty();
        };

        while (scan()) {
            QVERIFY(next < 5000);
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(accepted.size() > 100);
        // Full: every scan is refused, nothing changes.
        for (int i = 0; i < 20; ++i) {
            QVERIFY(!scan());
            ++refusedWhileFull;
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Space comes back a page at a time; scanning goes on where it stopped.
        int pagesFreed = 0;
        const qsizetype before = accepted.size();
        while (accepted.size() < before + 50) {
            disk.Free(4096);
            ++pagesFreed;
            QVERIFY(pagesFreed < 200);
            while (scan() && accepted.size() < before + 50) {
            }
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        dlg.hide();

        // After a restart, each accepted serial is found in the file; no leftover
        // of a refused save holds a refused one.
        torvane::SerialIndex index(20000);
        torvane::BuildSerialIndex(index, torvane::WorkFolder(disk.Path()));
        QCOMPARE(index.Count(), std::size_t(accepted.size()));
        for (const QString& s : accepted) {
            const auto check =
                torvane::CheckSerial(index, s.toStdString(), torvane::WorkFolder(disk.Path()));
            QVERIFY2(check.result == torvane::CheckResult::FoundInFile, qPrintable(s));
        }
        std::printf(
            "full disk: %lld serials accepted, %d refused (%d while full), %d pages freed one "
            "at a time; none lost\n",
            static_cast<long long>(accepted.size()), refused, refusedWhileFull, pagesFreed);
    }
};

QTEST_MAIN(FullDiskTest)
#include "full_disk_qtest.moc"
