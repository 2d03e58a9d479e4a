#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <ctime>

#include "ScriptedDesktopServices.h"
#include "app/AppContext.h"
#include "common/file_io.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "temp_folder.h"

namespace {

const char kNotFound1[] = "Codice prodotto 1 non valido";
const char kNotFound2[] = "Codice prodotto 2 non valido";
const char kZero[] = "Numero articoli non valido";
const char kNotInteger[] = "Immettere un valore integer.";

std::time_t LocalTime(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Reference files, stores and services for one dialog; the clock stands still.
struct Env {
    TempFolder dir;
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index{100};
    std::time_t clock = LocalTime(2024, 5, 14, 9, 30, 5);
    AppContext context{settings, desktop, index, [this] { return clock; }};

    Env() {
        settings.texts["Nome archivio prodotti"] = torvane::PathToUtf8(dir.Write(
            "prodotti.csv", "Codice;Descrizione\r\nA100;Bullone\r\nB200;;Dado\r\nC300;Vite\r\n"));
        settings.texts["File destinazioni"] = torvane::PathToUtf8(
            dir.Write("destinazioni.csv", "Roma;RM\r\nMilano,MI\r\nAncona\r\n"));
    }
};

template <typename T>
T* Child(QWidget& dlg, const char* name) {
    T* w = dlg.findChild<T*>(name);
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Shows the dialog as the active window, so that focus moves as on a desktop.
void Open(QDialog& dlg) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

void Focus(QWidget* w) {
    w->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), w);
}

// Clicks into the field, replaces its text and leaves it for `next`.
void Type(QLineEdit* field, const QString& text, QWidget* next) {
    Focus(field);
    field->clear();
    QTest::keyClicks(field, text);
    next->setFocus(Qt::MouseFocusReason);
}

}  // namespace

class NewShipmentDialogTest : public QObject {
    Q_OBJECT
private slots:
    void opensWithEmptyChoicesAndTheDestinationsInFileOrder() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        QCOMPARE(dlg.windowTitle(), QString("Nuova spedizione"));
        auto* dest = Child<QComboBox>(dlg, "destination");
        auto* method = Child<QComboBox>(dlg, "method");
        QCOMPARE(dest->count(), 3);
        QCOMPARE(dest->itemText(0), QString("Roma"));
        QCOMPARE(dest->itemText(1), QString("Milano"));
        QCOMPARE(dest->itemText(2), QString("Ancona"));
        QCOMPARE(method->count(), 3);
        QCOMPARE(method->itemText(0) + method->itemText(1) + method->itemText(2),
                 QString("AirBoatTruck"));
        QCOMPARE(dest->currentText(), QString());
        QCOMPARE(method->currentText(), QString());
        QCOMPARE(Child<QLineEdit>(dlg, "total")->text(), QString("0"));
        QCOMPARE(Child<QDateEdit>(dlg, "date")->date(), QDate(2024, 5, 14));
        QVERIFY(env.desktop.messages.empty());
    }

    void missingDestinationsFileIsReportedAndTheListStaysEmpty() {
        for (const char* file : {static_cast<const char*>(""), "/nonexistent/destinazioni.csv",
                                 static_cast<const char*>(nullptr)}) {
            Env env;
            if (file) {
                env.settings.texts["File destinazioni"] = file;
            } else {
                env.settings.texts.erase("File destinazioni");
            }
            CNuovaSpedizioneDLg dlg(env.context);
            QCOMPARE(env.desktop.MessageTexts(), QStringList{"Errore apertura file destinazioni"});
            QCOMPARE(Child<QComboBox>(dlg, "destination")->count(), 0);
        }
    }

    void confirmWithoutTouchingTheCodesLooksNothingUp() {
        Env env;
        env.settings.texts.erase("Nome archivio prodotti");
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        Child<QComboBox>(dlg, "destination")->setEditText("Bari");  // typed, not in the list
        Child<QComboBox>(dlg, "method")->setEditText("Truck");
        Child<QLineEdit>(dlg, "total")->setText("4");
        QTest::mouseClick(Child<QPushButton>(dlg, "confirm"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(dlg.Destination(), QString("Bari"));
        QCOMPARE(dlg.Method(), QString("Truck"));
        QCOMPARE(dlg.Code1(), QString());
        QCOMPARE(dlg.Description1(), QString());
        QCOMPARE(dlg.Total(), 4);
        QCOMPARE(dlg.DateTime(), env.clock);  // the day untouched: the build time exactly
        const torvane::ShipmentIdentity id = dlg.Identity();
        QCOMPARE(id.destination, std::string("Bari"));
        QCOMPARE(id.timestamp, std::string("240514093005"));
        QCOMPARE(id.total, 4);
    }

    void leavingACodeLooksItUp() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        auto* code2 = Child<QLineEdit>(dlg, "code2");
        auto* dest = Child<QComboBox>(dlg, "destination");

        Type(code1, "A100", dest);
        QVERIFY(env.desktop.messages.empty());
        // A bad code is reported and the description found before stays.
        Type(code1, "Z999", dest);
        QCOMPARE(env.desktop.MessageTexts(), QStringList{kNotFound1});
        QCOMPARE(env.desktop.messages.back().kind, MessageKind::Warning);
        // Found, then erased: code 2 left empty is not looked up.
        Type(code2, "C300", dest);
        Type(code2, "", dest);
        QCOMPARE(env.desktop.MessageTexts(), QStringList{kNotFound1});
        Type(code2, "a100", dest);
        QCOMPARE(env.desktop.MessageTexts(), (QStringList{kNotFound1, kNotFound2}));
        Type(code2, "", dest);

        Child<QLineEdit>(dlg, "total")->setText("3");
        Child<QPushButton>(dlg, "confirm")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Code1(), QString("Z999"));
        QCOMPARE(dlg.Description1(), QString("Bullone\n"));
        QCOMPARE(dlg.Code2(), QString());
        QCOMPARE(dlg.Description2(), QString("Vite\n"));
    }

    void leavingCode1EmptyIsReported() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        Focus(Child<QLineEdit>(dlg, "code1"));
        Focus(Child<QLineEdit>(dlg, "code2"));
        QCOMPARE(env.desktop.MessageTexts(), QStringList{kNotFound1});
    }

    void leavingTheTotalReadsIt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("focusBack");
        QTest::newRow("0") << "0" << QStringList{kZero} << 0 << false;
        QTest::newRow("abc") << "abc" << QStringList{kNotInteger, kZero} << 0 << true;
        QTest::newRow("empty") << "" << QStringList{kNotInteger, kZero} << 0 << true;
        QTest::newRow("12abc") << "12abc" << QStringList{} << 12 << false;
        QTest::newRow("-5") << "-5" << QStringList{} << -5 << false;
        QTest::newRow(" +7") << " +7" << QStringList{} << 7 << false;
        QTest::newRow("too big") << "99999999999" << QStringList{kNotInteger, kZero} << 0 << true;
    }
    void leavingTheTotalReadsIt() {
        QFETCH(QString, text);
        QFETCH(QStringList, messages);
        QFETCH(int, total);
        QFETCH(bool, focusBack);
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        auto* field = Child<QLineEdit>(dlg, "total");
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        Type(field, text, code1);
        // Only the total's own messages: the code field the focus went to was
        // never left, so it is not looked up.
        QCOMPARE(env.desktop.MessageTexts(), messages);
        QCOMPARE(QApplication::focusWidget(), focusBack ? static_cast<QWidget*>(field) : code1);
        QCOMPARE(dlg.Total(), total);
    }

    void confirmStaysOpenUntilTheTotalIsANumber() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        auto* total = Child<QLineEdit>(dlg, "total");
        auto* confirm = Child<QPushButton>(dlg, "confirm");
        total->setText("abc");
        confirm->click();
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(env.desktop.MessageTexts(), QStringList{kNotInteger});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(total));
        total->setText("0");  // zero is the caller's to refuse
        confirm->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Total(), 0);
    }

    void cancelHandsBackNothing() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        Child<QComboBox>(dlg, "destination")->setEditText("Roma");
        Child<QPushButton>(dlg, "cancel")->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.Destination(), QString());
    }

    void returnTabAndEscapeDoNothing() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        Focus(code1);
        QTest::keyClicks(code1, "A100");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Escape}) {
            QTest::keyClick(code1, key);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(code1));
        }
        QTest::keyClick(code1, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(code1));
        QVERIFY(env.desktop.messages.empty());  // no lookup either
        auto* confirm = Child<QPushButton>(dlg, "confirm");
        Focus(confirm);
        env.desktop.Clear();
        QTest::keyClick(confirm, Qt::Key_Return);
        QTest::keyClick(Child<QComboBox>(dlg, "destination"), Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void handsBackThePickedDayAtTheBuildTime() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        env.clock += 3600;  // the dialog keeps the time at which it was built
        Child<QDateEdit>(dlg, "date")->setDate(QDate(2024, 5, 16));
        Child<QComboBox>(dlg, "destination")->setEditText("Roma");
        Child<QComboBox>(dlg, "method")->setCurrentIndex(1);
        Child<QLineEdit>(dlg, "total")->setText("2");
        Child<QPushButton>(dlg, "confirm")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.DateTime(), LocalTime(2024, 5, 16, 9, 30, 5));
        QCOMPARE(dlg.Identity().timestamp, std::string("240516093005"));
        QCOMPARE(dlg.Method(), QString("Boat"));
    }

    void aMessageThatTakesTheFocusStartsNoOtherCheck() {
        Env env;
        CNuovaSpedizioneDLg dlg(env.context);
        Open(dlg);
        // A real message box is a window of its own: it takes the focus from
        // whatever field is current and gives it back when closed.
        QWidget box;
        box.show();
        env.desktop.onMessage = [&](const QString&) {
            QApplication::setActiveWindow(&box);
            QApplication::setActiveWindow(&dlg);
        };
        auto* total = Child<QLineEdit>(dlg, "total");
        total->setText("abc");
        Type(Child<QLineEdit>(dlg, "code1"), "Z999", total);
        QCOMPARE(env.desktop.MessageTexts(), QStringList{kNotFound1});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(total));
        // Leaving the total now is a real leave.
        Child<QLineEdit>(dlg, "code2")->setFocus(Qt::MouseFocusReason);
        QCOMPARE(env.desktop.MessageTexts(), (QStringList{kNotFound1, kNotInteger, kZero}));
    }
};

QTEST_MAIN(NewShipmentDialogTest)
#include "new_shipment_dialog_test.moc"
