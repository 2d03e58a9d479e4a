#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ScriptedDesktopServices.h"
#include "desktop/AppContext.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "settings/CImpostazioniDlg.h"

namespace {

const char kNotInteger[] = "Immettere un valore integer.";

struct Env {
    MemorySettingsStore settings;
    ScriptedDesktopServices desktop;
    torvane::SerialIndex index{100};
    AppContext context{settings, desktop, index};
};

template <typename T>
T* Child(QWidget& dlg, const char* name) {
    T* w = dlg.findChild<T*>(name);
    if (!w)
        qFatal("no control %s", name);
    return w;
}

QString Text(QWidget& dlg, const char* name) {
    return Child<QLineEdit>(dlg, name)->text();
}

void Activate(QDialog& dlg) {
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

int Click(QDialog& dlg, const char* button) {
    QTest::mouseClick(Child<QPushButton>(dlg, button), Qt::LeftButton);
    return dlg.result();
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void firstRunShowsAndStoresTheDefaults() {
        Env env;
        env.desktop.modalHandlers.push_back([](QDialog& dlg) {
            Activate(dlg);
            [&] {
                QCOMPARE(dlg.windowTitle(), QString("Torvane 1.02"));
                QCOMPARE(Text(dlg, "workFolder"), QString("."));
                QCOMPARE(Text(dlg, "productArchive"), QString());
                QCOMPARE(Text(dlg, "destinationsFile"), QString());
                QCOMPARE(Text(dlg, "separator"), QString(";"));
                QCOMPARE(Text(dlg, "codeColumn"), QString("1"));
                QCOMPARE(Text(dlg, "descriptionColumn"), QString("2"));
                QVERIFY(Child<QCheckBox>(dlg, "header")->isChecked());
                QVERIFY(Child<QLineEdit>(dlg, "workFolder")->isReadOnly());
                QCOMPARE(QApplication::focusWidget(),
                         static_cast<QWidget*>(Child<QPushButton>(dlg, "confirm")));
            }();
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(env.context, nullptr));
        const std::map<std::string, std::string> texts = {{"Cartella lavoro", "."},
                                                          {"Nome archivio prodotti", ""},
                                                          {"File destinazioni", ""},
                                                          {"Separatore", ";"}};
        const std::map<std::string, int> ints = {
            {"Intestazione", 1}, {"Colonna codice", 1}, {"Colonna descrizione", 2}};
        QVERIFY(env.settings.texts == texts);
        QVERIFY(env.settings.ints == ints);
        QVERIFY(env.desktop.modalHandlers.empty());
    }

    void storedValuesAreShownAndStoredBackUnchanged() {
        Env env;
        env.settings.texts = {{"Cartella lavoro", "/srv/spedizioni"},
                              {"Nome archivio prodotti", "/dati/prodotti.csv"},
                              {"File destinazioni", "/dati/destinazioni.csv"},
                              {"Separatore", ",;"}};
        env.settings.ints = {
            {"Intestazione", 0}, {"Colonna codice", 3}, {"Colonna descrizione", -4}};
        const auto texts = env.settings.texts;
        const auto ints = env.settings.ints;
        QStringList shown;
        bool ticked = true;
        env.desktop.modalHandlers.push_back([&](QDialog& dlg) {
            for (const char* field : {"workFolder", "productArchive", "destinationsFile",
                                      "separator", "codeColumn", "descriptionColumn"})
                shown << Text(dlg, field);
            ticked = Child<QCheckBox>(dlg, "header")->isChecked();
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(env.context, nullptr));
        QCOMPARE(shown, QStringList({"/srv/spedizioni", "/dati/prodotti.csv",
                                     "/dati/destinazioni.csv", ",;", "3", "-4"}));
        QVERIFY(!ticked);
        QVERIFY(env.settings.texts == texts);
        QVERIFY(env.settings.ints == ints);
        QCOMPARE(env.settings.writes, 7);
    }

    void headerOtherThanOneShowsUntickedAndStoresZero() {
        Env env;
        env.settings.ints["Intestazione"] = 5;
        env.desktop.modalHandlers.push_back([](QDialog& dlg) {
            if (Child<QCheckBox>(dlg, "header")->isChecked())
                return -1;
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(env.context, nullptr));
        QCOMPARE(env.settings.ints["Intestazione"], 0);

        // A click on the caption ticks the box, as on the box itself.
        env.desktop.modalHandlers.push_back([](QDialog& dlg) {
            QTest::mouseClick(dlg.findChild<QLabel*>("headerCaption"), Qt::LeftButton);
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(env.context, nullptr));
        QCOMPARE(env.settings.ints["Intestazione"], 1);
    }

    void columnsMustBeWholeNumbers_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("refused");  // the field that gets the focus back
        QTest::addColumn<int>("storedCode");
        QTest::newRow("spaces around") << " 3 "
                                       << "\t4"
                                       << "" << 3;
        QTest::newRow("negative") << "-1"
                                  << "0"
                                  << "" << -1;
        QTest::newRow("letters") << "abc"
                                 << "2"
                                 << "codeColumn" << 0;
        QTest::newRow("empty") << ""
                               << "2"
                               << "codeColumn" << 0;
        QTest::newRow("trailing letters") << "3abc"
                                          << "2"
                                          << "codeColumn" << 0;
        QTest::newRow("description") << "1"
                                     << "x"
                                     << "descriptionColumn" << 0;
    }
    void columnsMustBeWholeNumbers() {
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(QString, refused);
        QFETCH(int, storedCode);
        Env env;
        bool stayedOpen = false;
        env.desktop.modalHandlers.push_back([&](QDialog& dlg) {
            Activate(dlg);
            Child<QLineEdit>(dlg, "codeColumn")->setText(code);
            Child<QLineEdit>(dlg, "descriptionColumn")->setText(description);
            const int result = Click(dlg, "confirm");
            if (!refused.isEmpty()) {
                stayedOpen = dlg.isVisible() && result != QDialog::Accepted &&
                             QApplication::focusWidget() ==
                                 Child<QLineEdit>(dlg, refused.toLatin1().constData());
                return Click(dlg, "cancel");
            }
            return result;
        });
        const bool stored = EditSettings(env.context, nullptr);
        if (refused.isEmpty()) {
            QVERIFY(stored);
            QVERIFY(env.desktop.messages.empty());
            QCOMPARE(env.settings.ints["Colonna codice"], storedCode);
        } else {
            QVERIFY(!stored);
            QVERIFY(stayedOpen);
            QCOMPARE(env.desktop.MessageTexts(), QStringList{kNotInteger});
            QCOMPARE(env.settings.writes, 0);
        }
    }

    void picksPathsAndStoresThemOnConfirm() {
        Env env;
        env.settings.texts["Nome archivio prodotti"] = "/dati/vecchio.csv";
        env.desktop.pickedFolders = {"/srv/spedizioni"};
        env.desktop.pickedFiles = {"/dati/prodotti.csv", ""};  // the second is cancelled
        env.desktop.modalHandlers.push_back([](QDialog& dlg) {
            Click(dlg, "browseWorkFolder");
            Click(dlg, "browseProductArchive");
            Click(dlg, "browseDestinationsFile");
            Child<QLineEdit>(dlg, "separator")->setText(";,");
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(env.context, nullptr));
        QCOMPARE(env.desktop.folderStarts, QStringList{"."});
        QCOMPARE(env.desktop.filePicks.size(), size_t(2));
        QCOMPARE(env.desktop.filePicks[0].title, QString("Scegli un file"));
        QCOMPARE(env.desktop.filePicks[0].filter, QString("File *.csv (*.csv)"));
        QCOMPARE(env.desktop.filePicks[0].suffix, QString("csv"));
        QCOMPARE(env.desktop.filePicks[0].initial, QString("/dati/vecchio.csv"));
        QCOMPARE(env.desktop.filePicks[1].initial, QString());
        QCOMPARE(env.settings.texts["Cartella lavoro"], std::string("/srv/spedizioni"));
        QCOMPARE(env.settings.texts["Nome archivio prodotti"], std::string("/dati/prodotti.csv"));
        QCOMPARE(env.settings.texts["File destinazioni"], std::string());
        QCOMPARE(env.settings.texts["Separatore"], std::string(";,"));
    }

    void cancelStoresNothing() {
        Env env;
        env.settings.texts["Cartella lavoro"] = "/srv/vecchia";
        env.desktop.pickedFolders = {"/srv/nuova"};
        QString shown;
        env.desktop.modalHandlers.push_back([&shown](QDialog& dlg) {
            Click(dlg, "browseWorkFolder");
            shown = Text(dlg, "workFolder");
            Child<QLineEdit>(dlg, "separator")->clear();
            return Click(dlg, "cancel");
        });
        QVERIFY(!EditSettings(env.context, nullptr));
        QCOMPARE(shown, QString("/srv/nuova"));
        QCOMPARE(env.settings.writes, 0);
        QCOMPARE(env.settings.texts["Cartella lavoro"], std::string("/srv/vecchia"));
    }

    void emptySeparatorIsStoredAsIs() {
        Env env;
        env.desktop.modalHandlers.push_back([](QDialog& dlg) {
            Child<QLineEdit>(dlg, "separator")->clear();
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(env.context, nullptr));
        QCOMPARE(env.settings.texts.at("Separatore"), std::string());
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
