// Scans typed while a message box of the shipment window is open, with the real
// Qt message boxes and questions driven by key events: they are held, counted
// under the box's text, never press a button, and are submitted in order once the
// box has closed.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "ShipmentWindowDriver.h"
#include "TestDesk.h"
#include "app/ItalianTranslations.h"
#include "common/texts.h"
#include "desktop/QtDesktopServices.h"
#include "desktop/QtText.h"
#include "shipment/jde_export.h"

namespace {

const QString kInList = Q(torvane::text::kSerialInList);
const QString kInvalid = Q(torvane::text::kInvalidSerial);
const QString kCloseWithHeld = Q(torvane::text::kCloseWithHeldScansQuestion);

// A desk with the real desktop services.
struct RealDesk {
    TempFolder work;
    MemorySettingsStore settings;
    QtDesktopServices desktop;
    torvane::SerialIndex index{1000};
    AppContext context{settings, desktop, index};

    RealDesk() { settings.texts[std::string(torvane::setting::kWorkFolder)] = torvane::PathToUtf8(work.Path()); }
    std::filesystem::path File(const torvane::ShipmentIdentity& id,
                               std::string_view ext = torvane::kOpenExtension) {
        return torvane::WithExtension(
            torvane::BuildShipmentPath(settings.texts[std::string(torvane::setting::kWorkFolder)], id), ext);
    }
    // The entries on disk, as text.
    QStringList OnDisk(const torvane::ShipmentIdentity& id) {
        QStringList rows;
        for (const std::string& e : torvane::ReadEntriesBounded(File(id)).entries)
            rows << Q(e);
        return rows;
    }
};

// What a box showed when the test acted on it.
struct Seen {
    QString text;
    QString note;      // the informative text
    bool noteVisible;  // shown under the text
};

// Acts on every message box as it is shown, one act per box in turn, from the
// box's own event loop (posted, then run on the box if it is still up).
// A box beyond the acts given is recorded and closed.
class Boxes : public QObject {
public:
    using Act = std::function<void(QMessageBox&)>;
    explicit Boxes(std::vector<Act> acts) : acts_(std::move(acts)) {
        qApp->installEventFilter(this);
    }
    ~Boxes() override { qApp->removeEventFilter(this); }

    QStringList texts;  // every box shown, in order
    int unexpected = 0;
    bool goneBeforeActing = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !qobject_cast<QMessageBox*>(watched))
            return false;
        texts << static_cast<QMessageBox*>(watched)->text();
        const std::size_t n = static_cast<std::size_t>(texts.size() - 1);
        QPointer<QMessageBox> shown(static_cast<QMessageBox*>(watched));
        QTimer::singleShot(0, this, [this, n, shown] {
            QMessageBox* box = shown.data();
            if (!box || !box->isVisible()) {
                goneBeforeActing = true;
                return;
            }
            if (n < acts_.size()) {
                acts_[n](*box);
            } else {
                ++unexpected;
                box->done(0);
            }
        });
        return false;
    }

private:
    std::vector<Act> acts_;
};

// Keys as the scanner sends them, to the widget that has the box's focus.
void Type(QMessageBox& box, const QString& characters) {
    QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
    QTest::keyClicks(target, characters);
}
void Press(QMessageBox& box, Qt::Key key) {
    QTest::keyClick(box.focusWidget() ? box.focusWidget() : &box, key);
}
void TypeScan(QMessageBox& box, const QString& serial) {
    Type(box, serial);
    Press(box, Qt::Key_Return);
}

Seen Look(QMessageBox& box) {
    bool visible = false;
    for (QLabel* label : box.findChildren<QLabel*>())
        if (!box.informativeText().isEmpty() && label->text() == box.informativeText())
            visible = label->isVisible();
    return {box.text(), box.informativeText(), visible};
}

void Click(QMessageBox& box, QMessageBox::StandardButton which) {
    box.button(which)->click();
}

// Runs what the closed boxes left posted: the submission of the held scans.
void RunPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace

class HeldScansTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QApplication::setApplicationName("Torvane");
        // Qt's Italian buttons: "&Si'" and "&No", whose mnemonics a serial can hold.
        QVERIFY(InstallItalianTranslations(*QCoreApplication::instance()) >= 1);
    }

    // A scan typed into an open refusal box is held and counted under the text;
    // it reaches the list only after OK, and is accepted then.
    void scanIntoARefusalIsHeldThenSubmitted() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        std::optional<Seen> seen;
        bool openAfterScan = false;
        QStringList rowsWhileOpen;
        Boxes boxes({[&](QMessageBox& box) {
            TypeScan(box, "FGHIJ67890");
            openAfterScan = box.isVisible();
            seen = Look(box);
            rowsWhileOpen = Rows(dlg);
            Click(box, QMessageBox::Ok);
        }});
        Scan(dlg, "ABCDE12345");  // a duplicate: refused with a box
        QVERIFY(!boxes.goneBeforeActing);
        QVERIFY(seen.has_value());
        QVERIFY(openAfterScan);
        QCOMPARE(seen->text, kInList);
        QCOMPARE(seen->note, QString("1 lettura in attesa"));
        QVERIFY(seen->noteVisible);
        QCOMPARE(rowsWhileOpen, QStringList{"ABCDE12345"});

        RunPosted();
        QCOMPARE(boxes.texts, QStringList{kInList});
        QCOMPARE(boxes.unexpected, 0);
        QCOMPARE(Rows(dlg), (QStringList{"ABCDE12345", "FGHIJ67890"}));
        QCOMPARE(desk.OnDisk(OneProduct()), (QStringList{"ABCDE12345", "FGHIJ67890"}));
        QCOMPARE(dlg.HeldScanCount(), 0);
        QVERIFY(dlg.SerialEdit()->text().isEmpty());
    }

    // Two scans held, the second a duplicate: the first is accepted, the second
    // gets exactly one further box of its own.
    void twoHeldOneDuplicateGiveOneFurtherBox() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        std::vector<Seen> seen;
        Boxes boxes({[&](QMessageBox& box) {
                         TypeScan(box, "FGHIJ67890");
                         TypeScan(box, "ABCDE12345");
                         seen.push_back(Look(box));
                         Click(box, QMessageBox::Ok);
                     },
                     [&](QMessageBox& box) {
                         seen.push_back(Look(box));
                         Press(box, Qt::Key_Return);
                     }});
        Scan(dlg, "ABCDE12345");
        RunPosted();
        QCOMPARE(boxes.texts, (QStringList{kInList, kInList}));
        QCOMPARE(boxes.unexpected, 0);
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[0].note, QString("2 letture in attesa"));
        QCOMPARE(seen[1].note, QString());  // nothing left waiting behind it
        QCOMPARE(Rows(dlg), (QStringList{"ABCDE12345", "FGHIJ67890"}));
        QCOMPARE(desk.OnDisk(OneProduct()), (QStringList{"ABCDE12345", "FGHIJ67890"}));
    }

    // Scans held by the box of a held scan's refusal wait behind the ones already
    // held: the order of the scanning is the order of the list.
    void nestedBoxesKeepTheOrder() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        QString nestedNote;
        Boxes boxes({[&](QMessageBox& box) {
                         TypeScan(box, "AB");  // not a serial: refused when submitted
                         TypeScan(box, "KLMNO11111");
                         Click(box, QMessageBox::Ok);
                     },
                     [&](QMessageBox& box) {
                         TypeScan(box, "PQRST22222");
                         nestedNote = box.informativeText();
                         Click(box, QMessageBox::Ok);
                     }});
        Scan(dlg, "ABCDE12345");
        RunPosted();
        QCOMPARE(boxes.texts, (QStringList{kInList, kInvalid + ": AB"}));
        QCOMPARE(boxes.unexpected, 0);
        QCOMPARE(nestedNote, QString("2 letture in attesa"));
        QCOMPARE(Rows(dlg), (QStringList{"ABCDE12345", "KLMNO11111", "PQRST22222"}));
    }

    // A serial holding "S" and "N" (the mnemonics of "Si'" and "No") typed into
    // "Conferma uscita ?" answers nothing; the window stays open and the scan is
    // submitted once the operator has answered No.
    void aScanAnswersNoQuestion() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        std::optional<Seen> seen;
        bool stillAsking = false;
        Boxes boxes({[&](QMessageBox& box) {
            TypeScan(box, "sn12345678");
            TypeScan(box, "NS12345678");
            stillAsking = box.isVisible();
            seen = Look(box);
            Click(box, QMessageBox::No);
        }});
        dlg.close();
        QVERIFY(!boxes.goneBeforeActing);
        QVERIFY(stillAsking);
        QCOMPARE(seen->text, QString("Conferma uscita ?"));
        QCOMPARE(seen->note, QString("2 letture in attesa"));
        QVERIFY(dlg.isVisible());
        RunPosted();
        QCOMPARE(boxes.unexpected, 0);
        QCOMPARE(Rows(dlg), (QStringList{"SN12345678", "NS12345678"}));
        QCOMPARE(desk.OnDisk(OneProduct()), (QStringList{"SN12345678", "NS12345678"}));
    }

    // Closing with scans held asks first; No keeps the window and submits them,
    // Yes closes without them.
    void closingWithHeldScansAsks_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("kept") << false;
        QTest::newRow("closed") << true;
    }
    void closingWithHeldScansAsks() {
        QFETCH(bool, close);
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        QString note;
        Boxes boxes({[&](QMessageBox& box) {
                         TypeScan(box, "ABCDE12345");
                         Click(box, QMessageBox::Yes);
                     },
                     [&](QMessageBox& box) {
                         note = box.informativeText();
                         Click(box, close ? QMessageBox::Yes : QMessageBox::No);
                     }});
        dlg.close();
        RunPosted();
        // The question names the scans it would drop.
        QCOMPARE(boxes.texts, (QStringList{"Conferma uscita ?", kCloseWithHeld + "\nABCDE12345"}));
        QCOMPARE(boxes.unexpected, 0);
        QCOMPARE(note, QString("1 lettura in attesa"));
        QCOMPARE(dlg.isVisible(), !close);
        QCOMPARE(desk.OnDisk(OneProduct()),
                 close ? QStringList{} : QStringList{"ABCDE12345"});
        QCOMPARE(dlg.HeldScanCount(), 0);
    }

    // With no scan characters pending, Enter, Space and Escape close a box as
    // always; in mid-scan Escape does not, and Backspace takes a character back.
    void keysAloneStillCloseABox_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void keysAloneStillCloseABox() {
        QFETCH(int, key);
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        bool openInMidScan = false;
        Boxes boxes({[&](QMessageBox& box) {
            Type(box, "FG");
            Press(box, Qt::Key_Escape);
            openInMidScan = box.isVisible();
            Press(box, Qt::Key_Backspace);
            Press(box, Qt::Key_Backspace);
            Press(box, Qt::Key(key));  // closes the box: nothing pending
        }});
        Scan(dlg, "ABCDE12345");
        RunPosted();
        QVERIFY(openInMidScan);
        QCOMPARE(boxes.texts, QStringList{kInList});
        QCOMPARE(boxes.unexpected, 0);
        QCOMPARE(Rows(dlg), QStringList{"ABCDE12345"});
        QVERIFY(dlg.SerialEdit()->text().isEmpty());
    }

    // A scan cut short by a click on OK goes on in the serial edit.
    void anUnfinishedScanGoesOnInTheEdit() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        Boxes boxes({[&](QMessageBox& box) {
            Type(box, "fghij");
            Click(box, QMessageBox::Ok);
        }});
        Scan(dlg, "ABCDE12345");
        RunPosted();
        QCOMPARE(dlg.SerialEdit()->text(), QString("FGHIJ"));
        QTest::keyClicks(dlg.SerialEdit(), "67890");
        QTest::keyClick(dlg.SerialEdit(), Qt::Key_Return);
        QCOMPARE(Rows(dlg), (QStringList{"ABCDE12345", "FGHIJ67890"}));
        QCOMPARE(boxes.unexpected, 0);
    }

    // Outside a window that takes scans nothing changes: the same keys answer the
    // question by its mnemonic, as Qt's boxes always have.
    void elsewhereKeysReachTheBox_data() {
        QTest::addColumn<QString>("parent");
        QTest::newRow("no parent") << "none";
        QTest::newRow("another dialog") << "dialog";
        QTest::newRow("archived shipment") << "archived";
    }
    void elsewhereKeysReachTheBox() {
        QFETCH(QString, parent);
        RealDesk desk;
        std::optional<CSpedizioneDlg> archived;
        QDialog plain;
        QWidget* owner = nullptr;
        if (parent == "dialog") {
            plain.show();
            owner = &plain;
        } else if (parent == "archived") {
            std::filesystem::create_directories(desk.File(OneProduct()).parent_path());
            std::ofstream(desk.File(OneProduct(), torvane::kArchivedExtension)) << "ABCDE12345\r\n";
            archived.emplace(desk.context, OneProduct(), true);
            archived->show();
            owner = &*archived;
        }
        QString yesText;
        Boxes boxes({[&](QMessageBox& box) {
            yesText = box.button(QMessageBox::Yes)->text();
            Type(box, "S");
        }});
        QVERIFY(desk.desktop.AskYesNo(owner, "Conferma uscita ?"));
        QVERIFY(yesText.startsWith("&S"));
        QCOMPARE(boxes.unexpected, 0);
    }

    // Scans held behind the box that reports the export, once the shipment is
    // archived, cannot go into it: the window says so and closes all the same.
    void heldAfterArchivingAreReported() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(1), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        const QString exported = Q(torvane::text::JdeExportedMessage(1, 1));
        const QString confirm = Q(torvane::text::kConfirmCopyQuestion);
        QString reportNote;
        Boxes boxes({[&](QMessageBox& box) { Click(box, QMessageBox::Yes); },  // Conferma Copia
                     [&](QMessageBox& box) {
                         TypeScan(box, "FGHIJ67890");
                         Click(box, QMessageBox::Ok);
                     },
                     [&](QMessageBox& box) {
                         reportNote = box.informativeText();
                         Click(box, QMessageBox::Ok);
                     }});
        dlg.OnExportJde();
        RunPosted();
        // Named, not dropped unnamed.
        QCOMPARE(boxes.texts,
                 (QStringList{confirm, exported,
                              Q(torvane::text::kHeldScansNotRegisteredMessage) + ":\nFGHIJ67890"}));
        QCOMPARE(reportNote, QString("1 lettura in attesa"));
        QCOMPARE(boxes.unexpected, 0);
        QVERIFY(!dlg.isVisible());
        QVERIFY(!std::filesystem::exists(desk.File(OneProduct(1))));
        QVERIFY(std::filesystem::exists(desk.File(OneProduct(1), torvane::kArchivedExtension)));
    }

    // Scans typed into the export's questions are held; "Conferma Copia" names
    // them, since the archive that follows leaves them out.
    void conferma_copia_names_the_held_scans() {
        RealDesk desk;
        CSpedizioneDlg dlg(desk.context, OneProduct(2), false);
        dlg.show();
        Scan(dlg, "ABCDE12345");
        QString confirmText;
        std::vector<Boxes::Act> acts;
        // Every question before "Conferma Copia" gets a scan and a Yes.
        const std::vector<std::string> questions = dlg.Shipment().JdeQuestions();
        for (std::size_t i = 0; i < questions.size(); ++i)
            acts.push_back([](QMessageBox& box) {
                TypeScan(box, "FGHIJ67890");
                Click(box, QMessageBox::Yes);
            });
        acts.push_back([&](QMessageBox& box) {
            confirmText = box.text();
            Click(box, QMessageBox::No);
        });
        QVERIFY(!questions.empty());
        Boxes boxes(acts);
        dlg.OnExportJde();
        QVERIFY(confirmText.startsWith(Q(torvane::text::kConfirmCopyQuestion) + "\n" +
                                       Q(torvane::text::kHeldScansLostOnArchive)));
        QVERIFY(confirmText.contains("FGHIJ67890"));
        RunPosted();
        QVERIFY(dlg.isVisible());
    }
};

QTEST_MAIN(HeldScansTest)
#include "held_scans_test.moc"
