/*
 * Exercises the settings dialog from end to end: a test seeds a fake settings store, calls
 * EditSettings, and then checks what the store holds. EditSettings runs the dialog modally, so
 * each test first queues a handler in desktop.modalHandlers. The handler works the live dialog
 * through its object names and returns the dialog's result code. Picked paths and message texts
 * also go through the desk, where they are queued beforehand or recorded for checking. A handler
 * that neither confirms nor cancels would leave the dialog unfinished, so even the refusal cases
 * end with a click.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "TestDesk.h"
#include "settings/CImpostazioniDlg.h"
#include "settings/settings_store.h"

namespace setting = torvane::setting;

namespace {

// Compared in full, so it has to match the dialog's message letter for letter, mixed wording
// included.
const char kNotInteger[] = "Immettere un valore integer.";

// A picked path is shown and stored in the system's spelling.
#ifdef _WIN32
const char kWorkShown[] = "\\srv\\spedizioni";
// Each doubled backslash is one character: the picked "/dati/prodotti.csv" is expected as
// \dati\prodotti.csv, with its separators turned and no drive added.
const char kArchiveShown[] = "\\dati\\prodotti.csv";
const char kNewWorkShown[] = "\\srv\\nuova";
#else
// Here the system's spelling equals what the tests feed in, so these values show that a picked
// path passes through unchanged.
const char kWorkShown[] = "/srv/spedizioni";
const char kArchiveShown[] = "/dati/prodotti.csv";
const char kNewWorkShown[] = "/srv/nuova";
#endif

// A string_view does not convert to std::string implicitly, so the map literals need this for
// their keys.
std::string Name(std::string_view name) {
    return std::string(name);
}

// Finds a control by type and object name, which makes both part of what the dialog must keep.
// qFatal ends the program on a miss, so callers use the result without a null check.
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

// Focus checks need this first: QApplication::focusWidget() is null while no window of the program
// is active. A failing QVERIFY leaves just this helper, and the calling handler goes on.
void Activate(QDialog& dlg) {
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

// Reads the result right after the click. A confirm that the dialog refuses leaves the result
// short of Accepted, which is how columnsMustBeWholeNumbers tells a refusal; for browse buttons
// the value is ignored.
int Click(QDialog& dlg, const char* button) {
    QTest::mouseClick(Child<QPushButton>(dlg, button), Qt::LeftButton);
    return dlg.result();
}

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for its namesake. Every test builds a fresh TestDesk, so no stored value leaks from one to
// the next.
class SettingsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void firstRunShowsAndStoresTheDefaults() {
        TestDesk desk{TestDesk::FirstRun{}};
        desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
            Activate(dlg);
            // QCOMPARE and QVERIFY expand to a bare return, which does not fit a handler that
            // returns int. Wrapped in this void lambda, a failed check skips the rest of the
            // block, and the click below still ends the modal run.
            [&] {
                QCOMPARE(dlg.windowTitle(), QString("Torvane 1.02"));
                QCOMPARE(Text(dlg, "workFolder"), QString());  // not set: to be chosen
                QCOMPARE(Text(dlg, "productArchive"), QString());
                QCOMPARE(Text(dlg, "destinationsFile"), QString());
                QCOMPARE(Text(dlg, "separator"), QString(";"));
                QCOMPARE(Text(dlg, "codeColumn"), QString("1"));
                QCOMPARE(Text(dlg, "descriptionColumn"), QString("2"));
                QVERIFY(Child<QCheckBox>(dlg, "header")->isChecked());
                QVERIFY(Child<QLineEdit>(dlg, "workFolder")->isReadOnly());
                // The focus starts on the confirm button, not on the first field.
                QCOMPARE(QApplication::focusWidget(),
                         static_cast<QWidget*>(Child<QPushButton>(dlg, "confirm")));
            }();
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(desk.context, nullptr));
        // Whole maps are compared, so an unexpected extra key fails as well as a missing one.
        // Paths left unset are stored as empty strings, not skipped.
        const std::map<std::string, std::string> texts = {{Name(setting::kWorkFolder), ""},
                                                          {Name(setting::kProductArchive), ""},
                                                          {Name(setting::kDestinationsFile), ""},
                                                          {Name(setting::kSeparator), ";"}};
        const std::map<std::string, int> ints = {{Name(setting::kHeader), 1},
                                                 {Name(setting::kCodeColumn), 1},
                                                 {Name(setting::kDescriptionColumn), 2}};
        QVERIFY(desk.settings.texts == texts);
        QVERIFY(desk.settings.ints == ints);
        // The handler is gone from the queue once it has been used, which proves that the dialog
        // was really run.
        QVERIFY(desk.desktop.modalHandlers.empty());
    }

    void storedValuesAreShownAndStoredBackUnchanged() {
        TestDesk desk{TestDesk::FirstRun{}};
        desk.settings.texts = {{Name(setting::kWorkFolder), "/srv/spedizioni"},
                               {Name(setting::kProductArchive), "/dati/prodotti.csv"},
                               {Name(setting::kDestinationsFile), "/dati/destinazioni.csv"},
                               {Name(setting::kSeparator), ",;"}};
        // Chosen to differ from the defaults: an unticked header, and a negative column to show
        // that the sign survives the trip through text.
        desk.settings.ints = {{Name(setting::kHeader), 0},
                              {Name(setting::kCodeColumn), 3},
                              {Name(setting::kDescriptionColumn), -4}};
        // Copies, because confirming writes into the same maps they are compared with.
        const auto texts = desk.settings.texts;
        const auto ints = desk.settings.ints;
        QStringList shown;
        // Starts at the opposite of the expected value, so the check below fails if the handler
        // never runs.
        bool ticked = true;
        desk.desktop.modalHandlers.push_back([&](QDialog& dlg) {
            for (const char* field : {"workFolder", "productArchive", "destinationsFile",
                                      "separator", "codeColumn", "descriptionColumn"})
                shown << Text(dlg, field);
            ticked = Child<QCheckBox>(dlg, "header")->isChecked();
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(desk.context, nullptr));
        QCOMPARE(shown, QStringList({"/srv/spedizioni", "/dati/prodotti.csv",
                                     "/dati/destinazioni.csv", ",;", "3", "-4"}));
        QVERIFY(!ticked);
        QVERIFY(desk.settings.texts == texts);
        QVERIFY(desk.settings.ints == ints);
        // Four texts and three integers: confirming writes each key once, even when its value has
        // not changed.
        QCOMPARE(desk.settings.writes, 7);
    }

    void headerOtherThanOneShowsUntickedAndStoresZero() {
        TestDesk desk{TestDesk::FirstRun{}};
        desk.settings.SeedInt(setting::kHeader, 5);
        desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
            // QVERIFY cannot return from a lambda that yields int, so a ticked box is reported as
            // -1 in place of Accepted.
            if (Child<QCheckBox>(dlg, "header")->isChecked())
                return -1;
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(desk.context, nullptr));
        QCOMPARE(desk.settings.Int(setting::kHeader), 0);

        // A click on the caption ticks the box, as on the box itself.
        desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
            // Builds on the first run, which stored 0: the box opens unticked, so one click on the
            // caption must give 1.
            QTest::mouseClick(dlg.findChild<QLabel*>("headerCaption"), Qt::LeftButton);
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(desk.context, nullptr));
        QCOMPARE(desk.settings.Int(setting::kHeader), 1);
    }

    void columnsMustBeWholeNumbers_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("refused");  // the field that gets the focus back
        QTest::addColumn<int>("storedCode");
        // The row gives the typed texts, the refused field (empty when both are accepted) and the
        // stored code. Blanks and tabs around a number are dropped, so " 3 " stores 3. In refused
        // rows the last value is a filler that is not compared.
        QTest::newRow("spaces around") << " 3 "
                                       << "\t4"
                                       << "" << 3;
        // The check is on the form of the number, not its range: -1 and 0 are both accepted.
        QTest::newRow("negative") << "-1"
                                  << "0"
                                  << "" << -1;
        QTest::newRow("letters") << "abc"
                                 << "2"
                                 << "codeColumn" << 0;
        QTest::newRow("empty") << ""
                               << "2"
                               << "codeColumn" << 0;
        // The whole text must be a number; the leading 3 does not rescue it.
        QTest::newRow("trailing letters") << "3abc"
                                          << "2"
                                          << "codeColumn" << 0;
        // The first column is good here, so the focus has to land on the second.
        QTest::newRow("description") << "1"
                                     << "x"
                                     << "descriptionColumn" << 0;
    }
    void columnsMustBeWholeNumbers() {
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(QString, refused);
        QFETCH(int, storedCode);
        TestDesk desk{TestDesk::FirstRun{}};
        bool stayedOpen = false;
        desk.desktop.modalHandlers.push_back([&](QDialog& dlg) {
            Activate(dlg);
            Child<QLineEdit>(dlg, "codeColumn")->setText(code);
            Child<QLineEdit>(dlg, "descriptionColumn")->setText(description);
            const int result = Click(dlg, "confirm");
            if (!refused.isEmpty()) {
                // Taken before the cancel click below, since closing the dialog would change both
                // its visibility and the focus.
                stayedOpen = dlg.isVisible() && result != QDialog::Accepted &&
                             QApplication::focusWidget() ==
                                 Child<QLineEdit>(dlg, refused.toLatin1().constData());
                return Click(dlg, "cancel");
            }
            return result;
        });
        const bool stored = EditSettings(desk.context, nullptr);
        if (refused.isEmpty()) {
            QVERIFY(stored);
            QVERIFY(desk.desktop.messages.empty());
            QCOMPARE(desk.settings.Int(setting::kCodeColumn), storedCode);
        } else {
            QVERIFY(!stored);
            QVERIFY(stayedOpen);
            QCOMPARE(desk.desktop.MessageTexts(), QStringList{kNotInteger});
            // Nothing at all is written on a refusal, not even a valid code column when the
            // description is the bad one: both are checked before the first write.
            QCOMPARE(desk.settings.writes, 0);
        }
    }

    void picksPathsAndStoresThemOnConfirm() {
        TestDesk desk{TestDesk::FirstRun{}};
        desk.settings.SeedText(setting::kProductArchive, "/dati/vecchio.csv");
        // Stands in for the operator's choices. The entries are used up in the order of the browse
        // clicks, so the clicks below must keep to it.
        desk.desktop.pickedFolders = {"/srv/spedizioni"};
        desk.desktop.pickedFiles = {"/dati/prodotti.csv", ""};  // the second is cancelled
        desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
            Click(dlg, "browseWorkFolder");
            Click(dlg, "browseProductArchive");
            Click(dlg, "browseDestinationsFile");
            Child<QLineEdit>(dlg, "separator")->setText(";,");
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(desk.context, nullptr));
        QCOMPARE(desk.desktop.folderStarts, QStringList{QString()});
        QCOMPARE(desk.desktop.filePicks.size(), size_t(2));
        QCOMPARE(desk.desktop.filePicks[0].title, QString("Scegli un file"));
        QCOMPARE(desk.desktop.filePicks[0].filter, QString("File *.csv (*.csv)"));
        QCOMPARE(desk.desktop.filePicks[0].suffix, QString("csv"));
        // The picker starts from the stored path exactly as stored, without the respelling that a
        // picked path gets.
        QCOMPARE(desk.desktop.filePicks[0].initial, QString("/dati/vecchio.csv"));
        QCOMPARE(desk.desktop.filePicks[1].initial, QString());
        QCOMPARE(desk.settings.Text(setting::kWorkFolder), std::string(kWorkShown));
        QCOMPARE(desk.settings.Text(setting::kProductArchive), std::string(kArchiveShown));
        // A cancelled pick leaves the field as it was, which is empty here.
        QCOMPARE(desk.settings.Text(setting::kDestinationsFile), std::string());
        QCOMPARE(desk.settings.Text(setting::kSeparator), std::string(";,"));
    }

    void cancelStoresNothing() {
        TestDesk desk{TestDesk::FirstRun{}};
        desk.settings.SeedText(setting::kWorkFolder, "/srv/vecchia");
        desk.desktop.pickedFolders = {"/srv/nuova"};
        QString shown;
        desk.desktop.modalHandlers.push_back([&shown](QDialog& dlg) {
            Click(dlg, "browseWorkFolder");
            shown = Text(dlg, "workFolder");
            Child<QLineEdit>(dlg, "separator")->clear();
            return Click(dlg, "cancel");
        });
        QVERIFY(!EditSettings(desk.context, nullptr));
        // Proves that the pick did reach the field; without it, zero writes could just mean that
        // nothing had been changed.
        QCOMPARE(shown, QString(kNewWorkShown));
        QCOMPARE(desk.settings.writes, 0);
        QCOMPARE(desk.settings.Text(setting::kWorkFolder), std::string("/srv/vecchia"));
    }

    // Unlike an empty column number, an empty separator is no error: it is stored, and it replaces
    // the default ";".
    void emptySeparatorIsStoredAsIs() {
        TestDesk desk{TestDesk::FirstRun{}};
        desk.desktop.modalHandlers.push_back([](QDialog& dlg) {
            Child<QLineEdit>(dlg, "separator")->clear();
            return Click(dlg, "confirm");
        });
        QVERIFY(EditSettings(desk.context, nullptr));
        QCOMPARE(desk.settings.Text(setting::kSeparator), std::string());
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
