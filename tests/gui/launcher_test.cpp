// The program from end to end, driven from the launcher: a shipment described,
// scanned, closed, reopened, a duplicate refused after a restart, and the
// archived file opened read-only.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <cerrno>
#include <memory>

#include "NewShipmentForm.h"
#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
#include "file_fault_guard.h"
#include "app/CTorvaneDlg.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "desks/desk.h"
#include "temp_folder.h"
#include "desktop/QtText.h"
#include "serials/serial_index.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

namespace fs = std::filesystem;
namespace setting = torvane::setting;

namespace {

// The launcher's desk: products A100 "Bullone" and B200 "Dado".
const DeskReferences kReferences{"Codice;Descrizione\r\nA100;Bullone\r\nB200;Dado\r\n",
                                 "ROMA\r\nMILANO\r\n"};

void Activate(QWidget& w) {
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Closes the shipment window through "Conferma uscita ?" answered Yes.
int Close(ScriptedDesktopServices& desktop, CSpedizioneDlg& dlg) {
    desktop.answers.push_back(true);
    dlg.close();
    return dlg.result();
}

QStringList Texts(const CSpedizioneDlg& dlg) {
    QStringList out;
    for (const auto& e : dlg.Entries()) out << Q(e);
    return out;
}

}  // namespace

class LauncherTest : public QObject {
    Q_OBJECT
private slots:
    void hasItsFourButtonsAndTheAboutBox() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        QCOMPARE(launcher.NewShipmentButton()->text(), QString("Nuova spedizione"));
        QCOMPARE(launcher.OpenButton()->text(), QString("Apri spedizione"));
        QCOMPARE(launcher.OpenArchivedButton()->text(), QString("Apri spedizione archiviata"));
        QCOMPARE(launcher.SettingsButton()->text(), QString("Impostazioni"));
        QString aboutText, aboutTitle;
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            aboutTitle = d.windowTitle();
            aboutText = d.findChild<QLabel*>("aboutText")->text();
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(launcher.AboutButton(), Qt::LeftButton);
        QCOMPARE(aboutTitle, QString("Informazioni su Torvane"));
        QCOMPARE(aboutText, QString("Torvane versione 1.9"));
    }

    void escapeClosesTheLauncher() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        launcher.show();
        Activate(launcher);
        QTest::keyClick(&launcher, Qt::Key_Escape);
        QVERIFY(!launcher.isVisible());
        QCOMPARE(launcher.result(), int(QDialog::Rejected));
    }

    void aShipmentFromStartToArchive() {
        TestDesk desk(kReferences);
        auto launcher = std::make_unique<CTorvaneDlg>(desk.context);
        launcher->BuildIndex();
        launcher->show();

        // A new shipment, three serials, closed.
        QStringList shown;
        QString counter;
        desk.desktop.modalHandlers.push_back([](QDialog& d) {
            return DescribeShipment(d, {"ROMA", "Air", "A100", {}, "3"});
        });
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            Activate(dlg);
            for (const char* s : {"AB12345678", "CD12345678", "EF12345678"}) Scan(dlg, s);
            counter = dlg.CounterLabel()->text();
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(launcher->NewShipmentButton(), Qt::LeftButton);
        QVERIFY(desk.desktop.modalHandlers.empty());
        QCOMPARE(desk.desktop.MessageTexts(), QStringList());
        QCOMPARE(counter, QString("3/3"));
        // In the system's spelling, as the messages name it.
        const fs::path base =
            desk.Work() / fs::path("ROMA/Air/2403/240317093005_A100_ _3").make_preferred();
        const fs::path spd = torvane::WithExtension(base, ".spd");
        QCOMPARE(Q(ReadAll(spd)), QString("AB12345678\r\nCD12345678\r\nEF12345678\r\n"));

        // Reopened through "Apri spedizione": the same entries and counter.
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(spd)));
        bool archivedFlag = true, editWritable = false;
        QStringList entries;
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            entries = Texts(dlg);
            counter = dlg.CounterLabel()->text();
            archivedFlag = dlg.IsArchived();
            editWritable = !dlg.SerialEdit()->isReadOnly();
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(launcher->OpenButton(), Qt::LeftButton);
        QCOMPARE(desk.desktop.filePicks.back().filter, QString("spedizione (*.spd)"));
        QCOMPARE(entries, (QStringList{"AB12345678", "CD12345678", "EF12345678"}));
        QCOMPARE(counter, QString("3/3"));
        QVERIFY(!archivedFlag);
        QVERIFY(editWritable);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList());

        // After a restart, another new shipment refuses a serial of the first and
        // names its file.
        launcher.reset();
        desk.Restart();
        desk.clock += 60;
        launcher = std::make_unique<CTorvaneDlg>(desk.context);
        launcher->BuildIndex();
        QCOMPARE(desk.index.Count(), size_t(3));
        QStringList second;
        desk.desktop.modalHandlers.push_back([](QDialog& d) {
            return DescribeShipment(d, {"MILANO", "Air", "B200", {}, "5"});
        });
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            Activate(dlg);
            Scan(dlg, "CD12345678");
            Scan(dlg, "GH12345678");
            second = Texts(dlg);
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(launcher->NewShipmentButton(), Qt::LeftButton);
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList{"Numero di serie CD12345678\n\ntrovato in\n" +
                             Q(torvane::PathToUtf8(spd))});
        QCOMPARE(desk.desktop.messages.back().kind, MessageKind::Warning);
        QCOMPARE(second, QStringList{"GH12345678"});

        // Archived, then opened with "Apri spedizione archiviata": read-only and
        // the file untouched.
        desk.desktop.Clear();
        QVERIFY(torvane::ArchiveShipment(base));
        const fs::path spx = torvane::WithExtension(base, ".spx");
        const auto before = fs::last_write_time(spx);
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(spx)));
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            entries = Texts(dlg);
            archivedFlag = dlg.IsArchived();
            editWritable = !dlg.SerialEdit()->isReadOnly();
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(launcher->OpenArchivedButton(), Qt::LeftButton);
        QCOMPARE(desk.desktop.filePicks.back().filter, QString("spedizione archiviata (*.spx)"));
        QCOMPARE(entries, (QStringList{"AB12345678", "CD12345678", "EF12345678"}));
        QVERIFY(archivedFlag);
        QVERIFY(!editWritable);
        QVERIFY(!fs::exists(spd));
        QCOMPARE(fs::last_write_time(spx), before);
        QCOMPARE(Q(ReadAll(spx)), QString("AB12345678\r\nCD12345678\r\nEF12345678\r\n"));
    }

    void newShipmentRefusalsComeInOrder_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("message");
        QTest::newRow("no destination") << ""
                                        << ""
                                        << "0"
                                        << "Destinazione non valida";
        QTest::newRow("no method") << "ROMA"
                                   << ""
                                   << "0"
                                   << "Metodo non valido";
        QTest::newRow("no pieces") << "ROMA"
                                   << "Air"
                                   << "0"
                                   << "Numero articoli non valido";
        QTest::newRow("destination ../..") << "../.."
                                           << "Air"
                                           << "4"
                                           << "Destinazione non valida";
    }
    void newShipmentRefusalsComeInOrder() {
        QFETCH(QString, destination);
        QFETCH(QString, method);
        QFETCH(QString, total);
        QFETCH(QString, message);
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            d.findChild<QComboBox*>("destination")->setEditText(destination);
            d.findChild<QComboBox*>("method")->setEditText(method);
            d.findChild<QLineEdit*>("total")->setText(total);
            QTest::mouseClick(d.findChild<QPushButton*>("confirm"), Qt::LeftButton);
            return d.result();
        });
        desk.desktop.Clear();
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        // The dialog's own check of a 0 total comes first; the launcher's last.
        QCOMPARE(desk.desktop.MessageTexts().last(), message);
        QVERIFY(desk.desktop.modalHandlers.empty());  // no shipment window opened
        QVERIFY(fs::is_empty(desk.Work()));
    }

    void aNegativeTotalOpensTheShipment() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        QString counter;
        desk.desktop.modalHandlers.push_back([](QDialog& d) {
            return DescribeShipment(d, {"ROMA", "Air", "A100", {}, "-3"});
        });
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            counter = dynamic_cast<CSpedizioneDlg&>(d).CounterLabel()->text();
            return Close(desk.desktop, dynamic_cast<CSpedizioneDlg&>(d));
        });
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        QCOMPARE(counter, QString("0/-3"));
        QVERIFY(fs::exists(desk.Work() / "ROMA/Air/2403/240317093005_A100_ _-3.spd"));
    }

    // A shipment file that is there but cannot be read is not opened (its first
    // save would write an empty list over it).
    void unreadableShipmentIsNotOpened() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        const std::string content = "AB12345678\r\n";
        const fs::path file =
            desk.work.Write(fs::path("ROMA/Air/2403/240317093005_A100_ _5.spd"), content);
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
        bool shown = false;
        desk.desktop.modalHandlers.push_back([&](QDialog&) {
            shown = true;
            return int(QDialog::Rejected);
        });
        launcher.BuildIndex();  // as at the start, before any command
        // The product archive is the first file read, the shipment the second.
        int opens = 0;
        torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
            opens += call == torvane::FileCall::Open;
            return call == torvane::FileCall::Read && opens == 2 ? EIO : 0;
        });
        QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
        torvane::SetFileCallHook({});
        QCOMPARE(opens, 2);
        QVERIFY(!shown);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList({"Errore apertura file"}));
        QCOMPARE(ReadAll(file), content);
    }

    // "Apri spedizione" of a file far too large to be a shipment (a sparse file of
    // many gigabytes) says so instead of opening it, without reading it.
    void tooLargeShipmentIsRefusedWhenOpened() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        const fs::path file =
            desk.work.Write(fs::path("ROMA/Air/2403/240317093005_A100_ _5.spd"), "");
        fs::resize_file(file, std::uintmax_t{5} << 30);
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
        bool shown = false;
        desk.desktop.modalHandlers.push_back([&](QDialog&) {
            shown = true;
            return int(QDialog::Rejected);
        });
        QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
        QVERIFY(!shown);
        QCOMPARE(desk.desktop.MessageTexts(),
                 QStringList({"Spedizione troppo grande per essere aperta: " +
                              Q(torvane::PathToUtf8(file))}));
        QCOMPARE(fs::file_size(file), std::uintmax_t{5} << 30);
    }

    void openingAFileChecksItsNameAndCodes_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("message");  // empty: the name error box
        QTest::newRow("abc") << "ROMA/Air/2403/abc.spd"
                             << "";
        QTest::newRow("no code 2, no pieces") << "ROMA/Air/2403/240317093005_A100.spd"
                                              << "";
        QTest::newRow("timestamp ..") << "ROMA/Air/2403/.._A100_B200_5.spd"
                                      << "";
        // ".240": hidden from the registry.
        QTest::newRow("timestamp .240") << "ROMA/Air/2403/.240_A100_B200_5.spd"
                                        << "";
        QTest::newRow("destination .ROMA") << ".ROMA/Air/2403/240317093005_A100_B200_5.spd"
                                           << "Destinazione non valida";
        QTest::newRow("method .Air") << "ROMA/.Air/2403/240317093005_A100_B200_5.spd"
                                     << "Metodo non valido";
        QTest::newRow("method Air:1") << "ROMA/Air:1/2403/240317093005_A100_B200_5.spd"
                                      << "Metodo non valido";
        QTest::newRow("code 1 unknown") << "ROMA/Air/2403/240317093005_Z999_B200_5.spd"
                                        << "Codice prodotto 1 non valido";
        QTest::newRow("no pieces") << "ROMA/Air/2403/240317093005_A100_B200.spd"
                                   << "Codice prodotto 2 non valido";
        QTest::newRow("code 2 unknown") << "ROMA/Air/2403/240317093005_A100_Z999_5.spd"
                                        << "Codice prodotto 2 non valido";
    }
    void openingAFileChecksItsNameAndCodes() {
        QFETCH(QString, relative);
        QFETCH(QString, message);
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        const fs::path file =
            desk.refs.Write(fs::path("elsewhere") / torvane::PathFromUtf8(Utf8(relative)), "");
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
        QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
        QCOMPARE(desk.desktop.messages.size(), size_t(1));
        if (message.isEmpty()) {
            QVERIFY2(desk.desktop.messages[0].text.startsWith(
                         "Il nome del file non e' quello di una spedizione"),
                     qPrintable(desk.desktop.messages[0].text));
        } else {
            QCOMPARE(desk.desktop.messages[0].text, message);
        }
    }

    // The shipment window gets the identity and the archived flag: from the chosen
    // file's folders and name, the descriptions looked up in the product archive.
    void anOpenedFileHandsOverItsIdentity_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QString>("code2");
        QTest::addColumn<QString>("description2");
        QTest::newRow("two products") << "240317093005_A100_B200_50.spd" << false << "B200"
                                      << "Dado\n";
        QTest::newRow("one product") << "240317093005_A100_ _50.spd" << false << ""
                                     << "";
        QTest::newRow("archived") << "240317093005_A100_B200_050.spx" << true << "B200"
                                  << "Dado\n";
    }
    void anOpenedFileHandsOverItsIdentity() {
        QFETCH(QString, name);
        QFETCH(bool, archived);
        QFETCH(QString, code2);
        QFETCH(QString, description2);
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        const fs::path file = desk.work.Write(fs::path("ROMA/Air/2403") / Utf8(name), "");
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
        torvane::ShipmentIdentity id;
        bool shownArchived = !archived, secondShown = code2.isEmpty();
        QString first, second;
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            id = dlg.Identity();
            shownArchived = dlg.IsArchived();
            first = dlg.FirstRadio()->text();
            second = dlg.SecondRadio()->text();
            secondShown = dlg.SecondRadio()->isVisible();
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(archived ? launcher.OpenArchivedButton() : launcher.OpenButton(),
                          Qt::LeftButton);
        QVERIFY(desk.desktop.modalHandlers.empty());
        QCOMPARE(desk.desktop.MessageTexts(), QStringList());
        QCOMPARE(id.destination, std::string("ROMA"));
        QCOMPARE(id.method, std::string("Air"));
        QCOMPARE(id.timestamp, std::string("240317093005"));
        QCOMPARE(id.code1, std::string("A100"));
        QCOMPARE(id.description1, std::string("Bullone\n"));
        QCOMPARE(id.code2, Utf8(code2));
        QCOMPARE(id.description2, Utf8(description2));
        QCOMPARE(id.total, 50);
        QCOMPARE(shownArchived, archived);
        // The captions show the descriptions on one line.
        QCOMPARE(first, QString("Bullone"));
        QCOMPARE(second, QString(description2).remove('\n'));
        QCOMPARE(secondShown, !code2.isEmpty());
    }

    // From the new-shipment dialog: the values as it left them, its descriptions
    // taken without a second lookup, the timestamp from its date and time.
    void aNewShipmentHandsOverTheDialogsValues() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        desk.desktop.modalHandlers.push_back([&desk](QDialog& d) {
            FillNewShipment(d, {"NAPOLI", "Boat", "A100", "B200", "7"});
            // Gone after the dialog's lookups: the launcher must not look again.
            desk.settings.Forget(setting::kProductArchive);
            return ConfirmNewShipment(d);
        });
        torvane::ShipmentIdentity id;
        bool archived = true;
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            id = dlg.Identity();
            archived = dlg.IsArchived();
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        QVERIFY(desk.desktop.modalHandlers.empty());
        QCOMPARE(desk.desktop.MessageTexts(), QStringList());
        QCOMPARE(id.destination, std::string("NAPOLI"));
        QCOMPARE(id.method, std::string("Boat"));
        QCOMPARE(id.timestamp, torvane::FormatTimestamp(desk.clock));
        QCOMPARE(id.code1, std::string("A100"));
        QCOMPARE(id.description1, std::string("Bullone\n"));
        QCOMPARE(id.code2, std::string("B200"));
        QCOMPARE(id.description2, std::string("Dado\n"));
        QCOMPARE(id.total, 7);
        QVERIFY(!archived);
    }

    void aFileFromOutsideTheTreeIsSavedUnderTheWorkFolder() {
        TestDesk desk(kReferences);
        CTorvaneDlg launcher(desk.context);
        const fs::path outside =
            desk.refs.Write("elsewhere/NAPOLI/Boat/2403/240317093005_A100_B200_050.spd",
                            "AB12345678\tCD12345678\r\n");
        desk.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(outside)));
        QStringList entries;
        QString title;
        desk.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            entries = Texts(dlg);
            title = dlg.windowTitle();
            return Close(desk.desktop, dlg);
        });
        QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
        // The identity names a file under the work folder, which does not exist yet:
        // the window opens empty and the new file is written there.
        QCOMPARE(entries, QStringList());
        QCOMPARE(title, QString("240317093005 A100 B200"));
        QVERIFY(fs::exists(desk.Work() / "NAPOLI/Boat/2403/240317093005_A100_B200_50.spd"));
        QCOMPARE(Q(ReadAll(outside)), QString("AB12345678\tCD12345678\r\n"));
    }

    void capacityMessageIsShownOncePerBuild() {
        TestDesk desk(kReferences);
        std::string lines;
        for (int i = 0; i < 1200; ++i) lines += "S" + std::to_string(1000000000 + i) + "\r\n";
        desk.work.Write("ROMA/Air/2403/240317093005_A100_ _1200.spx", lines);
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QCOMPARE(desk.index.Count(), size_t(1000));
        QCOMPARE(desk.desktop.messages.size(), size_t(1));
        QVERIFY(
            desk.desktop.messages[0].text.startsWith("Superato numero massimo numeri di serie"));
        QVERIFY(desk.desktop.messages[0].text.contains("200"));
    }

    // "Esporta a magazzino ..." cut between its two writes: the entry is in the
    // shipment and the warehouse, and the move's record is there. The start-up
    // takes it out of the shipment before its walk, in silence, and the index
    // holds it once, as the warehouse's.
    void aMoveCutByACrashIsFinishedSilentlyAtStartUp() {
        TestDesk desk(kReferences);
        desk.work.Write("ROMA/Air/2403/240317093005_A100_ _2.spd", "AAAAA00001\r\nAAAAA00002\r\n");
        desk.work.Write("Magazzino.spd", "AAAAA00002\r\n");
        desk.work.Write(".torvane.move.00000000000000ff",
                        "torvane move 1\nw:ROMA/Air/2403/240317093005_A100_ _2.spd\n"
                        "w:Magazzino.spd\n1\nAAAAA00002\nend\n");
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QCOMPARE(ReadAll(desk.work.Path() / "ROMA/Air/2403/240317093005_A100_ _2.spd"),
                 std::string("AAAAA00001\r\n"));
        QCOMPARE(ReadAll(desk.work.Path() / "Magazzino.spd"), std::string("AAAAA00002\r\n"));
        QVERIFY(!std::filesystem::exists(desk.work.Path() / ".torvane.move.00000000000000ff"));
        QCOMPARE(desk.index.Count(), size_t(2));
        QVERIFY(desk.desktop.messages.empty());
    }

    // A folder and a file of the tree that cannot be opened (an I/O error: the
    // file layer's hook fails the calls, which permissions would not do for
    // root): said once, with the count and the first of them, after the build.
    // With one file per year-month folder, the fourth open is a year-month folder
    // and the sixth the file in the other one.
    void unreadablePartsOfTheTreeAreReportedOnce() {
        TestDesk desk(kReferences);
        desk.work.Write("ROMA/Air/2403/240317093005_A100_ _1.spd", "AAAAA00001\r\n");
        desk.work.Write("ROMA/Air/2404/240417093005_A100_ _1.spd", "BBBBB00001\r\n");
        desk.work.Write("Magazzino.spd", "WHSE000001\r\n");
        int opens = 0;
        torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
            return call == torvane::FileCall::Open && (++opens == 4 || opens == 6) ? EIO : 0;
        });
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        torvane::SetFileCallHook({});
        QCOMPARE(desk.desktop.messages.size(), size_t(1));
        const QString text = desk.desktop.messages[0].text;
        const QString prefix =
            "2 file o cartelle non letti, i loro numeri di serie non sono controllati: ";
        const auto shown = [&](const char* folder) {
            return prefix + Q(torvane::PathToUtf8(desk.Work() / fs::path(folder).make_preferred()));
        };
        QVERIFY2(text == shown("ROMA/Air/2403") || text == shown("ROMA/Air/2404"),
                 qPrintable(text));
        QCOMPARE(desk.index.Count(), size_t(1));  // the warehouse was read

        // The next start reads everything and says nothing.
        desk.desktop.messages.clear();
        desk.Restart();
        CTorvaneDlg again(desk.context);
        again.BuildIndex();
        QCOMPARE(desk.desktop.messages.size(), size_t(0));
        QCOMPARE(desk.index.Count(), size_t(3));
    }

    // The settings dialog moves the work folder: the index is built again from the
    // new one, whose serials are then refused; keeping the same folder builds
    // nothing.
    void aNewWorkFolderIsIndexedAtOnce() {
        TestDesk desk(kReferences);
        desk.refs.Write("other/ROMA/Air/2403/240317093005_A100_ _1.spx", "OTHER00001\r\n");
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QVERIFY(!desk.index.Contains("OTHER00001"));
        // The folder picker cancelled (the folder kept), then the other one picked.
        for (const QString& picked :
             {QString(), Q(torvane::PathToUtf8(desk.refs.Path() / "other"))}) {
            desk.desktop.pickedFolders.push_back(picked);
            desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
                QTest::mouseClick(dlg.findChild<QPushButton*>("browseWorkFolder"), Qt::LeftButton);
                QTest::mouseClick(dlg.findChild<QPushButton*>("confirm"), Qt::LeftButton);
                return dlg.result();
            });
            QTest::mouseClick(launcher.SettingsButton(), Qt::LeftButton);
            QVERIFY2(desk.index.Contains("OTHER00001") == !picked.isEmpty(),
                     picked.isEmpty() ? "folder kept" : "other folder picked");
        }
        const torvane::CheckOutcome out = torvane::CheckSerial(
            desk.index, "OTHER00001", torvane::WorkFolder(desk.refs.Path() / "other"));
        QCOMPARE(int(out.result), int(torvane::CheckResult::FoundInFile));
        QVERIFY(desk.desktop.messages.empty());
    }

    // Several desks are safe only where the file system keeps byte-range locks:
    // on a folder without them the start-up says so once, and the program goes on
    // as a single desk; where they work it says nothing.
    void aFolderWithoutLocksIsReportedOnce_data() {
        QTest::addColumn<bool>("locks");
        QTest::newRow("locks work") << true;
        QTest::newRow("no locks") << false;
    }
    void aFolderWithoutLocksIsReportedOnce() {
        QFETCH(bool, locks);
        TestDesk desk(kReferences);
        desk.work.Write("ROMA/Air/2403/240317093005_A100_ _1.spd", "AAAAA00001\r\n");
        torvane::Desk here("CASSA-1");
        desk.context.desk = &here;
        CTorvaneDlg launcher(desk.context);
        {
            const FileFaultGuard noLocks(
                locks ? torvane::FileCallHook()
                      : FileFaultGuard::Failing(torvane::FileCall::Lock, ENOLCK));
            launcher.BuildIndex();
        }
        QCOMPARE(here.Locking(), locks);
        QCOMPARE(desk.desktop.MessageTexts(),
                 locks ? QStringList() : QStringList({Q(torvane::text::kSharedFolderUnsafe)}));
        QVERIFY(desk.index.Contains("AAAAA00001"));
    }

    // A work folder that is not there (a share not mounted), or is a file: said
    // once, with its path.
    void missingWorkFolderIsReportedOnce_data() {
        QTest::addColumn<bool>("aFile");
        QTest::newRow("not there") << false;
        QTest::newRow("a file") << true;
    }
    void missingWorkFolderIsReportedOnce() {
        QFETCH(bool, aFile);
        TestDesk desk(kReferences);
        const std::string folder = aFile ? torvane::PathToUtf8(desk.refs.Write("a file", "x"))
                                         : torvane::PathToUtf8(desk.refs.Path() / "nowhere");
        desk.settings.SeedText(setting::kWorkFolder, folder);
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QCOMPARE(desk.desktop.messages.size(), size_t(1));
        QCOMPARE(desk.desktop.messages[0].text, Q("Cartella lavoro non trovata: " + folder));
    }

    // A work folder not set, or not there, is never the folder the program
    // started in: at start one box says so (nothing before it, not even the
    // shared-folder warning) and offers "Impostazioni"; until one that is there is
    // set, every command that would open a window says the same instead, and no
    // lock file, journal or shipment is written anywhere.
    void noWorkFolderOpensNothingAndWritesNothing_data() {
        QTest::addColumn<int>("kind");  // 0 missing value, 1 empty, 2 not there
        QTest::newRow("never set") << 0;
        QTest::newRow("cleared") << 1;
        QTest::newRow("not there") << 2;
    }
    void noWorkFolderOpensNothingAndWritesNothing() {
        QFETCH(int, kind);
        TestDesk desk(kReferences);
        const std::string key(setting::kWorkFolder);
        const std::string missing = torvane::PathToUtf8(desk.refs.Path() / "share");
        if (kind == 0)
            desk.settings.texts.erase(key);
        else
            desk.settings.texts[key] = kind == 1 ? std::string() : missing;
        const QString problem =
            kind == 2 ? Q("Cartella lavoro non trovata: " + missing) : QString("Cartella lavoro non impostata");
        // The start folder, where a blank setting used to put everything.
        TempFolder start;
        const QString before = QDir::currentPath();
        QDir::setCurrent(Q(torvane::PathToUtf8(start.Path())));
        torvane::Desk here("CASSA-1");
        desk.context.desk = &here;
        bool ranAWindow = false;
        for (int i = 0; i < 8; ++i)
            desk.desktop.modalHandlers.push_back([&ranAWindow](QDialog&) {
                ranAWindow = true;
                return int(QDialog::Rejected);
            });
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{problem});
        QCOMPARE(desk.desktop.offers, QStringList{problem + "|Impostazioni"});
        QVERIFY(!launcher.HasIndexedWorkFolder());
        for (QPushButton* command : {launcher.NewShipmentButton(), launcher.OpenButton(),
                                     launcher.OpenArchivedButton(), launcher.SearchButton()})
            QTest::mouseClick(command, Qt::LeftButton);
        QCOMPARE(desk.desktop.MessageTexts(), QStringList(5, problem));
        QVERIFY(!ranAWindow);
        QVERIFY(desk.desktop.filePicks.empty());
        QVERIFY(!here.Locking());
        QDir::setCurrent(before);
        QVERIFY(fs::is_empty(start.Path()));
        QVERIFY(!fs::exists(missing));
    }

    // "Impostazioni" in the start's box: the folder chosen there is read at once,
    // and the box is not shown again.
    void theStartBoxLeadsToTheSettings() {
        TestDesk desk(kReferences);
        desk.settings.texts.erase(std::string(setting::kWorkFolder));
        desk.work.Write("ROMA/Air/2403/240317093005_A100_ _1.spd", "AAAAA00001\r\n");
        desk.desktop.offerAnswers.push_back(true);
        desk.desktop.pickedFolders.push_back(Q(torvane::PathToUtf8(desk.work.Path())));
        desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
            QTest::mouseClick(dlg.findChild<QPushButton*>("browseWorkFolder"), Qt::LeftButton);
            QTest::mouseClick(dlg.findChild<QPushButton*>("confirm"), Qt::LeftButton);
            return dlg.result();
        });
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QCOMPARE(desk.desktop.MessageTexts(), QStringList{"Cartella lavoro non impostata"});
        QVERIFY(launcher.HasIndexedWorkFolder());
        QVERIFY(desk.index.Contains("AAAAA00001"));
    }

    // "." set on purpose is the folder the program runs in; and a work folder
    // that appears after the start (a share mounted late) is read before the
    // first command that needs it.
    void aDotOnPurposeAndAFolderThatComesLate() {
        TestDesk desk(kReferences);
        const QString before = QDir::currentPath();
        QDir::setCurrent(Q(torvane::PathToUtf8(desk.work.Path())));
        desk.work.Write("ROMA/Air/2403/240317093005_A100_ _1.spd", "AAAAA00001\r\n");
        desk.settings.texts[std::string(setting::kWorkFolder)] = ".";
        {
            CTorvaneDlg launcher(desk.context);
            launcher.BuildIndex();
            QVERIFY(desk.desktop.messages.empty());
            QVERIFY(desk.index.Contains("AAAAA00001"));
        }
        QDir::setCurrent(before);
        desk.Restart();
        const fs::path late = desk.refs.Path() / "late";
        desk.settings.texts[std::string(setting::kWorkFolder)] = torvane::PathToUtf8(late);
        CTorvaneDlg launcher(desk.context);
        launcher.BuildIndex();
        QCOMPARE(desk.desktop.messages.size(), size_t(1));
        desk.refs.Write("late/ROMA/Air/2403/240317093005_A100_ _1.spd", "LATE000001\r\n");
        desk.desktop.modalHandlers.push_back([](QDialog&) { return int(QDialog::Rejected); });
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        QVERIFY(desk.desktop.modalHandlers.empty());  // the new-shipment dialog ran
        QVERIFY(desk.index.Contains("LATE000001"));
        QCOMPARE(desk.desktop.messages.size(), size_t(1));
    }
};

QTEST_MAIN(LauncherTest)
#include "launcher_test.moc"
