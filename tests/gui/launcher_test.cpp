// The program from end to end, driven from the launcher: a shipment described,
// scanned, closed, reopened, a duplicate refused after a restart, and the
// archived file opened read-only.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <cerrno>
#include <ctime>
#include <memory>

#include "ScriptedDesktopServices.h"
#include "ShipmentWindowDriver.h"
#include "desktop/AppContext.h"
#include "desktop/QtText.h"
#include "app/CTorvaneDlg.h"
#include "common/file_io.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct Env {
    TempFolder dir;
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    std::unique_ptr<torvane::SerialIndex> index = std::make_unique<torvane::SerialIndex>(1000);
    std::time_t clock = 1710667805;  // fixed "now"
    std::unique_ptr<AppContext> context;

    Env() {
        fs::create_directory(dir.Path() / "work");
        settings.texts["Cartella lavoro"] = torvane::PathToUtf8(dir.Path() / "work");
        settings.texts["Nome archivio prodotti"] = torvane::PathToUtf8(
            dir.Write("prodotti.csv", "Codice;Descrizione\r\nA100;Bullone\r\nB200;Dado\r\n"));
        settings.texts["File destinazioni"] =
            torvane::PathToUtf8(dir.Write("destinazioni.csv", "ROMA\r\nMILANO\r\n"));
        Restart();
    }
    // A new run of the program: a fresh index, built by the launcher.
    void Restart() {
        index = std::make_unique<torvane::SerialIndex>(1000);
        context = std::make_unique<AppContext>(
            AppContext{settings, desktop, *index, [this] { return clock; }});
    }
    fs::path Work() const { return dir.Path() / "work"; }
};

void Activate(QWidget& w) {
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Fills the new-shipment dialog the way an operator does and confirms it.
int DescribeShipment(QDialog& d, const QString& destination, const QString& code1, int total) {
    auto& dlg = dynamic_cast<CNuovaSpedizioneDLg&>(d);
    Activate(dlg);
    dlg.findChild<QComboBox*>("destination")->setEditText(destination);
    dlg.findChild<QComboBox*>("method")->setEditText("Air");
    auto* code1Edit = dlg.findChild<QLineEdit*>("code1");
    auto* total_ = dlg.findChild<QLineEdit*>("total");
    code1Edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(code1Edit, code1);
    total_->setFocus(Qt::MouseFocusReason);  // leaving code 1 looks it up
    total_->selectAll();
    QTest::keyClicks(total_, QString::number(total));
    QTest::mouseClick(dlg.findChild<QPushButton*>("confirm"), Qt::LeftButton);
    return dlg.result();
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
        Env env;
        CTorvaneDlg launcher(*env.context);
        QCOMPARE(launcher.NewShipmentButton()->text(), QString("Nuova spedizione"));
        QCOMPARE(launcher.OpenButton()->text(), QString("Apri spedizione"));
        QCOMPARE(launcher.OpenArchivedButton()->text(), QString("Apri spedizione archiviata"));
        QCOMPARE(launcher.SettingsButton()->text(), QString("Impostazioni"));
        QString aboutText, aboutTitle;
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            aboutTitle = d.windowTitle();
            aboutText = d.findChild<QLabel*>("aboutText")->text();
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(launcher.AboutButton(), Qt::LeftButton);
        QCOMPARE(aboutTitle, QString("Informazioni su Torvane"));
        QCOMPARE(aboutText, QString("Torvane versione 1.9"));
    }

    void escapeClosesTheLauncher() {
        Env env;
        CTorvaneDlg launcher(*env.context);
        launcher.show();
        Activate(launcher);
        QTest::keyClick(&launcher, Qt::Key_Escape);
        QVERIFY(!launcher.isVisible());
        QCOMPARE(launcher.result(), int(QDialog::Rejected));
    }

    void aShipmentFromStartToArchive() {
        Env env;
        auto launcher = std::make_unique<CTorvaneDlg>(*env.context);
        launcher->BuildIndex();
        launcher->show();

        // A new shipment, three serials, closed.
        QStringList shown;
        QString counter;
        env.desktop.modalHandlers.push_back(
            [](QDialog& d) { return DescribeShipment(d, "ROMA", "A100", 3); });
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            Activate(dlg);
            for (const char* s : {"AB12345678", "CD12345678", "EF12345678"}) Scan(dlg, s);
            counter = dlg.CounterLabel()->text();
            return Close(env.desktop, dlg);
        });
        QTest::mouseClick(launcher->NewShipmentButton(), Qt::LeftButton);
        QVERIFY(env.desktop.modalHandlers.empty());
        QCOMPARE(env.desktop.MessageTexts(), QStringList());
        QCOMPARE(counter, QString("3/3"));
        const fs::path base = env.Work() / "ROMA/Air/2403/240317093005_A100_ _3";
        const fs::path spd = torvane::WithExtension(base, ".spd");
        QCOMPARE(Q(ReadAll(spd)), QString("AB12345678\r\nCD12345678\r\nEF12345678\r\n"));

        // Reopened through "Apri spedizione": the same entries and counter.
        env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(spd)));
        bool archivedFlag = true, editEnabled = false;
        QStringList entries;
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            entries = Texts(dlg);
            counter = dlg.CounterLabel()->text();
            archivedFlag = dlg.IsArchived();
            editEnabled = dlg.SerialEdit()->isEnabled();
            return Close(env.desktop, dlg);
        });
        QTest::mouseClick(launcher->OpenButton(), Qt::LeftButton);
        QCOMPARE(env.desktop.filePicks.back().filter, QString("spedizione (*.spd)"));
        QCOMPARE(entries, (QStringList{"AB12345678", "CD12345678", "EF12345678"}));
        QCOMPARE(counter, QString("3/3"));
        QVERIFY(!archivedFlag);
        QVERIFY(editEnabled);
        QCOMPARE(env.desktop.MessageTexts(), QStringList());

        // After a restart, another new shipment refuses a serial of the first and
        // names its file.
        launcher.reset();
        env.Restart();
        env.clock += 60;
        launcher = std::make_unique<CTorvaneDlg>(*env.context);
        launcher->BuildIndex();
        QCOMPARE(env.index->Count(), size_t(3));
        QStringList second;
        env.desktop.modalHandlers.push_back(
            [](QDialog& d) { return DescribeShipment(d, "MILANO", "B200", 5); });
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            Activate(dlg);
            Scan(dlg, "CD12345678");
            Scan(dlg, "GH12345678");
            second = Texts(dlg);
            return Close(env.desktop, dlg);
        });
        QTest::mouseClick(launcher->NewShipmentButton(), Qt::LeftButton);
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList{"Numero di serie CD12345678\n\ntrovato in\n" +
                             Q(torvane::PathToUtf8(spd))});
        QCOMPARE(env.desktop.messages.back().kind, MessageKind::Warning);
        QCOMPARE(second, QStringList{"GH12345678"});

        // Archived, then opened with "Apri spedizione archiviata": read-only and
        // the file untouched.
        env.desktop.Clear();
        QVERIFY(torvane::ArchiveShipment(base));
        const fs::path spx = torvane::WithExtension(base, ".spx");
        const auto before = fs::last_write_time(spx);
        env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(spx)));
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            entries = Texts(dlg);
            archivedFlag = dlg.IsArchived();
            editEnabled = dlg.SerialEdit()->isEnabled();
            return Close(env.desktop, dlg);
        });
        QTest::mouseClick(launcher->OpenArchivedButton(), Qt::LeftButton);
        QCOMPARE(env.desktop.filePicks.back().filter, QString("spedizione archiviata (*.spx)"));
        QCOMPARE(entries, (QStringList{"AB12345678", "CD12345678", "EF12345678"}));
        QVERIFY(archivedFlag);
        QVERIFY(!editEnabled);
        QVERIFY(!fs::exists(spd));
        QCOMPARE(fs::last_write_time(spx), before);
        QCOMPARE(Q(ReadAll(spx)), QString("AB12345678\r\nCD12345678\r\nEF12345678\r\n"));
    }

    void newShipmentRefusalsComeInOrder() {
        struct Case {
            QString destination, method, total, message;
        };
        const Case cases[] = {
            {"", "", "0", "Destinazione non valida"},
            {"ROMA", "", "0", "Metodo non valido"},
            {"ROMA", "Air", "0", "Numero articoli non valido"},
            {"../..", "Air", "4", "Destinazione non valida"},
        };
        for (const Case& c : cases) {
            Env env;
            CTorvaneDlg launcher(*env.context);
            env.desktop.modalHandlers.push_back([&](QDialog& d) {
                d.findChild<QComboBox*>("destination")->setEditText(c.destination);
                d.findChild<QComboBox*>("method")->setEditText(c.method);
                d.findChild<QLineEdit*>("total")->setText(c.total);
                QTest::mouseClick(d.findChild<QPushButton*>("confirm"), Qt::LeftButton);
                return d.result();
            });
            env.desktop.Clear();
            QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
            // The dialog's own check of a 0 total comes first; the launcher's last.
            QCOMPARE(env.desktop.MessageTexts().last(), c.message);
            QVERIFY(env.desktop.modalHandlers.empty());  // no shipment window opened
            QVERIFY(fs::is_empty(env.Work()));
        }
    }

    void aNegativeTotalOpensTheShipment() {
        Env env;
        CTorvaneDlg launcher(*env.context);
        QString counter;
        env.desktop.modalHandlers.push_back(
            [](QDialog& d) { return DescribeShipment(d, "ROMA", "A100", -3); });
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            counter = dynamic_cast<CSpedizioneDlg&>(d).CounterLabel()->text();
            return Close(env.desktop, dynamic_cast<CSpedizioneDlg&>(d));
        });
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        QCOMPARE(counter, QString("0/-3"));
        QVERIFY(fs::exists(env.Work() / "ROMA/Air/2403/240317093005_A100_ _-3.spd"));
    }

    // A shipment file that is there but cannot be read is not opened (its first
    // save would write an empty list over it).
    void unreadableShipmentIsNotOpened() {
        Env env;
        CTorvaneDlg launcher(*env.context);
        const std::string content = "AB12345678\r\n";
        const fs::path file =
            env.dir.Write(fs::path("work/ROMA/Air/2403/240317093005_A100_ _5.spd"), content);
        env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
        bool shown = false;
        env.desktop.modalHandlers.push_back([&](QDialog&) {
            shown = true;
            return int(QDialog::Rejected);
        });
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
        QCOMPARE(env.desktop.MessageTexts(), QStringList({"Errore apertura file"}));
        QCOMPARE(ReadAll(file), content);
    }

    // "Apri spedizione" of a file far too large to be a shipment (a sparse file of
    // many gigabytes) says so instead of opening it, without reading it.
    void tooLargeShipmentIsRefusedWhenOpened() {
        Env env;
        CTorvaneDlg launcher(*env.context);
        const fs::path file =
            env.dir.Write(fs::path("work/ROMA/Air/2403/240317093005_A100_ _5.spd"), "");
        fs::resize_file(file, std::uintmax_t{5} << 30);
        env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
        bool shown = false;
        env.desktop.modalHandlers.push_back([&](QDialog&) {
            shown = true;
            return int(QDialog::Rejected);
        });
        QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
        QVERIFY(!shown);
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList({"Spedizione troppo grande per essere aperta: " +
                              Q(torvane::PathToUtf8(file))}));
        QCOMPARE(fs::file_size(file), std::uintmax_t{5} << 30);
    }

    void openingAFileChecksItsNameAndCodes() {
        struct Case {
            const char* relative;
            QString message;
        };
        const Case cases[] = {
            {"ROMA/Air/2403/abc.spd", ""},  // filled in below: the name error box
            {"ROMA/Air/2403/240317093005_A100.spd", ""},
            {"ROMA/Air/2403/.._A100_B200_5.spd", ""},    // a year-month folder ".."
            {"ROMA/Air/2403/.240_A100_B200_5.spd", ""},  // ".240": hidden from the registry
            {".ROMA/Air/2403/240317093005_A100_B200_5.spd", "Destinazione non valida"},
            {"ROMA/.Air/2403/240317093005_A100_B200_5.spd", "Metodo non valido"},
            {"ROMA/Air:1/2403/240317093005_A100_B200_5.spd", "Metodo non valido"},
            {"ROMA/Air/2403/240317093005_Z999_B200_5.spd", "Codice prodotto 1 non valido"},
            {"ROMA/Air/2403/240317093005_A100_B200.spd", "Codice prodotto 2 non valido"},
            {"ROMA/Air/2403/240317093005_A100_Z999_5.spd", "Codice prodotto 2 non valido"},
        };
        for (const Case& c : cases) {
            Env env;
            CTorvaneDlg launcher(*env.context);
            const fs::path file = env.dir.Write(fs::path("elsewhere") / c.relative, "");
            env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
            QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
            QCOMPARE(env.desktop.messages.size(), size_t(1));
            if (c.message.isEmpty()) {
                QVERIFY2(env.desktop.messages[0].text.startsWith(
                             "Il nome del file non e' quello di una spedizione"),
                         qPrintable(env.desktop.messages[0].text));
            } else {
                QCOMPARE(env.desktop.messages[0].text, c.message);
            }
        }
    }

    // The shipment window gets the identity and the archived flag: from the chosen
    // file's folders and name, the descriptions looked up in the product archive.
    void anOpenedFileHandsOverItsIdentity() {
        struct Case {
            const char* name;
            bool archived;
            std::string code2, description2;
        };
        const Case cases[] = {
            {"240317093005_A100_B200_50.spd", false, "B200", "Dado\n"},
            {"240317093005_A100_ _50.spd", false, "", ""},
            {"240317093005_A100_B200_050.spx", true, "B200", "Dado\n"},
        };
        for (const Case& c : cases) {
            Env env;
            CTorvaneDlg launcher(*env.context);
            const fs::path file = env.dir.Write(fs::path("work/ROMA/Air/2403") / c.name, "");
            env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(file)));
            torvane::ShipmentIdentity id;
            bool archived = !c.archived, secondShown = c.code2.empty();
            QString first, second;
            env.desktop.modalHandlers.push_back([&](QDialog& d) {
                auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
                id = dlg.Identity();
                archived = dlg.IsArchived();
                first = dlg.FirstRadio()->text();
                second = dlg.SecondRadio()->text();
                secondShown = dlg.SecondRadio()->isVisible();
                return Close(env.desktop, dlg);
            });
            QTest::mouseClick(c.archived ? launcher.OpenArchivedButton() : launcher.OpenButton(),
                              Qt::LeftButton);
            QVERIFY2(env.desktop.modalHandlers.empty(), c.name);
            QCOMPARE(env.desktop.MessageTexts(), QStringList());
            QCOMPARE(id.destination, std::string("ROMA"));
            QCOMPARE(id.method, std::string("Air"));
            QCOMPARE(id.timestamp, std::string("240317093005"));
            QCOMPARE(id.code1, std::string("A100"));
            QCOMPARE(id.description1, std::string("Bullone\n"));
            QCOMPARE(id.code2, c.code2);
            QCOMPARE(id.description2, c.description2);
            QCOMPARE(id.total, 50);
            QCOMPARE(archived, c.archived);
            // The captions show the descriptions on one line.
            QCOMPARE(first, QString("Bullone"));
            QCOMPARE(second, Q(c.description2).remove('\n'));
            QCOMPARE(secondShown, !c.code2.empty());
        }
    }

    // From the new-shipment dialog: the values as it left them, its descriptions
    // taken without a second lookup, the timestamp from its date and time.
    void aNewShipmentHandsOverTheDialogsValues() {
        Env env;
        CTorvaneDlg launcher(*env.context);
        env.desktop.modalHandlers.push_back([&env](QDialog& d) {
            Activate(d);
            d.findChild<QComboBox*>("destination")->setEditText("NAPOLI");
            d.findChild<QComboBox*>("method")->setEditText("Boat");
            for (const char* field : {"code1", "code2"}) {
                auto* edit = d.findChild<QLineEdit*>(field);
                edit->setFocus(Qt::MouseFocusReason);
                QTest::keyClicks(edit, field == std::string("code1") ? "A100" : "B200");
            }
            d.findChild<QComboBox*>("destination")->setFocus(Qt::MouseFocusReason);
            d.findChild<QLineEdit*>("total")->setText("7");
            // Gone after the dialog's lookups: the launcher must not look again.
            env.settings.texts.erase("Nome archivio prodotti");
            QTest::mouseClick(d.findChild<QPushButton*>("confirm"), Qt::LeftButton);
            return d.result();
        });
        torvane::ShipmentIdentity id;
        bool archived = true;
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            id = dlg.Identity();
            archived = dlg.IsArchived();
            return Close(env.desktop, dlg);
        });
        QTest::mouseClick(launcher.NewShipmentButton(), Qt::LeftButton);
        QVERIFY(env.desktop.modalHandlers.empty());
        QCOMPARE(env.desktop.MessageTexts(), QStringList());
        QCOMPARE(id.destination, std::string("NAPOLI"));
        QCOMPARE(id.method, std::string("Boat"));
        QCOMPARE(id.timestamp, torvane::FormatTimestamp(env.clock));
        QCOMPARE(id.code1, std::string("A100"));
        QCOMPARE(id.description1, std::string("Bullone\n"));
        QCOMPARE(id.code2, std::string("B200"));
        QCOMPARE(id.description2, std::string("Dado\n"));
        QCOMPARE(id.total, 7);
        QVERIFY(!archived);
    }

    void aFileFromOutsideTheTreeIsSavedUnderTheWorkFolder() {
        Env env;
        CTorvaneDlg launcher(*env.context);
        const fs::path outside =
            env.dir.Write("elsewhere/NAPOLI/Boat/2403/240317093005_A100_B200_050.spd",
                          "AB12345678\tCD12345678\r\n");
        env.desktop.pickedFiles.push_back(Q(torvane::PathToUtf8(outside)));
        QStringList entries;
        QString title;
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CSpedizioneDlg&>(d);
            entries = Texts(dlg);
            title = dlg.windowTitle();
            return Close(env.desktop, dlg);
        });
        QTest::mouseClick(launcher.OpenButton(), Qt::LeftButton);
        // The identity names a file under the work folder, which does not exist yet:
        // the window opens empty and the new file is written there.
        QCOMPARE(entries, QStringList());
        QCOMPARE(title, QString("240317093005 A100 B200"));
        QVERIFY(fs::exists(env.Work() / "NAPOLI/Boat/2403/240317093005_A100_B200_50.spd"));
        QCOMPARE(Q(ReadAll(outside)), QString("AB12345678\tCD12345678\r\n"));
    }

    void capacityMessageIsShownOncePerBuild() {
        Env env;
        std::string lines;
        for (int i = 0; i < 1200; ++i) lines += "S" + std::to_string(1000000000 + i) + "\r\n";
        env.dir.Write("work/ROMA/Air/2403/240317093005_A100_ _1200.spx", lines);
        CTorvaneDlg launcher(*env.context);
        launcher.BuildIndex();
        QCOMPARE(env.index->Count(), size_t(1000));
        QCOMPARE(env.desktop.messages.size(), size_t(1));
        QVERIFY(env.desktop.messages[0].text.startsWith("Superato numero massimo numeri di serie"));
        QVERIFY(env.desktop.messages[0].text.contains("200"));
    }

    // A folder and a file of the tree that cannot be opened (an I/O error: the
    // file layer's hook fails the calls, which permissions would not do for
    // root): said once, with the count and the first of them, after the build.
    // With one file per year-month folder, the fourth open is a year-month folder
    // and the sixth the file in the other one.
    void unreadablePartsOfTheTreeAreReportedOnce() {
        Env env;
        env.dir.Write("work/ROMA/Air/2403/240317093005_A100_ _1.spd", "AAAAA00001\r\n");
        env.dir.Write("work/ROMA/Air/2404/240417093005_A100_ _1.spd", "BBBBB00001\r\n");
        env.dir.Write("work/Magazzino.spd", "WHSE000001\r\n");
        int opens = 0;
        torvane::SetFileCallHook([&](torvane::FileCall call, bool) {
            return call == torvane::FileCall::Open && (++opens == 4 || opens == 6) ? EIO : 0;
        });
        CTorvaneDlg launcher(*env.context);
        launcher.BuildIndex();
        torvane::SetFileCallHook({});
        QCOMPARE(env.desktop.messages.size(), size_t(1));
        const QString text = env.desktop.messages[0].text;
        const QString prefix =
            "2 file o cartelle non letti, i loro numeri di serie non sono controllati: ";
        QVERIFY2(text == prefix + Q(torvane::PathToUtf8(env.Work() / "ROMA/Air/2403")) ||
                     text == prefix + Q(torvane::PathToUtf8(env.Work() / "ROMA/Air/2404")),
                 qPrintable(text));
        QCOMPARE(env.index->Count(), size_t(1));  // the warehouse was read

        // The next start reads everything and says nothing.
        env.desktop.messages.clear();
        env.Restart();
        CTorvaneDlg again(*env.context);
        again.BuildIndex();
        QCOMPARE(env.desktop.messages.size(), size_t(0));
        QCOMPARE(env.index->Count(), size_t(3));
    }

    // The settings dialog moves the work folder: the index is built again from the
    // new one, whose serials are then refused; keeping the same folder builds
    // nothing.
    void aNewWorkFolderIsIndexedAtOnce() {
        Env env;
        env.dir.Write("other/ROMA/Air/2403/240317093005_A100_ _1.spx", "OTHER00001\r\n");
        CTorvaneDlg launcher(*env.context);
        launcher.BuildIndex();
        QVERIFY(!env.index->Contains("OTHER00001"));
        for (const QString& picked :
             {QString(), Q(torvane::PathToUtf8(env.dir.Path() / "other"))}) {
            env.desktop.pickedFolders.push_back(picked);
            env.desktop.modalHandlers.push_back([](QDialog& dlg) {
                QTest::mouseClick(dlg.findChild<QPushButton*>("browseWorkFolder"), Qt::LeftButton);
                QTest::mouseClick(dlg.findChild<QPushButton*>("confirm"), Qt::LeftButton);
                return dlg.result();
            });
            QTest::mouseClick(launcher.SettingsButton(), Qt::LeftButton);
            QCOMPARE(env.index->Contains("OTHER00001"), !picked.isEmpty());
        }
        const torvane::CheckOutcome out = torvane::CheckSerial(
            *env.index, "OTHER00001", torvane::WorkFolder(env.dir.Path() / "other"));
        QCOMPARE(int(out.result), int(torvane::CheckResult::FoundInFile));
        QVERIFY(env.desktop.messages.empty());
    }

    // A work folder that is not there (a share not mounted), or is a file: said
    // once, with its path.
    void missingWorkFolderIsReportedOnce() {
        Env env;
        const std::string missing = torvane::PathToUtf8(env.dir.Path() / "nowhere");
        const std::string file = torvane::PathToUtf8(env.dir.Write("a file", "x"));
        for (const std::string& folder : {missing, file}) {
            env.settings.texts["Cartella lavoro"] = folder;
            env.desktop.messages.clear();
            env.Restart();
            CTorvaneDlg launcher(*env.context);
            launcher.BuildIndex();
            QCOMPARE(env.desktop.messages.size(), size_t(1));
            QCOMPARE(env.desktop.messages[0].text, Q("Cartella lavoro non trovata: " + folder));
        }
    }
};

QTEST_MAIN(LauncherTest)
#include "launcher_test.moc"
