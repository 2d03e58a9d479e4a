#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <ctime>

#include <filesystem>
#include <fstream>

#include "NewShipmentForm.h"
#include "TestDesk.h"
#include "app/CTorvaneDlg.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "refdata/product_archive.h"
#include "desktop/QtText.h"
#include "refused_names.h"
#include "shipment/CNuovaSpedizioneDLg.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
namespace setting = torvane::setting;

namespace {

const char kNotFound1[] = "Codice prodotto 1 non valido";
const char kNotFound2[] = "Codice prodotto 2 non valido";
const char kZero[] = "Numero articoli non valido";
const char kNotInteger[] = "Immettere un valore integer.";
const char kDestinationsError[] = "Errore apertura file destinazioni";
const char kDestinationsCut[] = "File destinazioni troppo lungo: lette le prime 10000 destinazioni";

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

// The dialog's desk: its own reference files, and "now" 14 May 2024, 09:30:05
// local time.
struct OneDesk : TestDesk {
    OneDesk()
        : TestDesk(
              DeskReferences{"Codice;Descrizione\r\nA100;Bullone\r\nB200;;Dado\r\nC300;Vite\r\n",
                             "Roma;RM\r\nMilano,MI\r\nAncona\r\n"}) {
        clock = LocalTime(2024, 5, 14, 9, 30, 5);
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

// The values an operator gives the dialog, one field changed by name; both code
// fields are visited.
NewShipmentValues With(const QString& field, const QString& text) {
    NewShipmentValues v{"Roma", "Air", "A100", "", "4"};
    if (field == "destination")
        v.destination = text;
    else if (field == "method")
        v.method = text;
    else if (field == "code1")
        v.code1 = text;
    else
        v.code2 = text;
    return v;
}

// The refused names of one field, one row each, with the field's message.
void AddNameRows(const char* field, const char* message, bool folder) {
    std::vector<RefusedName> names = NamesNoDeskHolds();
    if (folder) {
        for (const RefusedName& n : HiddenFolderNames()) names.push_back(n);
    }
    for (const RefusedName& n : names) {
        QTest::addRow("%s, %s", field, n.why.c_str())
            << QString(field) << QString::fromStdString(n.text) << QString(message);
    }
}

}  // namespace

class NewShipmentDialogTest : public QObject {
    Q_OBJECT
private slots:
    void opensWithEmptyChoicesAndTheDestinationsInFileOrder() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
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
        QVERIFY(desk.desktop.messages.empty());
    }

    void missingDestinationsFileIsReportedAndTheListStaysEmpty_data() {
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("file");
        QTest::newRow("empty name") << true << "";
        QTest::newRow("not there") << true << "/nonexistent/destinazioni.csv";
        QTest::newRow("no setting") << false << "";
    }
    void missingDestinationsFileIsReportedAndTheListStaysEmpty() {
        QFETCH(bool, named);
        QFETCH(QString, file);
        OneDesk desk;
        if (named) {
            desk.settings.SeedText(setting::kDestinationsFile, Utf8(file));
        } else {
            desk.settings.Forget(setting::kDestinationsFile);
        }
        CNuovaSpedizioneDLg dlg(desk.context);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{"Errore apertura file destinazioni"});
        QCOMPARE(Child<QComboBox>(dlg, "destination")->count(), 0);
    }

    void confirmWithoutTouchingTheCodesLooksNothingUp() {
        OneDesk desk;
        desk.settings.Forget(setting::kProductArchive);
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        Child<QComboBox>(dlg, "destination")->setEditText("Bari");  // typed, not in the list
        Child<QComboBox>(dlg, "method")->setEditText("Truck");
        Child<QLineEdit>(dlg, "total")->setText("4");
        QTest::mouseClick(Child<QPushButton>(dlg, "confirm"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(desk.desktop.messages.empty());
        QCOMPARE(dlg.Destination(), QString("Bari"));
        QCOMPARE(dlg.Method(), QString("Truck"));
        QCOMPARE(dlg.Code1(), QString());
        QCOMPARE(dlg.Description1(), QString());
        QCOMPARE(dlg.Total(), 4);
        QCOMPARE(dlg.DateTime(), desk.clock);  // the day untouched: the build time exactly
        const torvane::ShipmentIdentity id = dlg.Identity();
        QCOMPARE(id.destination, std::string("Bari"));
        QCOMPARE(id.timestamp, std::string("240514093005"));
        QCOMPARE(id.total, 4);
    }

    void leavingACodeLooksItUp() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        auto* code2 = Child<QLineEdit>(dlg, "code2");
        auto* dest = Child<QComboBox>(dlg, "destination");

        Type(code1, "A100", dest);
        QVERIFY(desk.desktop.messages.empty());
        // A bad code is reported and the description found before stays.
        Type(code1, "Z999", dest);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{kNotFound1});
        QCOMPARE(desk.desktop.messages.back().kind, MessageKind::Warning);
        // Found, then erased: code 2 left empty is not looked up.
        Type(code2, "C300", dest);
        Type(code2, "", dest);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{kNotFound1});
        Type(code2, "a100", dest);
        QCOMPARE(desk.desktop.MessageTexts(), (QStringList{kNotFound1, kNotFound2}));
        Type(code2, "", dest);

        Child<QLineEdit>(dlg, "total")->setText("3");
        Child<QPushButton>(dlg, "confirm")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Code1(), QString("Z999"));
        QCOMPARE(dlg.Description1(), QString("Bullone\n"));
        QCOMPARE(dlg.Code2(), QString());
        QCOMPARE(dlg.Description2(), QString("Vite\n"));
    }

    // An archive over the size a lookup reads is not read: said once, in place of
    // the code's message, and the dialog goes on.
    void anArchiveTooLargeIsSaidOnce() {
        OneDesk desk;
        const fs::path huge = desk.refs.Path() / "enorme.csv";
        {
            std::ofstream(huge, std::ios::binary) << "Codice;Descrizione\r\nA100;Bullone\r\n";
        }
        fs::resize_file(huge, torvane::kMaxProductArchiveBytes + 1);
        desk.settings.SeedPath(setting::kProductArchive, huge);
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        auto* code2 = Child<QLineEdit>(dlg, "code2");
        auto* dest = Child<QComboBox>(dlg, "destination");
        const QString said = QString::fromStdString(torvane::text::ProductArchiveTooLarge(torvane::PathToUtf8(huge)));
        QVERIFY(said.contains("256 MB"));
        Type(code1, "A100", dest);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{said});
        Type(code2, "B200", dest);
        Type(code1, "C300", dest);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{said});
        // A code no file name can hold is refused as ever.
        Type(code1, "A:1", dest);
        QCOMPARE(desk.desktop.MessageTexts(), (QStringList{said, kNotFound1}));
    }

    void leavingCode1EmptyIsReported() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        Focus(Child<QLineEdit>(dlg, "code1"));
        Focus(Child<QLineEdit>(dlg, "code2"));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{kNotFound1});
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
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        auto* field = Child<QLineEdit>(dlg, "total");
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        Type(field, text, code1);
        // Only the total's own messages: the code field the focus went to was
        // never left, so it is not looked up.
        QCOMPARE(desk.desktop.MessageTexts(), messages);
        QCOMPARE(QApplication::focusWidget(), focusBack ? static_cast<QWidget*>(field) : code1);
        QCOMPARE(dlg.Total(), total);
    }

    void confirmStaysOpenUntilTheTotalIsANumber() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        auto* total = Child<QLineEdit>(dlg, "total");
        auto* confirm = Child<QPushButton>(dlg, "confirm");
        total->setText("abc");
        confirm->click();
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{kNotInteger});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(total));
        total->setText("0");  // zero is the caller's to refuse
        confirm->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Total(), 0);
    }

    void cancelHandsBackNothing() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        Child<QComboBox>(dlg, "destination")->setEditText("Roma");
        Child<QPushButton>(dlg, "cancel")->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.Destination(), QString());
    }

    void returnTabAndEscapeDoNothing() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        auto* code1 = Child<QLineEdit>(dlg, "code1");
        Focus(code1);
        QTest::keyClicks(code1, "A100");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Escape}) {
            QTest::keyClick(code1, key);
            QVERIFY2(QApplication::focusWidget() == code1,
                     qPrintable(QKeySequence(key).toString()));
        }
        QTest::keyClick(code1, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(code1));
        QVERIFY(desk.desktop.messages.empty());  // no lookup either
        auto* confirm = Child<QPushButton>(dlg, "confirm");
        Focus(confirm);
        desk.desktop.Clear();
        QTest::keyClick(confirm, Qt::Key_Return);
        QTest::keyClick(Child<QComboBox>(dlg, "destination"), Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void handsBackThePickedDayAtTheBuildTime() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        desk.clock += 3600;  // the dialog keeps the time at which it was built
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

    // A name that a desk sharing the work folder could not hold, or that the
    // registry would never look into, is refused with its field's message when
    // the launcher checks the confirmed values; no shipment is made of it.
    void refusedNamesMakeNoShipment_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        AddNameRows("destination", "Destinazione non valida", true);
        AddNameRows("method", "Metodo non valido", true);
        AddNameRows("code1", kNotFound1, false);
        AddNameRows("code2", kNotFound2, false);
    }
    void refusedNamesMakeNoShipment() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        OneDesk desk;
        CTorvaneDlg launcher(desk.context);
        bool shipmentOpened = false;
        desk.desktop.modalHandlers.push_back(
            [&](QDialog& d) { return DescribeShipment(d, With(field, text)); });
        desk.desktop.modalHandlers.push_back([&](QDialog&) {
            shipmentOpened = true;
            return int(QDialog::Rejected);
        });
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        // A code is refused on leaving its field too, with the same message.
        const QStringList texts = desk.desktop.MessageTexts();
        QVERIFY(!texts.isEmpty());
        QCOMPARE(texts.last(), message);
        QVERIFY2(texts.count(message) == texts.size(), qPrintable(texts.join(" / ")));
        QVERIFY(!shipmentOpened);
        QVERIFY(fs::is_empty(desk.Work()));
    }

    // A code that is in the archive but cannot stand in a file name is refused
    // as soon as the focus leaves its field, and its description is not taken.
    void codeUnfitForAFileNameIsRefusedOnLeaving_data() {
        QTest::addColumn<QString>("code");
        for (const RefusedName& n : NamesNoDeskHolds())
            QTest::addRow("%s", n.why.c_str()) << QString::fromStdString(n.text);
    }
    void codeUnfitForAFileNameIsRefusedOnLeaving() {
        QFETCH(QString, code);
        OneDesk desk;
        desk.settings.SeedPath(
            setting::kProductArchive,
            desk.refs.Write("tutti.csv",
                            "Codice;Descrizione\r\n" + code.toStdString() + ";Strano\r\n"));
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        auto* dest = Child<QComboBox>(dlg, "destination");
        Type(Child<QLineEdit>(dlg, "code1"), code, dest);
        Type(Child<QLineEdit>(dlg, "code2"), code, dest);
        QCOMPARE(desk.desktop.MessageTexts(), (QStringList{kNotFound1, kNotFound2}));
        Child<QLineEdit>(dlg, "total")->setText("1");
        Child<QPushButton>(dlg, "confirm")->click();
        QCOMPARE(dlg.Description1(), QString());
        QCOMPARE(dlg.Description2(), QString());
    }

    // The list holds the first 10000 names of a longer file, and says so once.
    void longDestinationsFileIsCutWithAMessage() {
        OneDesk desk;
        std::string text;
        for (int i = 1; i <= 10001; ++i) text += "Citta" + std::to_string(i) + "\r\n";
        desk.settings.SeedPath(setting::kDestinationsFile, desk.refs.Write("lunghe.csv", text));
        CNuovaSpedizioneDLg dlg(desk.context);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{kDestinationsCut});
        auto* dest = Child<QComboBox>(dlg, "destination");
        QCOMPARE(dest->count(), 10000);
        QCOMPARE(dest->itemText(0), QString("Citta1"));
        QCOMPARE(dest->itemText(9999), QString("Citta10000"));
        QCOMPARE(dest->currentText(), QString());
    }

#ifndef _WIN32
    // Whatever stands in the place of a reference file, the dialog opens at once
    // with a clear message: a device or a pipe is not read, a sparse file of
    // gigabytes gives the first 10000 pieces of its destinations, and as an
    // archive is not read at all.
    void anyReferenceFileOpensTheDialog_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("count");
        QTest::newRow("/dev/zero") << "zero" << QStringList{kDestinationsError, kNotFound1} << 0;
        QTest::newRow("FIFO") << "fifo" << QStringList{kDestinationsError, kNotFound1} << 0;
        QTest::newRow("sparse 5 GiB") << "sparse" << QStringList{kDestinationsCut} << 10000;
    }
    void anyReferenceFileOpensTheDialog() {
        QFETCH(QString, kind);
        QFETCH(QStringList, messages);
        QFETCH(int, count);
        OneDesk desk;
        if (kind == "sparse")
            messages << QString::fromStdString(
                torvane::text::ProductArchiveTooLarge(torvane::PathToUtf8(desk.refs.Path() / "prod")));
        fs::path destinations = "/dev/zero";
        fs::path archive = "/dev/zero";
        if (kind == "fifo") {
            destinations = archive = desk.refs.Path() / "pipe";
            QCOMPARE(::mkfifo(destinations.c_str(), 0600), 0);
        } else if (kind == "sparse") {
            // Zeros after the first line; the products at the archive's start.
            destinations = desk.refs.Write("dest", "Roma\r\n");
            archive = desk.refs.Write("prod", "Codice;Descrizione\r\nA100;Bullone\r\n");
            fs::resize_file(destinations, 5ull << 30);
            fs::resize_file(archive, 5ull << 30);
        }
        desk.settings.SeedPath(setting::kDestinationsFile, destinations);
        desk.settings.SeedPath(setting::kProductArchive, archive);
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        Type(Child<QLineEdit>(dlg, "code1"), "A100", Child<QComboBox>(dlg, "destination"));
        QCOMPARE(desk.desktop.MessageTexts(), messages);
        QCOMPARE(Child<QComboBox>(dlg, "destination")->count(), count);
    }
#endif

    void aMessageThatTakesTheFocusStartsNoOtherCheck() {
        OneDesk desk;
        CNuovaSpedizioneDLg dlg(desk.context);
        Open(dlg);
        // A real message box is a window of its own: it takes the focus from
        // whatever field is current and gives it back when closed.
        QWidget box;
        box.show();
        desk.desktop.onMessage = [&](const QString&) {
            QApplication::setActiveWindow(&box);
            QApplication::setActiveWindow(&dlg);
        };
        auto* total = Child<QLineEdit>(dlg, "total");
        total->setText("abc");
        Type(Child<QLineEdit>(dlg, "code1"), "Z999", total);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{kNotFound1});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(total));
        // Leaving the total now is a real leave.
        Child<QLineEdit>(dlg, "code2")->setFocus(Qt::MouseFocusReason);
        QCOMPARE(desk.desktop.MessageTexts(), (QStringList{kNotFound1, kNotInteger, kZero}));
    }
};

QTEST_MAIN(NewShipmentDialogTest)
#include "new_shipment_dialog_test.moc"
