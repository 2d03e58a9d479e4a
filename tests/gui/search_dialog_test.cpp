// "Cerca numero di serie": the window driven by keys as a scanner drives it, and
// its rows opened from the launcher in the shipment window, archived ones
// read-only, a warehouse row in the warehouse list. After each of those windows
// the scanner's keys reach the search edit again.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "ScriptedDesktopServices.h"
#include "app/CTorvaneDlg.h"
#include "common/file_io.h"
#include "desktop/AppContext.h"
#include "desktop/QtDesktopServices.h"
#include "desktop/QtText.h"
#include "memory_settings_store.h"
#include "serials/CCercaSerialeDlg.h"
#include "serials/serial_index.h"
#include "shipment/CSpedizioneDlg.h"
#include "temp_folder.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;

namespace {

// A desk with an open shipment (Roma), an archived one (Milano) and the
// warehouse, each holding a serial that begins "AB12".
template <class Desktop>
struct EnvWith {
    TempFolder dir;
    MemorySettingsStore settings;
    Desktop desktop;
    torvane::SerialIndex index{1000};
    AppContext context{settings, desktop, index, [] { return std::time_t{1710667805}; }};
    fs::path roma, milano;

    EnvWith() {
        settings.texts[std::string(torvane::setting::kWorkFolder)] = torvane::PathToUtf8(dir.Path() / "work");
        settings.texts["Nome archivio prodotti"] = torvane::PathToUtf8(
            dir.Write("prodotti.csv", "Codice;Descrizione\r\nA100;Bullone\r\nB200;Dado\r\n"));
        settings.texts["File destinazioni"] =
            torvane::PathToUtf8(dir.Write("destinazioni.csv", "ROMA\r\nMILANO\r\n"));
        roma = dir.Write("work/ROMA/Air/2403/240317093005_A100_ _3.spd",
                         "AB12000001\r\nAB12000002\r\nCC00000001\r\n");
        milano = dir.Write("work/MILANO/Truck/2401/240102080000_A100_B200_2.spx",
                           "AB12000003\tDD00000001\r\n");
        dir.Write("work/Magazzino.spd", "CC00000009\r\nAB12000004\r\n");
        torvane::BuildSerialIndex(index, torvane::WorkFolder(dir.Path() / "work"));
    }
};
using Env = EnvWith<ScriptedDesktopServices>;

struct Opened {
    QString file;
    bool archived = false;
};

void Show(QDialog& dlg) {
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

QString Cell(const QTableWidget* table, int row, int column) {
    return table->item(row, column)->text();
}

template <class W>
W* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible())
            return found;
    return nullptr;
}

// The window a scanner's keys reach: the one that has the keyboard.
bool HasKeyboard(QWidget* window) {
    return window && QGuiApplication::focusWindow() == window->windowHandle();
}

// Keys as the platform delivers them: to the window that has the keyboard, never
// to a chosen widget. Sent from the event loop, since a key may open a modal
// window that runs its own.
void Send(const QString& text) {
    QTimer::singleShot(0, [text] {
        for (QChar c : text) {
            QWindow* window = QGuiApplication::focusWindow();
            if (!window)
                return;
            if (c == '\r')
                QTest::keyClick(window, Qt::Key_Return);
            else
                QTest::keyClick(window, c.toLatin1());
        }
    });
}
void Send(Qt::Key key) {
    QTimer::singleShot(0, [key] {
        if (QWindow* window = QGuiApplication::focusWindow())
            QTest::keyClick(window, key);
    });
}

// Steps run one after the other, each once its condition holds, while the
// launcher's modal windows run their own loops. A step that never comes closes
// the windows and is named.
class Script : public QObject {
public:
    struct Step {
        const char* name;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::deque<Step> steps;
    QString stuck;

    void Run(const std::function<void()>& start) {
        QTimer poll;
        poll.setInterval(1);
        QElapsedTimer waiting;
        waiting.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (steps.empty())
                return;
            if (steps.front().ready()) {
                Step step = std::move(steps.front());
                steps.pop_front();
                step.act();
                waiting.restart();
            } else if (waiting.elapsed() > 30000) {
                stuck = steps.front().name;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible())
                        stuck += QString(" [%1%2]").arg(w->metaObject()->className(),
                                                       HasKeyboard(w) ? " has the keyboard" : "");
                steps.clear();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                        d->done(QDialog::Rejected);
            }
        });
        poll.start();
        start();
        QTRY_VERIFY_WITH_TIMEOUT(steps.empty(), 60000);
    }
};

}  // namespace

class SearchDialogTest : public QObject {
    Q_OBJECT
private slots:
    void enterSearchesAndTheNextScanReplacesTheText() {
        Env env;
        std::vector<Opened> opened;
        CCercaSerialeDlg dlg(env.context, [&](const QString& f, bool a) {
            opened.push_back({f, a});
        });
        Show(dlg);
        QCOMPARE(dlg.windowTitle(), QString("Cerca numero di serie"));
        QLineEdit* edit = dlg.Edit();
        QVERIFY(edit->hasFocus());

        QTest::keyClicks(edit, "ab12");
        QCOMPARE(edit->text(), QString("AB12"));  // upper-cased as typed
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.CountLabel()->text(), QString("4 righe in 3 spedizioni"));
        QTableWidget* table = dlg.Table();
        QCOMPARE(table->rowCount(), 4);
        // Newest first, the warehouse last.
        QCOMPARE(Cell(table, 0, 0), QString("17/03/2024 09:30"));
        QCOMPARE(Cell(table, 0, 1), QString("ROMA"));
        QCOMPARE(Cell(table, 0, 2), QString("Air"));
        QCOMPARE(Cell(table, 0, 3), QString("A100"));
        QCOMPARE(Cell(table, 0, 4), QString("aperta"));
        QCOMPARE(Cell(table, 0, 5), QString("AB12000001"));
        QCOMPARE(Cell(table, 0, 6), Q(torvane::PathToUtf8(env.roma)));
        QCOMPARE(Cell(table, 2, 3), QString("A100, B200"));
        QCOMPARE(Cell(table, 2, 4), QString("archiviata"));
        QCOMPARE(Cell(table, 2, 5), QString("AB12000003\tDD00000001"));
        QCOMPARE(Cell(table, 3, 4), QString("magazzino"));

        // The edit keeps the focus with its text selected: the next scan replaces it.
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->selectedText(), QString("AB12"));
        QTest::keyClicks(edit, "dd00000001xyz");
        QCOMPARE(edit->text(), QString("DD00000001"));  // ten characters at most
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(dlg.CountLabel()->text(), QString("1 riga in 1 spedizione"));
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(!dlg.Outcome().walked);  // an indexed serial: from its file
        QCOMPARE(edit->selectedText(), QString("DD00000001"));

        // Too short, and nothing found: said in the window, no box to stop the scans.
        QTest::keyClicks(edit, "ab1");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.CountLabel()->text(),
                 QString("Scrivere almeno 4 caratteri del numero di serie"));
        QCOMPARE(table->rowCount(), 0);
        QTest::keyClicks(edit, "zz99");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.CountLabel()->text(), QString("Nessuna spedizione contiene ZZ99"));
        QVERIFY(env.desktop.messages.empty());
        QVERIFY(opened.empty());  // Enter in the edit never opens a row
        QVERIFY(dlg.isVisible());
    }

    void enterOrADoubleClickOnARowOpensItsShipment() {
        Env env;
        std::vector<Opened> opened;
        CCercaSerialeDlg dlg(env.context, [&](const QString& f, bool a) {
            opened.push_back({f, a});
        });
        Show(dlg);
        QTest::keyClicks(dlg.Edit(), "AB12");
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        QTableWidget* table = dlg.Table();

        // Down leaves the edit for the rows; Enter opens the current one.
        QTest::keyClick(dlg.Edit(), Qt::Key_Down);
        QVERIFY(table->hasFocus());
        QCOMPARE(table->currentRow(), 0);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Return);
        // The warehouse row opens the warehouse list, only to look at, on its row.
        QStringList warehouseSelected;
        bool importShown = true;
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& w = dynamic_cast<CMagazzino&>(d);
            for (QListWidgetItem* item : w.List()->selectedItems()) warehouseSelected << item->text();
            importShown = !w.ImportButton()->isHidden();
            return int(QDialog::Rejected);
        });
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Enter);
        QCOMPARE(warehouseSelected, QStringList{"AB12000004"});
        QVERIFY(!importShown);
        QVERIFY(env.desktop.modalHandlers.empty());
        // A double click on the open shipment.
        const QRect first = table->visualRect(table->model()->index(0, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, first.center());

        QCOMPARE(int(opened.size()), 2);
        QVERIFY(env.desktop.messages.empty());
        QCOMPARE(opened[0].file, Q(torvane::PathToUtf8(env.milano)));
        QVERIFY(opened[0].archived);
        QCOMPARE(opened[1].file, Q(torvane::PathToUtf8(env.roma)));
        QVERIFY(!opened[1].archived);
        QVERIFY(dlg.isVisible());  // Enter on a row closes nothing

        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
    }

    // A row that cannot open says why, instead of doing nothing: a file whose
    // name is not a shipment's, a warehouse row taken since the search.
    void aRowThatCannotOpenSaysWhy() {
        Env env;
        const fs::path odd = env.dir.Write("work/ROMA/Air/2403/copia.spd", "EE00000001\r\n");
        env.index.Clear();  // there when the program started
        torvane::BuildSerialIndex(env.index, torvane::WorkFolder(env.dir.Path() / "work"));
        std::vector<Opened> opened;
        CCercaSerialeDlg dlg(env.context, [&](const QString& f, bool a) {
            opened.push_back({f, a});
        });
        Show(dlg);
        QTest::keyClicks(dlg.Edit(), "EE00000001");
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        QCOMPARE(dlg.Table()->rowCount(), 1);
        dlg.OpenRow(0);
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList{Q(torvane::text::NotAShipmentName("copia.spd"))});
        QVERIFY(opened.empty());

        env.desktop.Clear();
        QTest::keyClicks(dlg.Edit(), "AB12000004");
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        QCOMPARE(dlg.Table()->rowCount(), 1);
        env.dir.Write("work/Magazzino.spd", "CC00000009\r\n");  // imported elsewhere since
        bool listShown = false;
        env.desktop.modalHandlers.push_back([&](QDialog&) {
            listShown = true;
            return int(QDialog::Rejected);
        });
        dlg.OpenRow(0);
        QCOMPARE(env.desktop.MessageTexts(),
                 QStringList{"Elemento non piu' presente in magazzino: AB12000004"});
        QVERIFY(listShown);  // shown as it is now
    }

    // The File column: a path too long for it loses its beginning, not the
    // file's name. Drawn by the column's own delegate and compared with the same
    // text drawn elided on the left and in the middle.
    void theFileColumnKeepsTheFileName() {
        Env env;
        CCercaSerialeDlg dlg(env.context, nullptr);
        Show(dlg);
        QTest::keyClicks(dlg.Edit(), "AB12000001");
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        QTableWidget* table = dlg.Table();
        QCOMPARE(table->rowCount(), 1);
        const QModelIndex cell = table->model()->index(0, 6);
        QCOMPARE(cell.data().toString(), Q(torvane::PathToUtf8(env.roma)));
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), Q(torvane::PathToUtf8(env.roma)));

        QStyleOptionViewItem option;
        option.initFrom(table->viewport());
        option.rect = QRect(0, 0, table->fontMetrics().horizontalAdvance("240317093005_A100_ _3.spd") + 40,
                            table->fontMetrics().height() + 4);
        option.font = table->font();
        option.textElideMode = table->textElideMode();
        auto draw = [&](QAbstractItemDelegate* delegate, std::optional<Qt::TextElideMode> mode) {
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionViewItem o = option;
            if (mode)
                o.textElideMode = *mode;
            delegate->paint(&painter, o, cell);
            return image;
        };
        QStyledItemDelegate plain;
        // Qt's offscreen platform under wine finds no font and draws no text.
        if (draw(&plain, Qt::ElideLeft) == draw(&plain, Qt::ElideRight))
            QSKIP("no font to draw the text with: every elision looks alike");
        const QImage column = draw(table->itemDelegateForIndex(cell), std::nullopt);
        QCOMPARE(column, draw(&plain, Qt::ElideLeft));
        QVERIFY(column != draw(&plain, Qt::ElideMiddle));
        QVERIFY(column != draw(&plain, Qt::ElideRight));
    }

    // The real windows, from the launcher, with the keys a scanner sends: after a
    // row's shipment window or the warehouse list closes, the next scan goes to
    // the search edit (its text selected, so replaced) and searches; it never
    // opens the row again. A new search clears the rows of the one before as it
    // starts.
    void afterARowsWindowTheNextScanSearches() {
        QApplication::setApplicationName("Torvane");
        EnvWith<QtDesktopServices> env;
        CTorvaneDlg launcher(env.context);
        launcher.show();
        QVERIFY(QTest::qWaitForWindowActive(&launcher));

        int shipmentsOpened = 0;
        QStringList openedEntries;
        std::vector<bool> clearedWhileSearching;
        struct HandedBack {
            bool editHasFocus = false;
            QString selected;
        };
        std::vector<HandedBack> handedBack;
        QStringList warehouseSelected;
        bool importShown = true;
        auto search = [] { return Shown<CCercaSerialeDlg>(); };
        auto idleOn = [&](const char* text, int rows) {
            return [=] {
                CCercaSerialeDlg* s = search();
                return s && HasKeyboard(s) && !s->Searching() && s->Outcome().text == text &&
                       s->Table()->rowCount() == rows;
            };
        };
        auto back = [&] {
            CCercaSerialeDlg* s = search();
            return s && !Shown<CSpedizioneDlg>() && !Shown<CMagazzino>() && !Shown<QMessageBox>() &&
                   HasKeyboard(s);
        };
        auto noteHandedBack = [&] {
            CCercaSerialeDlg* s = search();
            handedBack.push_back({QApplication::focusWidget() == s->Edit(), s->Edit()->selectedText()});
        };

        Script script;
        script.steps = {
            {"search window", [&] { return search() && HasKeyboard(search()); },
             [&] {
                 QObject::connect(search()->Table()->model(), &QAbstractItemModel::rowsRemoved,
                                  search(), [&] {
                                      clearedWhileSearching.push_back(search()->Searching());
                                  });
                 Send("AB12000003\r");  // Milano, archived
             }},
            {"archived row found", idleOn("AB12000003", 1),
             [&] {
                 Send(Qt::Key_Down);
                 Send("\r");
             }},
            {"shipment window", [&] { return HasKeyboard(Shown<CSpedizioneDlg>()); },
             [&] {
                 ++shipmentsOpened;
                 for (const auto& e : Shown<CSpedizioneDlg>()->Entries()) openedEntries << Q(e);
                 // Closed from its title bar: Escape does not close it.
                 QTimer::singleShot(0, Shown<CSpedizioneDlg>(), &QWidget::close);
             }},
            {"Conferma uscita", [&] { return HasKeyboard(Shown<QMessageBox>()); },
             [&] { Shown<QMessageBox>()->button(QMessageBox::Yes)->click(); }},
            {"back from the shipment window", back,
             [&] {
                 noteHandedBack();
                 Send("AB12000004\r");  // the warehouse
             }},
            {"warehouse row found", idleOn("AB12000004", 1),
             [&] {
                 Send(Qt::Key_Down);
                 Send("\r");
             }},
            {"warehouse list", [&] { return HasKeyboard(Shown<CMagazzino>()); },
             [&] {
                 for (QListWidgetItem* item : Shown<CMagazzino>()->List()->selectedItems())
                     warehouseSelected << item->text();
                 importShown = !Shown<CMagazzino>()->ImportButton()->isHidden();
                 Send(Qt::Key_Escape);
             }},
            {"back from the warehouse list", back,
             [&] {
                 noteHandedBack();
                 Send("AB12\r");
             }},
            {"four rows found", idleOn("AB12", 4), [&] { Send(Qt::Key_Escape); }},
            {"search window closed", [&] { return !search(); }, [] {}},
        };
        script.Run([&] { QTimer::singleShot(0, launcher.SearchButton(), &QPushButton::click); });
        QCOMPARE(script.stuck, QString());

        QCOMPARE(shipmentsOpened, 1);  // the scan after it searched, it did not open it again
        QCOMPARE(openedEntries, QStringList{"AB12000003\tDD00000001"});
        QCOMPARE(warehouseSelected, QStringList{"AB12000004"});
        QVERIFY(!importShown);
        QCOMPARE(int(handedBack.size()), 2);
        for (const HandedBack& h : handedBack) {
            QVERIFY(h.editHasFocus);
            QVERIFY(!h.selected.isEmpty());
        }
        QCOMPARE(handedBack[0].selected, QString("AB12000003"));
        QCOMPARE(handedBack[1].selected, QString("AB12000004"));
        // Each new search over rows cleared them before its answer came.
        QCOMPARE(clearedWhileSearching, (std::vector<bool>{true, true}));
    }

    // From the launcher: the fifth button, the rows opened as "Apri spedizione"
    // opens a file, archived ones read-only.
    void theLauncherOpensARowInTheShipmentWindowInItsMode() {
        Env env;
        CTorvaneDlg launcher(env.context);
        QCOMPARE(launcher.SearchButton()->text(), QString("Cerca numero di serie"));
        QCOMPARE(launcher.OpenArchivedButton()->nextInFocusChain(),
                 static_cast<QWidget*>(launcher.SearchButton()));

        struct Seen {
            bool archived = false;
            bool editWritable = true;
            QStringList entries;
        };
        std::vector<Seen> seen;
        auto shipment = [&](QDialog& d) {
            auto& s = dynamic_cast<CSpedizioneDlg&>(d);
            Seen v;
            v.archived = s.IsArchived();
            v.editWritable = !s.SerialEdit()->isReadOnly();
            for (const auto& e : s.Entries()) v.entries << Q(e);
            seen.push_back(v);
            env.desktop.answers.push_back(true);  // "Conferma uscita ?"
            s.close();
            return s.result();
        };
        env.desktop.modalHandlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<CCercaSerialeDlg&>(d);
            QTest::keyClicks(dlg.Edit(), "AB12000003");  // Milano, archived
            QTest::keyClick(dlg.Edit(), Qt::Key_Return);
            QTest::keyClick(dlg.Table(), Qt::Key_Return);
            QTest::keyClicks(dlg.Edit(), "ab12000002");  // Roma, open
            QTest::keyClick(dlg.Edit(), Qt::Key_Return);
            QTest::keyClick(dlg.Table(), Qt::Key_Return);
            return int(QDialog::Rejected);
        });
        env.desktop.modalHandlers.push_back(shipment);
        env.desktop.modalHandlers.push_back(shipment);
        const auto archivedTime = fs::last_write_time(env.milano);
        QTest::mouseClick(launcher.SearchButton(), Qt::LeftButton);

        QCOMPARE(int(seen.size()), 2);
        QVERIFY(seen[0].archived);
        QVERIFY(!seen[0].editWritable);
        QCOMPARE(seen[0].entries, QStringList{"AB12000003\tDD00000001"});
        QVERIFY(!seen[1].archived);
        QCOMPARE(seen[1].entries, (QStringList{"AB12000001", "AB12000002", "CC00000001"}));
        QVERIFY(env.desktop.messages.empty());
        QVERIFY(env.desktop.modalHandlers.empty());
        QCOMPARE(fs::last_write_time(env.milano), archivedTime);  // read-only: never written
    }
};

QTEST_MAIN(SearchDialogTest)
#include "search_dialog_test.moc"
