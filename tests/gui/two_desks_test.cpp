// Two real programs on one work folder: this test starts itself again as a
// second process ("--child FOLDER"), which joins the folder as another desk,
// opens the shipment window on a shipment and scans a serial into it, then says
// "ready" with its file on its standard output and keeps the window open until
// told "quit" on its standard input. Meanwhile this process, a desk of its own,
// finds the other desk's serial with the search window, opens the same shipment
// (read-only, with the message) and scans the other desk's serial into another
// shipment (refused, the other desk's file named).
// Run under any platform plugin: offscreen in ctest, xcb under Xvfb.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <QtTest>
#include <iostream>
#include <string>

#include "DeskStation.h"
#include "ShipmentWindowDriver.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "serials/CCercaSerialeDlg.h"
#include "shipment/CSpedizioneDlg.h"

namespace {

const char kChildSerial[] = "CH12345678";
// Bound of each wait for the other process: generous, it only fails a test.
constexpr int kWaitMs = 60000;

// The second program: exit code 0 once it has done its part and been told to quit.
int RunChild(const QString& work) {
    DeskStation station("CASSA-2", torvane::PathFromUtf8(Utf8(work)));
    if (!station.joined.locking) {
        std::cout << "failed: no locks" << std::endl;
        return 1;
    }
    CSpedizioneDlg window(station.test.context, OneProduct(), false);
    window.show();
    QCoreApplication::processEvents();
    Scan(window, kChildSerial);
    if (window.IsReadOnly() || Rows(window) != QStringList({kChildSerial}) ||
        !station.test.desktop.messages.empty()) {
        std::cout << "failed: the scan was not accepted" << std::endl;
        return 1;
    }
    std::cout << "ready " << torvane::PathToUtf8(station.test.Spd(OneProduct())) << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    return 0;
}

// The next line of the child's output, waiting for it within the bound.
QString ReadLine(QProcess& child) {
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(kWaitMs))
            return QString();
    }
    return QString::fromUtf8(child.readLine()).trimmed();
}

}  // namespace

class TwoDesksTest : public QObject {
    Q_OBJECT
private slots:
    void twoProgramsOnOneWorkFolder() {
        DeskStation here("CASSA-1");
        QVERIFY(here.joined.locking);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--child", Q(torvane::PathToUtf8(here.test.Work()))});
        QVERIFY2(child.waitForStarted(kWaitMs), qPrintable(child.errorString()));
        const QString ready = ReadLine(child);
        QVERIFY2(ready.startsWith("ready "), qPrintable(ready));
        const QString childFile = ready.mid(6);
        QCOMPARE(childFile, Q(torvane::PathToUtf8(here.test.Spd(OneProduct()))));

        // Its serial, looked for here by a part: this desk's index learns it from
        // the journal before the search, which answers from it without a walk.
        {
            CCercaSerialeDlg search(here.test.context, [](const QString&, bool) {});
            search.Edit()->setText("H1234");
            search.Search();
            QCOMPARE(search.Table()->rowCount(), 1);
            QVERIFY(!search.Outcome().walked);
            QCOMPARE(Q(torvane::PathToUtf8(search.Outcome().rows[0].file)), childFile);
        }

        // The shipment the other program has open: read-only here, and said so.
        CSpedizioneDlg same(here.test.context, OneProduct(), false);
        same.show();
        QCoreApplication::processEvents();
        const QString readOnly = Q(torvane::text::ReadOnlyElsewhere("CASSA-2"));
        QVERIFY(same.IsReadOnly());
        QVERIFY(same.windowTitle().endsWith(" - sola lettura"));
        QCOMPARE(same.NoticeLabel()->text(), readOnly);
        QCOMPARE(Rows(same), QStringList({kChildSerial}));
        QCOMPARE(here.test.desktop.MessageTexts(), QStringList({readOnly}));

        // Its serial, scanned into another shipment here: refused, its file named.
        here.test.desktop.Clear();
        CSpedizioneDlg other(here.test.context, TwoProducts(), false);
        other.show();
        Scan(other, kChildSerial);
        QCOMPARE(here.test.desktop.MessageTexts(),
                 QStringList({Q(torvane::text::SerialFoundIn(std::string(kChildSerial) + "\n",
                                                             Utf8(childFile)))}));
        QCOMPARE(Rows(other), QStringList());

        child.write("quit\n");
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(kWaitMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(ReadAll(here.test.Spd(OneProduct())), std::string(kChildSerial) + "\r\n");
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == "--child")
        return RunChild(args[2]);
    TwoDesksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "two_desks_test.moc"
