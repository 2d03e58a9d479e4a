// The real desktop services: what the operator sees in each message box and
// picker. Every window is modal; the test acts on it from the event loop it runs.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "desktop/QtDesktopServices.h"
#include "common/file_io.h"
#include "temp_folder.h"

namespace {

// Runs `act` on the modal window that the next call opens, once it is shown.
// `seen` tells whether there was one.
void OnModal(bool& seen, std::function<void(QWidget*)> act) {
    seen = false;
    QTimer::singleShot(0, qApp, [&seen, act] {
        QWidget* w = QApplication::activeModalWidget();
        seen = w != nullptr;
        if (w)
            act(w);
    });
}

QString Q(const std::filesystem::path& p) {
    return QString::fromStdString(torvane::PathToUtf8(p));
}

}  // namespace

class QtDesktopServicesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setApplicationName("Torvane"); }

    // A message has the application name as caption, the text as given and an OK
    // button only; a refusal is a warning, a report is information.
    void messagesHaveTheCaptionAndOkOnly_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("icon");
        QTest::newRow("refusal") << int(MessageKind::Warning) << int(QMessageBox::Warning);
        QTest::newRow("report") << int(MessageKind::Information) << int(QMessageBox::Information);
    }
    void messagesHaveTheCaptionAndOkOnly() {
        QFETCH(int, kind);
        QFETCH(int, icon);
        QtDesktopServices desktop;
        bool seen = false;
        QString title, text;
        int shownIcon = -1;
        QMessageBox::StandardButtons buttons;
        OnModal(seen, [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return w->close();
            title = box->windowTitle();
            text = box->text();
            shownIcon = int(box->icon());
            buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        desktop.ShowMessage(nullptr, "Numero di serie gia' presente il lista", MessageKind(kind));
        QVERIFY(seen);
        QCOMPARE(title, QString("Torvane"));
        QCOMPARE(text, QString("Numero di serie gia' presente il lista"));
        QCOMPARE(shownIcon, icon);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // A question has Yes and No; No is the default, so a stray Enter answers No.
    void questionsHaveYesAndNo_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Yes clicked") << "yes" << true;
        QTest::newRow("No clicked") << "no" << false;
        QTest::newRow("Enter") << "enter" << false;
        QTest::newRow("Escape") << "escape" << false;
    }
    void questionsHaveYesAndNo() {
        QFETCH(QString, action);
        QFETCH(bool, answer);
        QtDesktopServices desktop;
        bool seen = false;
        QString title, text;
        QMessageBox::StandardButtons buttons;
        OnModal(seen, [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return w->close();
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            if (action == "yes")
                box->button(QMessageBox::Yes)->click();
            else if (action == "no")
                box->button(QMessageBox::No)->click();
            else
                QTest::keyClick(box, action == "enter" ? Qt::Key_Return : Qt::Key_Escape);
            return true;
        });
        QCOMPARE(desktop.AskYesNo(nullptr, "Conferma uscita ?"), answer);
        QVERIFY(seen);
        QCOMPARE(title, QString("Torvane"));
        QCOMPARE(text, QString("Conferma uscita ?"));
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    }

    // The file picker takes only an existing file, shows the filter it is given
    // and leaves a shortcut unresolved; the initial path selects its file. The
    // dialog is answered in Qt's spelling ("/"); the picker gives the system's.
    void filePickerTakesAnExistingFile() {
        TempFolder dir;
        const auto chosen = dir.Write("ROMA/Air/2403/240317093005_A100_ _3.spd", "");
        const auto other = dir.Write("prodotti.csv", "");
        QtDesktopServices desktop;
        bool seen = false;
        QString title, suffix, directory;
        QStringList filters, initiallySelected;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        bool unresolved = false;
        OnModal(seen, [&](QWidget* w) {
            auto* dlg = qobject_cast<QFileDialog*>(w);
            if (!dlg)
                return w->close();
            title = dlg->windowTitle();
            filters = dlg->nameFilters();
            suffix = dlg->defaultSuffix();
            mode = dlg->fileMode();
            unresolved = dlg->testOption(QFileDialog::DontResolveSymlinks);
            directory = QDir::toNativeSeparators(dlg->directory().absolutePath());
            for (const QString& file : dlg->selectedFiles())
                initiallySelected << QDir::toNativeSeparators(file);
            dlg->selectFile(QDir::fromNativeSeparators(Q(chosen)));
            static_cast<QDialog*>(dlg)->accept();  // as the "Apri" button does
            return true;
        });
        const QString picked = desktop.PickExistingFile(nullptr, "Apri spedizione",
                                                        "spedizione (*.spd)", "spd", Q(other));
        QVERIFY(seen);
        QCOMPARE(picked, Q(chosen));
        QCOMPARE(title, QString("Apri spedizione"));
        QCOMPARE(filters, QStringList{"spedizione (*.spd)"});
        QCOMPARE(suffix, QString("spd"));
        QCOMPARE(mode, QFileDialog::ExistingFile);
        QVERIFY(unresolved);
        QCOMPARE(directory, Q(dir.Path()));
        QCOMPARE(initiallySelected, QStringList{Q(other)});

        // Cancelled: nothing.
        OnModal(seen, [](QWidget* w) { return w->close(); });
        QCOMPARE(desktop.PickExistingFile(nullptr, "Apri spedizione", "spedizione (*.spd)", "spd",
                                          QString()),
                 QString());
        QVERIFY(seen);
    }

    void folderPickerTakesAFolder() {
        TempFolder dir;
        const auto work = dir.Path() / "spedizioni";
        std::filesystem::create_directory(work);
        QtDesktopServices desktop;
        bool seen = false;
        QString start;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        OnModal(seen, [&](QWidget* w) {
            auto* dlg = qobject_cast<QFileDialog*>(w);
            if (!dlg)
                return w->close();
            start = QDir::toNativeSeparators(dlg->directory().absolutePath());
            mode = dlg->fileMode();
            dlg->selectFile(QDir::fromNativeSeparators(Q(work)));
            static_cast<QDialog*>(dlg)->accept();  // as the "Apri" button does
            return true;
        });
        QCOMPARE(desktop.PickFolder(nullptr, Q(dir.Path())), Q(work));
        QVERIFY(seen);
        QCOMPARE(start, Q(dir.Path()));
        QCOMPARE(mode, QFileDialog::Directory);

        OnModal(seen, [](QWidget* w) { return w->close(); });
        QCOMPARE(desktop.PickFolder(nullptr, Q(dir.Path())), QString());
        QVERIFY(seen);
    }
};

QTEST_MAIN(QtDesktopServicesTest)
#include "qt_desktop_services_test.moc"
