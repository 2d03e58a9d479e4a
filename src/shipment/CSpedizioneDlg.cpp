#include "shipment/CSpedizioneDlg.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <new>

#include "common/texts.h"
#include "desktop/QtText.h"
#include "serials/CSerialEdit.h"
#include "shipment/CSerialList.h"

namespace text = torvane::text;

namespace {
// A printable key without Ctrl, Alt or Meta: part of a scan or of typing.
bool IsTyping(const QKeyEvent& key) {
    const QString typed = key.text();
    return !typed.isEmpty() && typed.at(0).isPrint() &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}
}  // namespace

CSpedizioneDlg::CSpedizioneDlg(AppContext& context, const torvane::ShipmentIdentity& identity,
                               bool archived, QWidget* parent)
    : QDialog(parent), context_(context), shipment_(context.settings, identity, archived, context.desk) {
    BuildWidgets(identity);
    load_ = shipment_.Load();
    if (load_.Loaded()) {
        try {
            ShowEntries();
        } catch (const std::bad_alloc&) {
            ui_.list->clear();
            load_ = shipment_.RefuseForLackOfMemory();
        }
    }
    loadRefusal_ = Q(load_.refusal);

    // Read-only: archived, or open for writing on another desk. The list offers
    // no command, and the serial edit stays live but read-only, so that a scan
    // typed into it is refused with the reason (a beep and a box) rather than
    // lost without a word.
    ui_.list->SetReadOnly(shipment_.IsReadOnly());
    if (shipment_.IsHeldElsewhere())
        ShowReadOnlyElsewhere();
    if (archived) {
        ui_.notice->setText(Q(text::kArchivedNotice));
        ui_.notice->show();
        ui_.serialEdit->setReadOnly(true);
    }
    // The list's scroll bars scroll without taking the focus from the serial
    // edit: the next scan must not be lost in the list.
    for (QScrollBar* bar : {ui_.list->verticalScrollBar(), ui_.list->horizontalScrollBar()}) {
        bar->setFocusPolicy(Qt::ClickFocus);
        bar->setFocusProxy(ui_.serialEdit);
    }
    ui_.serialEdit->setFocus();
    // A new shipment gets its empty file at once (not one open elsewhere: that
    // desk writes it). A file that could not be read is left alone: the window is
    // not shown (see Loaded()).
    if (Loaded())
        SaveList();
}

QString CSpedizioneDlg::LoadNotice() const {
    return Q(load_.notice);
}

void CSpedizioneDlg::ShowReadOnlyElsewhere() {
    setWindowTitle(windowTitle() + Q(text::kReadOnlyCaptionSuffix));
    ui_.notice->setText(Q(load_.notice));
    ui_.notice->show();
    ui_.serialEdit->setReadOnly(true);
    // Its copy to JDE ends in the archive, which is the other desk's to make.
    ui_.exportButton->setEnabled(false);
    noticePending_ = !load_.notice.empty();
}

void CSpedizioneDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Said once, over the window it concerns, once the window is up (a box shown
    // from within the show would come before it).
    if (noticePending_) {
        noticePending_ = false;
        QTimer::singleShot(0, this, [this] { Warn(load_.notice); });
    }
}

void CSpedizioneDlg::BuildWidgets(const torvane::ShipmentIdentity& identity) {
    ui_.Build(this, identity);
    ui_.serialEdit->installEventFilter(this);
    ui_.list->installEventFilter(this);
    connect(ui_.exportButton, &QPushButton::clicked, this, &CSpedizioneDlg::OnExportJde);
    connect(ui_.firstRadio, &QRadioButton::clicked, this, [this] { SetScanColumn(0); });
    connect(ui_.secondRadio, &QRadioButton::clicked, this, [this] { SetScanColumn(1); });
    connect(ui_.list, &CSerialList::ExportToNewRequested, this, &CSpedizioneDlg::OnExportToNew);
    connect(ui_.list, &CSerialList::ExportToExistingRequested, this,
            &CSpedizioneDlg::OnExportToExisting);
    connect(ui_.list, &CSerialList::ExportToWarehouseRequested, this,
            &CSpedizioneDlg::OnExportToWarehouse);
    connect(ui_.list, &CSerialList::ImportFromWarehouseRequested, this,
            &CSpedizioneDlg::OnImportFromWarehouse);
    connect(ui_.list, &CSerialList::DeleteRequested, this, &CSpedizioneDlg::OnDelete);
    // Once the menu has closed, however its command ended or with none chosen,
    // scanning goes on at once: left in the list, the next scan would be lost
    // there and would move the selection.
    connect(ui_.list, &CSerialList::MenuClosed, this,
            [this] { ui_.serialEdit->setFocus(Qt::OtherFocusReason); });
}

bool CSpedizioneDlg::SaveList() {
    const torvane::SaveOutcome out = shipment_.Save(ListedEntries());
    ShowCounter();
    if (!out.saved)
        Warn(out.message);
    WarnIfUnconfirmed();
    return out.saved;
}

bool CSpedizioneDlg::SubmitSerial() {
    const std::string typed = Utf8(ui_.serialEdit->text());
    ui_.serialEdit->clear();
    const torvane::SubmitOutcome out = shipment_.Submit(context_.serials, typed, scanColumn_);
    // Not lost while the work folder is away: held, with the scans after it, until
    // the next scan's Enter.
    if (out.result == torvane::SubmitResult::WorkFolderMissing)
        HoldBack(Q(typed));
    if (out.Accepted())
        ShowPlaced(out);
    else
        Warn(out.message);
    WarnIfUnconfirmed();
    return out.Accepted();
}

void CSpedizioneDlg::OnExportJde() {
    if (shipment_.IsHeldElsewhere()) {
        Warn(load_.notice);
        return;
    }
    for (const std::string& question : shipment_.JdeQuestions()) {
        if (!context_.desktop.AskYesNo(this, Q(question)))
            return;
    }
    context_.desktop.SetClipboardText(Q(shipment_.ClipboardText()));
    // Scans typed into the questions are held: the archive would leave them out,
    // so the question names them.
    QString confirm = Q(text::kConfirmCopyQuestion);
    if (HasHeldInput())
        confirm += "\n" + Q(text::kHeldScansLostOnArchive) + "\n" + HeldList();
    if (!context_.desktop.AskYesNo(this, confirm))
        return;
    const torvane::ArchiveOutcome out = shipment_.Archive();
    if (!out.archived) {
        Warn(out.message);
        WarnIfUnconfirmed();
        return;
    }
    WarnIfUnconfirmed();
    context_.desktop.ShowMessage(this, Q(out.message), MessageKind::Information);
    CloseWithoutAsking();
}

void CSpedizioneDlg::reject() {
    if (!context_.desktop.AskYesNo(this, Q(text::kConfirmExitQuestion)))
        return;
    // Scans typed into a box are lost only when the operator says so.
    if (HasHeldInput() &&
        !context_.desktop.AskYesNo(this, Q(text::kCloseWithHeldScansQuestion) + "\n" + HeldList()))
        return;
    DropHeldScans();
    QDialog::reject();
}

void CSpedizioneDlg::CloseWithoutAsking() {
    // The shipment is archived: held scans can no longer go into it.
    if (HasHeldInput())
        Warn(std::string(text::kHeldScansNotRegisteredMessage) + ":\n" + Utf8(HeldList()));
    DropHeldScans();
    QDialog::reject();
}

QString CSpedizioneDlg::HeldList() const {
    QStringList all = HeldScans();
    if (!UnfinishedScan().isEmpty())
        all << UnfinishedScan();
    return all.join(", ");
}

bool CSpedizioneDlg::TakesScans() const {
    // A shipment opened archived refuses each scan with its box, and keys typed
    // into that box answer it, as in any box; one archived by its own export
    // still holds the scans typed into its report, to name them.
    return isVisible() && ui_.serialEdit->isEnabled() &&
           !(IsArchived() && ui_.serialEdit->isReadOnly());
}

void CSpedizioneDlg::SubmitScan(const QString& text) {
    ui_.serialEdit->clear();
    ContinueScan(text);
    SubmitSerial();
}

void CSpedizioneDlg::ContinueScan(const QString& characters) {
    ui_.serialEdit->Type(characters);
    ui_.serialEdit->setFocus(Qt::OtherFocusReason);
}

void CSpedizioneDlg::SetScanColumn(int column) {
    scanColumn_ = column;
    ui_.firstRadio->setChecked(column == 0);
    ui_.secondRadio->setChecked(column == 1);
    ui_.serialEdit->setFocus(Qt::OtherFocusReason);
}

// A scan that starts while the list has the focus (after clicking an entry)
// belongs in the serial edit: the list would take it as a search and lose it.
bool CSpedizioneDlg::ForwardScanFromList(QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsTyping(*key) || key->text().at(0) == ' ')
        return false;
    ui_.serialEdit->setFocus(Qt::OtherFocusReason);
    QKeyEvent forwarded(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                        key->count());
    QCoreApplication::sendEvent(ui_.serialEdit, &forwarded);
    return true;
}

bool CSpedizioneDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !ui_.serialEdit->isEnabled())
        return QDialog::eventFilter(watched, event);
    if (watched == ui_.list)
        return ForwardScanFromList(event) || QDialog::eventFilter(watched, event);
    if (watched != ui_.serialEdit)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys typed while scans are held go behind them, in order.
    if (QueueKey(key->key(), key->text()))
        return true;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            SubmitSerial();
            return true;
        case Qt::Key_Backspace:
            return false;
        default:
            break;
    }
    // A full edit takes no more characters; editing keys and shortcuts still work.
    const QString typed = key->text();
    return !typed.isEmpty() && typed.at(0).isPrint() && ui_.serialEdit->IsFull();
}

// No dialog keys: Enter presses no button and Escape does not close, wherever the
// focus is.
void CSpedizioneDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    event->ignore();
}

// Tab does not move the focus.
bool CSpedizioneDlg::focusNextPrevChild(bool) {
    return false;
}

torvane::Entries CSpedizioneDlg::ListedEntries() const {
    torvane::Entries entries;
    entries.reserve(static_cast<std::size_t>(ui_.list->count()));
    for (int i = 0; i < ui_.list->count(); ++i) entries.push_back(Utf8(ui_.list->item(i)->text()));
    return entries;
}

void CSpedizioneDlg::ShowEntries() {
    const int scroll = ui_.list->verticalScrollBar()->value();
    ui_.list->clear();
    for (const std::string& entry : shipment_.Content()) ui_.list->addItem(Q(entry));
    ui_.list->verticalScrollBar()->setValue(scroll);
}

void CSpedizioneDlg::ShowCounter() {
    ui_.counter->setText(Q(shipment_.CounterText()));
}

void CSpedizioneDlg::ShowPlaced(const torvane::SubmitOutcome& outcome) {
    const int row = static_cast<int>(outcome.placedAt);
    const QString placed = Q(shipment_.Content()[static_cast<std::size_t>(row)]);
    if (outcome.appended)
        ui_.list->addItem(placed);
    else
        ui_.list->item(row)->setText(placed);
    ui_.list->scrollToItem(ui_.list->item(row));
    ShowCounter();
}

void CSpedizioneDlg::Warn(const std::string& message) {
    context_.desktop.ShowMessage(this, Q(message), MessageKind::Warning);
}

void CSpedizioneDlg::WarnIfUnconfirmed() {
    if (shipment_.TakeUnconfirmedSaveWarning())
        Warn(std::string(text::kSaveUnconfirmed));
}
