// A scanner's burst into the real shipment window, its keys delivered as the
// platform delivers them: each to the window that has the keyboard at that
// moment, through the same path as a real key (a window a modal box blocks would
// drop it). Refusal boxes open and close among the scans, with the real message
// boxes; whatever the spacing of the keys, every scan is accepted or refused
// exactly once, in order, and no key is lost while a box opens or closes.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>

#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
#include "common/texts.h"
#include "desktop/QtDesktopServices.h"
#include "desktop/QtText.h"

namespace {

// A desk with the real desktop services: the boxes are real ones.
struct RealDesk {
    TempFolder work;
    MemorySettingsStore settings;
    QtDesktopServices desktop;
    torvane::SerialIndex index{1000};
    AppContext context{settings, desktop, index};

    RealDesk() {
        settings.texts[std::string(torvane::setting::kWorkFolder)] =
            torvane::PathToUtf8(work.Path());
    }
};

// Records every message box shown and clicks its first button after `closeMs`
// (a box already gone is left alone).
class BoxCloser : public QObject {
public:
    explicit BoxCloser(int closeMs) : closeMs_(closeMs) { qApp->installEventFilter(this); }
    ~BoxCloser() override { qApp->removeEventFilter(this); }

    QStringList texts;
    std::function<void(QMessageBox&)> onShow;  // run as the box shows, before it has the keyboard
    std::function<void(QMessageBox&)> onHide;  // run as the box hides

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box)
            return false;
        if (event->type() == QEvent::Show) {
            texts << box->text();
            if (onShow)
                onShow(*box);
            QPointer<QMessageBox> shown(box);
            QTimer::singleShot(closeMs_, this, [shown] {
                if (shown && shown->isVisible() && !shown->buttons().isEmpty())
                    shown->buttons().first()->click();
            });
        } else if (event->type() == QEvent::Hide && onHide) {
            onHide(*box);
        }
        return false;
    }

private:
    int closeMs_;
};

// The window that has the keyboard now, as the platform would send a key to it.
QWindow* KeyboardWindow(CSpedizioneDlg& dlg) {
    if (QWindow* w = QGuiApplication::focusWindow())
        return w;
    return dlg.windowHandle();
}

// One key as a platform event: to a window, never to a widget.
void SendKey(QWindow* window, QChar c) {
    if (c == '\r')
        QTest::keyClick(window, Qt::Key_Return);
    else
        QTest::keyClick(window, c.toLatin1());
}

// The window is idle: no box up, nothing held, nothing typed.
bool Idle(const CSpedizioneDlg& dlg) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return false;
    return !dlg.HasHeldInput() && dlg.SerialEdit()->text().isEmpty();
}

struct Burst {
    QStringList scans;           // as scanned, in order
    QStringList accepted;        // the rows they leave, in order
    QStringList refusals;        // the boxes they give, in order
};

// Fifty scans: new serials, with repeats of the one before (refused: in the list)
// and short reads (refused, named) among them.
Burst FiftyScans() {
    Burst b;
    const QString inList = Q(torvane::text::kSerialInList);
    for (int i = 0; i < 50; ++i) {
        QString scan;
        if (i % 11 == 5) {
            scan = QString("BAD%1").arg(i, 2, 10, QChar('0'));
            b.refusals << Q(torvane::text::InvalidSerial(Utf8(scan)));
        } else if (i % 7 == 3 && !b.accepted.isEmpty()) {
            scan = b.accepted.last();
            b.refusals << inList;
        } else {
            scan = QString("SCAN%1X%2").arg(i, 2, 10, QChar('0')).arg(i % 10, 3, 10, QChar('0'));
            b.accepted << scan;
        }
        b.scans << scan;
    }
    return b;
}

}  // namespace

class ScanBurstTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationName("Torvane"); }

    // Keys 0, 1 and 5 ms apart; the boxes closed at once or a little later.
    void everyScanOnceInOrder_data() {
        QTest::addColumn<int>("spacingMs");
        QTest::addColumn<int>("closeMs");
        for (int spacing : {0, 1, 5})
            for (int close : {0, 3}) {
                const QByteArray name = QByteArray::number(spacing) + " ms apart, boxes closed after " +
                                        QByteArray::number(close) + " ms";
                QTest::newRow(name.constData()) << spacing << close;
            }
    }
    void everyScanOnceInOrder() {
        QFETCH(int, spacingMs);
        QFETCH(int, closeMs);
        RealDesk desk;
        const Burst burst = FiftyScans();
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        BoxCloser boxes(closeMs);

        const QString keys = burst.scans.join('\r') + '\r';
        int next = 0;
        QTimer feeder;
        feeder.setInterval(spacingMs);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            if (next >= keys.size()) {
                feeder.stop();
                return;
            }
            SendKey(KeyboardWindow(dlg), keys.at(next++));
        });
        feeder.start();
        QTRY_VERIFY_WITH_TIMEOUT(next == keys.size() && Idle(dlg), 60000);

        QCOMPARE(Rows(dlg), burst.accepted);
        QCOMPARE(boxes.texts, burst.refusals);
    }

    // The worst moments, made to happen: a whole scan sent to the window just as
    // a refusal box shows (before the box has the keyboard), and another sent to
    // the box just as it hides. Both are accepted, in order, after the refusal.
    void keysAsTheBoxOpensAndClosesAreKept() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        BoxCloser boxes(0);
        bool sent = false;
        boxes.onShow = [&](QMessageBox&) {
            if (sent)
                return;
            for (QChar c : QString("FGHIJ67890\r")) SendKey(dlg.windowHandle(), c);
        };
        boxes.onHide = [&](QMessageBox& box) {
            if (sent)
                return;
            sent = true;
            QWindow* handle = box.windowHandle();
            for (QChar c : QString("KLMNO13579\r")) SendKey(handle ? handle : dlg.windowHandle(), c);
        };
        Scan(dlg, "ABCDE12345");
        Scan(dlg, "ABCDE12345");  // refused: in the list
        QTRY_VERIFY_WITH_TIMEOUT(Idle(dlg), 10000);
        QCOMPARE(Rows(dlg), QStringList({"ABCDE12345", "FGHIJ67890", "KLMNO13579"}));
        QCOMPARE(boxes.texts, QStringList{Q(torvane::text::kSerialInList)});
    }
};

QTEST_MAIN(ScanBurstTest)
#include "scan_burst_test.moc"
