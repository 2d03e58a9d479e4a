// Every file call of every writing command fails in turn. For each command of the
// shipment window (a scan and its save, the four list commands, the import from
// the warehouse with its rewrite, the archive of "Esporta a JDE") the k-th call to
// the file system is made to fail, for k = 1, 2, ... until the command completes
// without meeting the fault, with ENOSPC, EIO and EACCES, the fault happening
// once or persisting. After each run:
//   - the files hold exactly what they held before, or exactly what a run without
//     faults leaves; in the first case a warning was shown, in the second the
//     command did not end with one, but for the warning that the save is not
//     confirmed on disk, said exactly when a folder sync failed on its retry too;
//   - the shipment window shows what its ".spd" holds;
//   - no temporary file is left;
//   - after a failure, the same command with the fault gone succeeds.
// A last mode lets the fault persist through the calls that put things back too;
// then nothing may be lost (the serials a command deletes on purpose aside).

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
#include "common/file_io.h"
#include "file_fault_guard.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/move_record.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "warehouse/CMagazzino.h"

namespace fs = std::filesystem;
using torvane::FileCall;

namespace {

using Snapshot = std::map<std::string, std::string>;  // relative path -> bytes

const char kOwn[] = "A000000001\r\nA000000002\r\nA000000003\r\nA000000004\r\nA000000005\r\n";
const char kExistingName[] = "240101000000_A100_ _9.spd";
const char kExisting[] = "Z000000009\r\n";
const char kWarehouse[] = "W000000001\r\nW000000002\r\n";
const QString kUnconfirmed = "Salvataggio non confermato sul disco: controllare la cartella lavoro";

bool IsTemporary(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > 4 && name.front() == '.' && name.ends_with(".tmp");
}

Snapshot Take(const fs::path& root) {
    Snapshot files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            files[fs::relative(e.path(), root).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// Serials of every ".spd"/".spx" in a snapshot.
std::multiset<std::string> Serials(const Snapshot& s) {
    std::multiset<std::string> out;
    for (const auto& [path, bytes] : s) {
        if (!path.ends_with(".spd") && !path.ends_with(".spx"))
            continue;
        for (std::size_t at = 0; at + 10 <= bytes.size(); at = bytes.find('\n', at) + 1) {
            out.insert(bytes.substr(at, 10));
            if (bytes.find('\n', at) == std::string::npos)
                break;
        }
    }
    return out;
}

// The state is `expected`, but for backups: a ".bak" made by a failed save holds
// the ".spd" it was made from, which is what the rule asks of it.
bool Matches(const Snapshot& now, const Snapshot& expected, const Snapshot& before) {
    for (const auto& [path, bytes] : now) {
        if (IsTemporary(path))
            return false;
        auto it = expected.find(path);
        if (it != expected.end()) {
            if (it->second != bytes)
                return false;
            continue;
        }
        if (!path.ends_with(".bak"))
            return false;
        auto spd = before.find(path.substr(0, path.size() - 4) + ".spd");
        if (spd == before.end() || spd->second != bytes)
            return false;
    }
    for (const auto& [path, bytes] : expected) {
        if (!now.count(path) && !path.ends_with(".bak"))
            return false;
    }
    return true;
}

// The desk (work folder, reference files, settings, scripted desktop, index,
// clock) with this shipment's window open on it.
struct Fixture : TestDesk {
    torvane::ShipmentIdentity id = OneProduct(5);
    std::unique_ptr<CSpedizioneDlg> dlg;

    Fixture() {
        const fs::path base = torvane::BuildShipmentPath(work.Utf8(), id);
        work.Write(fs::relative(torvane::WithExtension(base, ".spd"), work.Path()), kOwn);
        work.Write(fs::path("MILANO/Truck/2401") / kExistingName, kExisting);
        work.Write("Magazzino.spd", kWarehouse);
        dlg = std::make_unique<CSpedizioneDlg>(context, id, false);
        dlg->show();
    }
    fs::path Existing() const { return work.Path() / "MILANO/Truck/2401" / kExistingName; }
    fs::path OwnSpd() const {
        return torvane::WithExtension(torvane::BuildShipmentPath(work.Utf8(), id), ".spd");
    }
    bool Warned() const {
        for (const auto& m : desktop.messages) {
            if (m.kind == MessageKind::Warning)
                return true;
        }
        return false;
    }
    // The command's last word was a warning, the one that a save is not confirmed
    // on disk left aside. (A warning on the way, such as an unreadable
    // destinations file, may precede a success.)
    bool EndedWithWarning() const {
        for (auto m = desktop.messages.rbegin(); m != desktop.messages.rend(); ++m) {
            if (m->text != kUnconfirmed)
                return m->kind == MessageKind::Warning;
        }
        return false;
    }
    int UnconfirmedWarnings() const {
        return int(desktop.MessageTexts().count(kUnconfirmed));
    }
    void Select(std::initializer_list<int> rows) {
        dlg->List()->clearSelection();
        ::Select(*dlg, rows);
    }
    void Command(const QString& text) { ::Command(*dlg, text); }
};

// Fills the new-shipment dialog (each code field left, so that it is looked up)
// and confirms it.
int DescribeNew(QDialog& d) {
    auto& dlg = dynamic_cast<CNuovaSpedizioneDLg&>(d);
    dlg.findChild<QComboBox*>("destination")->setEditText("MILANO");
    dlg.findChild<QComboBox*>("method")->setEditText("Boat");
    auto* code1 = dlg.findChild<QLineEdit*>("code1");
    code1->setText("A100");
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(code1, &in);
    QCoreApplication::sendEvent(code1, &out);
    dlg.findChild<QLineEdit*>("total")->setText("2");
    QTest::mouseClick(dlg.findChild<QPushButton*>("confirm"), Qt::LeftButton);
    return dlg.result();
}

// Selects the first warehouse row and presses "Importa"; a failed rewrite leaves
// the dialog open, and the operator cancels it.
int ImportFirstRow(QDialog& d) {
    auto* list = d.findChild<QListWidget*>("warehouseList");
    if (list->count() > 0)
        list->item(0)->setSelected(true);
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->text() == "Importa")
            QTest::mouseClick(b, Qt::LeftButton);
    }
    return d.result();
}

struct Operation {
    const char* name;
    std::function<void(Fixture&)> run;
    // Changes the files before the command (and before the snapshot of "before").
    std::function<void(Fixture&)> prepare = {};
};

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> ops = {
        {"scan", [](Fixture& f) { Scan(*f.dlg, "N000000001"); }},
        {"Elimina",
         [](Fixture& f) {
             f.Select({1, 3});
             f.Command("Elimina");
         }},
        {"Esporta a nuova",
         [](Fixture& f) {
             f.Select({1, 3});
             f.desktop.modalHandlers.push_back(DescribeNew);
             f.Command("Esporta a nuova ...");
         }},
        {"Esporta a esistente",
         [](Fixture& f) {
             f.Select({0});
             f.desktop.pickedFiles.push_back(QString::fromStdString(f.Existing().string()));
             f.Command("Esporta a esistente ...");
         }},
        // The same onto a shipment whose last line lost its line end: the line end
        // and the entries go in, or come out, together.
        {"Esporta a esistente, riga tronca",
         [](Fixture& f) {
             f.Select({0});
             f.desktop.pickedFiles.push_back(QString::fromStdString(f.Existing().string()));
             f.Command("Esporta a esistente ...");
         },
         [](Fixture& f) {
             f.work.Write(fs::relative(f.Existing(), f.work.Path()), "Z000000009\r\nZ0000");
         }},
        {"Esporta a magazzino",
         [](Fixture& f) {
             f.Select({2, 4});
             f.Command("Esporta a magazzino ...");
         }},
        {"Importa da magazzino",
         [](Fixture& f) {
             f.desktop.modalHandlers.push_back(ImportFirstRow);
             f.Command("Importa da magazzino ...");
         }},
        {"Esporta a JDE",
         [](Fixture& f) {
             f.desktop.answers = {true, true};
             QTest::mouseClick(f.dlg->ExportButton(), Qt::LeftButton);
         }},
    };
    return ops;
}

enum class Mode { Once, Persisting, PersistingThroughUndo };

const char* ModeName(Mode m) {
    switch (m) {
        case Mode::Once:
            return "once";
        case Mode::Persisting:
            return "persisting";
        case Mode::PersistingThroughUndo:
            return "persisting, undo too";
    }
    return "?";
}

struct Injector {
    int k = 0;
    int error = 0;
    Mode mode = Mode::Once;
    int calls = 0;
    bool fired = false;
    bool failedFolderSync = false;

    int operator()(FileCall call, bool undo) {
        ++calls;
        bool fail = false;
        switch (mode) {
            case Mode::Once:
                fail = calls == k;
                break;
            case Mode::Persisting:
                fail = calls >= k && !undo;
                break;
            case Mode::PersistingThroughUndo:
                fail = calls >= k;
                break;
        }
        fired = fired || fail;
        failedFolderSync = failedFolderSync || (fail && call == FileCall::SyncFolder);
        return fail ? error : 0;
    }
};

// Runs op under the injector; the hook is gone again when it returns. Then the
// next start finishes what the command left unfinished (a move whose record
// stayed), as the program's start-up does before it reads the folder.
void RunWithFault(Fixture& f, const Operation& op, Injector& injector) {
    {
        FileFaultGuard guard([&](FileCall call, bool undo) { return injector(call, undo); });
        op.run(f);
    }
    torvane::FinishMoves(torvane::WorkFolder(f.work.Path()), nullptr);
}

}  // namespace

class FileFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void everyCallFailsInTurn() {
        int points = 0, failures = 0, completed = 0, retries = 0, undoRuns = 0, unconfirmed = 0;
        int undoTemps = 0, undoDoubled = 0, undoListOnly = 0;
        for (const Operation& op : Operations()) {
            // What the command leaves when nothing fails.
            Snapshot before, after;
            int callsClean = 0;
            {
                Fixture f;
                if (op.prepare)
                    op.prepare(f);
                before = Take(f.work.Path());
                Injector none;
                RunWithFault(f, op, none);
                callsClean = none.calls;
                after = Take(f.work.Path());
                QVERIFY2(!f.Warned(), op.name);
                QVERIFY2(before != after, op.name);
            }
            QVERIFY2(callsClean > 0, op.name);
            for (Mode mode : {Mode::Once, Mode::Persisting, Mode::PersistingThroughUndo}) {
                for (int error : {ENOSPC, EIO, EACCES}) {
                    for (int k = 1;; ++k) {
                        const QByteArray where = QByteArray(op.name) + ", " + ModeName(mode) +
                                                 ", " + std::strerror(error) + ", call " +
                                                 QByteArray::number(k);
                        Fixture f;
                        if (op.prepare)
                            op.prepare(f);
                        Injector injector{k, error, mode};
                        RunWithFault(f, op, injector);
                        const Snapshot now = Take(f.work.Path());
                        if (!injector.fired) {
                            QVERIFY2(Matches(now, after, before), where);
                            break;
                        }
                        ++points;
                        if (mode == Mode::PersistingThroughUndo) {
                            // Whatever was left behind, no serial is gone: each is
                            // in a file still, or at least in the window's list.
                            ++undoRuns;
                            const std::multiset<std::string> inFiles = Serials(now);
                            std::multiset<std::string> kept = inFiles;
                            for (const QString& row : Rows(*f.dlg))
                                kept.insert(row.left(10).toStdString());
                            const std::multiset<std::string> old = Serials(before);
                            bool doubled = false, listOnly = false;
                            for (const std::string& s : old) {
                                doubled = doubled || inFiles.count(s) > old.count(s);
                                listOnly = listOnly || (inFiles.count(s) == 0 && kept.count(s) > 0);
                            }
                            undoDoubled += doubled;
                            undoListOnly += listOnly;
                            // After the next start no entry is in two files.
                            QVERIFY2(!doubled, where + " left an entry in two files");
                            for (const auto& [path, bytes] : now) undoTemps += IsTemporary(path);
                            // (Serials the command deletes on purpose excepted.)
                            const std::multiset<std::string> stay = Serials(after);
                            for (const std::string& s : Serials(before)) {
                                if (stay.count(s))
                                    QVERIFY2(kept.count(s) > 0, where + " lost " + s.c_str());
                            }
                            continue;
                        }
                        const bool asBefore = Matches(now, before, before);
                        const bool asAfter = Matches(now, after, before);
                        if (!asBefore && !asAfter) {
                            for (const auto& [path, bytes] : now) {
                                auto b = before.find(path);
                                auto a = after.find(path);
                                if ((b == before.end() || b->second != bytes) &&
                                    (a == after.end() || a->second != bytes))
                                    std::printf("differs: %s\n", path.c_str());
                            }
                            for (const auto& [path, bytes] : before)
                                if (!now.count(path))
                                    std::printf("missing: %s\n", path.c_str());
                            std::printf("said: %s\n",
                                        f.desktop.MessageTexts().join(" | ").toUtf8().data());
                        }
                        QVERIFY2(asBefore || asAfter, where);
                        const QByteArray said = f.desktop.MessageTexts().join(" | ").toUtf8();
                        QVERIFY2(asBefore ? f.Warned() : !f.EndedWithWarning(),
                                 where + ": " + said);
                        // A folder sync is tried twice: failing once is no news,
                        // failing for good is said once.
                        if (asAfter) {
                            const bool expected = mode == Mode::Persisting && injector.failedFolderSync;
                            QVERIFY2(f.UnconfirmedWarnings() == (expected ? 1 : 0),
                                     where + ": " + said);
                            unconfirmed += expected;
                        }
                        if (op.name != std::string("Esporta a JDE") || asBefore) {
                            QCOMPARE(Rows(*f.dlg).join('\n').toStdString(), [&] {
                                QStringList rows;
                                for (const auto& e : torvane::LoadEntries(f.OwnSpd()))
                                    rows << QString::fromStdString(e);
                                return rows.join('\n').toStdString();
                            }());
                        }
                        if (asAfter) {
                            ++completed;
                            continue;
                        }
                        ++failures;
                        // The fault has gone: the same command succeeds.
                        f.desktop.Clear();
                        Injector none;
                        RunWithFault(f, op, none);
                        QVERIFY2(!f.Warned(), where + " (retry)");
                        QVERIFY2(Matches(Take(f.work.Path()), after, before), where + " (retry)");
                        ++retries;
                    }
                }
            }
            std::printf("file faults: %-34s %2d calls when nothing fails\n", op.name, callsClean);
        }
        std::printf(
            "file faults: %d fault points (%d failed and were retried, %d completed anyway, "
            "%d of them not confirmed on disk and said so)\n"
            "file faults: %d more with the fault persisting through the undo: nothing lost; "
            "%d left entries in two files, %d left entries only in the window's list, "
            "%d temporary files left\n",
            points - undoRuns, failures, completed, unconfirmed, undoRuns, undoDoubled, undoListOnly,
            undoTemps);
        QCOMPARE(retries, failures);
    }

    // A shipment or warehouse file that is there but cannot be read is never
    // taken for an empty one: no window rewrites it.
    void unreadableFilesAreNeverRewritten() {
        for (int error : {EIO, EACCES}) {
            Fixture f;
            f.dlg.reset();
            const Snapshot before = Take(f.work.Path());
            std::optional<FileFaultGuard> readsFail(std::in_place,
                                                    FileFaultGuard::Failing(FileCall::Read, error));
            CSpedizioneDlg shipment(f.context, f.id, false);
            QVERIFY(!shipment.Loaded());
            bool received = false;
            CMagazzino warehouse(f.context, [&](const torvane::Entries& taken,
                                                const torvane::Entries&) {
                received = true;
                return torvane::TransferOutcome::Refusal(taken, "");
            });
            readsFail.reset();
            QPushButton* import = nullptr;
            for (QPushButton* b : warehouse.findChildren<QPushButton*>()) {
                if (b->text() == "Importa")
                    import = b;
            }
            QTest::mouseClick(import, Qt::LeftButton);
            QCOMPARE(f.desktop.MessageTexts(), QStringList({"Errore apertura file"}));
            QVERIFY(warehouse.TakenEntries().empty());
            QVERIFY(!received);
            QVERIFY(Take(f.work.Path()) == before);
        }
    }
};

QTEST_MAIN(FileFaultsTest)
#include "file_faults_qtest.moc"
