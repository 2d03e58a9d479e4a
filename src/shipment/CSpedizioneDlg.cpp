#include "shipment/CSpedizioneDlg.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "serials/serial_entry.h"
#include "settings/settings_store.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/jde_export.h"
#include "shipment/list_transfer.h"
#include "shipment/new_shipment.h"
#include "shipment/parse_shipment_path.h"
#include "warehouse/CMagazzino.h"
#include "desktop/QtText.h"
#include "common/texts.h"  // [held scans]

namespace {
constexpr int kSerialEditLimit = 10;
constexpr std::string_view kNotSavedMessage = "Errore apertura file:\nnumero di serie non inserito";
constexpr std::string_view kUnconfirmedMessage =
    "Salvataggio non confermato sul disco: controllare la cartella lavoro";

// Letters typed or pasted into the serial edit become capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (QChar& c : input) c = c.toUpper();
        return Acceptable;
    }
};

// A description read from the archive may end with the line's LF; a caption
// shows it on one line.
QString Caption(const std::string& description) {
    QString text = Q(description);
    while (text.endsWith('\n')) text.chop(1);
    return text;
}

bool Exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}
}  // namespace

CSpedizioneDlg::CSpedizioneDlg(AppContext& context, const torvane::ShipmentIdentity& identity,
                               bool archived, QWidget* parent)
    : QDialog(parent),
      context_(context),
      identity_(identity),
      archived_(archived),
      syncFailuresBefore_(torvane::UnconfirmedFolderSyncs()) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    destination_ = new QLabel("Destinazione:", this);
    method_ = new QLabel("Metodo:", this);
    auto* header = new QHBoxLayout;
    header->addWidget(destination_);
    header->addStretch();
    header->addWidget(method_);

    auto* group = new QGroupBox(this);
    firstRadio_ = new QRadioButton("Radio1", group);
    secondRadio_ = new QRadioButton("Radio2", group);
    radios_ = new QButtonGroup(this);
    radios_->addButton(firstRadio_, 0);
    radios_->addButton(secondRadio_, 1);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(firstRadio_);
    groupLayout->addWidget(secondRadio_);

    serialEdit_ = new QLineEdit(this);
    serialEdit_->setFont(fixed);
    serialEdit_->setValidator(new UpperCaseValidator(serialEdit_));
    serialEdit_->installEventFilter(this);

    list_ = new CSerialList(this);
    list_->setFont(fixed);
    list_->installEventFilter(this);

    counter_ = new QLabel("0", this);
    counter_->setAlignment(Qt::AlignCenter);
    // Shown as the default button, but pressed only with the mouse: it never takes
    // the focus, and Enter is kept from the dialog (keyPressEvent).
    exportButton_ = new QPushButton("Esporta a JDE", this);
    exportButton_->setAutoDefault(false);
    exportButton_->setDefault(true);
    exportButton_->setFocusPolicy(Qt::NoFocus);
    auto* footer = new QHBoxLayout;
    footer->addWidget(counter_, 1);
    footer->addWidget(exportButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(group);
    layout->addWidget(serialEdit_);
    layout->addWidget(list_, 1);
    layout->addLayout(footer);
    resize(520, 600);

    connect(exportButton_, &QPushButton::clicked, this, &CSpedizioneDlg::OnExportJde);
    connect(serialEdit_, &QLineEdit::textChanged, this, &CSpedizioneDlg::CutSerialEdit);
    connect(firstRadio_, &QRadioButton::clicked, this, [this] { SetScanColumn(0); });
    connect(secondRadio_, &QRadioButton::clicked, this, [this] { SetScanColumn(1); });
    connect(list_, &CSerialList::ExportToNewRequested, this, &CSpedizioneDlg::OnExportToNew);
    connect(list_, &CSerialList::ExportToExistingRequested, this,
            &CSpedizioneDlg::OnExportToExisting);
    connect(list_, &CSerialList::ExportToWarehouseRequested, this,
            &CSpedizioneDlg::OnExportToWarehouse);
    connect(list_, &CSerialList::ImportFromWarehouseRequested, this,
            &CSpedizioneDlg::OnImportFromWarehouse);
    connect(list_, &CSerialList::DeleteRequested, this, &CSpedizioneDlg::OnDelete);
    // Once the menu has closed, however its command ended or with none chosen,
    // scanning goes on at once: left in the list, the next scan would be lost
    // there and would move the selection.
    connect(list_, &CSerialList::MenuClosed, this,
            [this] { serialEdit_->setFocus(Qt::OtherFocusReason); });

    const std::filesystem::path base =
        torvane::BuildShipmentPath(torvane::ReadWorkFolder(context_.settings), identity_);
    const auto extension = archived_ ? torvane::kArchivedExtension : torvane::kOpenExtension;
    const std::filesystem::path file = torvane::WithExtension(base, extension);
    torvane::EntriesRead read = torvane::ReadEntriesBounded(file);
    try {
        for (const std::string& entry : read.entries) list_->addItem(Q(entry));
    } catch (const std::bad_alloc&) {
        list_->clear();
        read.status = torvane::ReadStatus::OutOfMemory;
    }
    const QString path = Q(torvane::PathToUtf8(file));
    switch (read.status) {
        case torvane::ReadStatus::Read:
            break;
        case torvane::ReadStatus::Unreadable:
            refusal_ = "Errore apertura file";
            break;
        case torvane::ReadStatus::TooLarge:
            refusal_ = "Spedizione troppo grande per essere aperta: " + path;
            break;
        case torvane::ReadStatus::OutOfMemory:
            refusal_ = "Memoria insufficiente per aprire la spedizione: " + path;
            break;
    }

    setWindowTitle(Q(identity_.timestamp + " " + identity_.code1 + " " + identity_.code2));
    firstRadio_->setText(Caption(identity_.description1));
    secondRadio_->setText(Caption(identity_.description2));
    firstRadio_->setChecked(true);
    secondRadio_->setVisible(identity_.HasSecondProduct());
    destination_->setText(Q(identity_.destination));
    method_->setText(Q(identity_.method));

    list_->SetReadOnly(archived_);
    if (archived_) {
        serialEdit_->setEnabled(false);
    } else {
        // The list's scroll bars scroll without taking the focus from the serial
        // edit: the next scan must not be lost in the list.
        for (QScrollBar* bar : {list_->verticalScrollBar(), list_->horizontalScrollBar()}) {
            bar->setFocusPolicy(Qt::ClickFocus);
            bar->setFocusProxy(serialEdit_);
        }
        serialEdit_->setFocus();
    }
    // A new shipment gets its empty file at once. A file that could not be read
    // is left alone: the window is not shown (see Loaded()).
    if (Loaded())
        SaveList();
}

torvane::Entries CSpedizioneDlg::Entries() const {
    torvane::Entries entries;
    entries.reserve(static_cast<std::size_t>(list_->count()));
    for (int i = 0; i < list_->count(); ++i)
        entries.push_back(list_->item(i)->text().toStdString());
    return entries;
}

bool CSpedizioneDlg::SaveList() {
    return SaveList(Entries());
}

bool CSpedizioneDlg::SaveList(const torvane::Entries& entries) {
    ShowCounter(entries.size());
    const bool saved = WriteList(entries);
    if (!saved)
        context_.desktop.ShowMessage(this, "Errore apertura file", MessageKind::Warning);
    WarnIfUnconfirmed();
    return saved;
}

bool CSpedizioneDlg::WriteList(const torvane::Entries& entries) const {
    return archived_ || torvane::SaveShipmentFile(BasePath(), entries);
}

void CSpedizioneDlg::ShowCounter(std::size_t count) {
    counter_->setText(Q(torvane::FormatCounter(count, identity_.total)));
}

torvane::SaveListFn CSpedizioneDlg::ListSaver() const {
    return [this](const torvane::Entries& entries) { return WriteList(entries); };
}

bool CSpedizioneDlg::SubmitSerial() {
    const std::string text = serialEdit_->text().toStdString();
    serialEdit_->clear();
    torvane::Entries entries = Entries();
    const torvane::SubmitOutcome out = torvane::SubmitSerial(
        entries, context_.serials, text,
        torvane::PathFromUtf8(torvane::ReadWorkFolder(context_.settings)), scanColumn_);
    if (!out.Accepted()) {
        context_.desktop.ShowMessage(this, Q(out.message), MessageKind::Warning);
        return false;
    }
    // Shown only once it is on disk: a serial the file does not hold must be
    // scanned again, not left in the list to vanish when the window closes. The
    // index keeps it, which is harmless: no file holds it, so it is accepted then.
    if (!WriteList(entries)) {
        context_.desktop.ShowMessage(this, Q(kNotSavedMessage), MessageKind::Warning);
        WarnIfUnconfirmed();
        return false;
    }
    const int row = static_cast<int>(out.placedAt);
    const QString placed = Q(entries[static_cast<std::size_t>(row)]);
    if (out.appended) {
        list_->addItem(placed);
    } else {
        list_->item(row)->setText(placed);
    }
    list_->scrollToItem(list_->item(row));
    ShowCounter(entries.size());
    WarnIfUnconfirmed();
    return true;
}

void CSpedizioneDlg::SetScanColumn(int column) {
    scanColumn_ = column;
    firstRadio_->setChecked(column == 0);
    secondRadio_->setChecked(column == 1);
    serialEdit_->setFocus(Qt::OtherFocusReason);
}

// Catches what the key filter lets through, such as a paste.
void CSpedizioneDlg::CutSerialEdit() {
    if (serialEdit_->text().size() > kSerialEditLimit) {
        serialEdit_->setText(serialEdit_->text().left(kSerialEditLimit));
    }
}

bool CSpedizioneDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress && serialEdit_->isEnabled()) {
        // A scan that starts while the list has the focus (after clicking an entry)
        // belongs in the serial edit: the list would take it as a search and lose it.
        auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        if (!typed.isEmpty() && typed.at(0).isPrint() && typed.at(0) != ' ' &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            serialEdit_->setFocus(Qt::OtherFocusReason);
            QKeyEvent forwarded(key->type(), key->key(), key->modifiers(), typed,
                                key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(serialEdit_, &forwarded);
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }
    if (watched != serialEdit_ || event->type() != QEvent::KeyPress || !serialEdit_->isEnabled()) {
        return QDialog::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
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
    return !typed.isEmpty() && typed.at(0).isPrint() &&
           serialEdit_->text().size() >= kSerialEditLimit;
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

void CSpedizioneDlg::reject() {
    if (!context_.desktop.AskYesNo(this, "Conferma uscita ?"))
        return;
    // [held scans] Scans typed into a box are lost only when the operator says so.
    if (HeldScanCount() > 0 &&
        !context_.desktop.AskYesNo(this, Q(torvane::text::kCloseWithHeldScansQuestion)))
        return;
    DropHeldScans();
    // [held scans] end
    QDialog::reject();
}

void CSpedizioneDlg::CloseWithoutAsking() {
    // [held scans] Only after the shipment is archived: held scans can no longer go
    // into it, and the window must close all the same; the operator is told.
    if (HeldScanCount() > 0)
        Warn(std::string(torvane::text::kHeldScansNotRegisteredMessage));
    DropHeldScans();
    // [held scans] end
    QDialog::reject();
}

// [held scans] The window's side of ScanWindow.
bool CSpedizioneDlg::TakesScans() const {
    return isVisible() && serialEdit_->isEnabled();
}

// As the scanner would: the edit's own upper-casing and cut, then Enter.
void CSpedizioneDlg::SubmitScan(const QString& text) {
    serialEdit_->clear();
    ContinueScan(text);
    SubmitSerial();
}

void CSpedizioneDlg::ContinueScan(const QString& characters) {
    QString text = serialEdit_->text() + characters;
    int position = 0;
    serialEdit_->validator()->validate(text, position);
    serialEdit_->setText(text);  // cut to the edit's limit by CutSerialEdit
    serialEdit_->setFocus(Qt::OtherFocusReason);
}
// [held scans] end

std::filesystem::path CSpedizioneDlg::BasePath() const {
    return torvane::BuildShipmentPath(torvane::ReadWorkFolder(context_.settings), identity_);
}

std::vector<int> CSpedizioneDlg::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CSpedizioneDlg::ShowEntries(const torvane::Entries& entries) {
    const int scroll = list_->verticalScrollBar()->value();
    list_->clear();
    for (const std::string& entry : entries) list_->addItem(Q(entry));
    list_->verticalScrollBar()->setValue(scroll);
}

void CSpedizioneDlg::Warn(const std::string& text) {
    context_.desktop.ShowMessage(this, Q(text), MessageKind::Warning);
}

void CSpedizioneDlg::WarnIfUnconfirmed() {
    if (unconfirmedWarned_ || torvane::UnconfirmedFolderSyncs() == syncFailuresBefore_)
        return;
    unconfirmedWarned_ = true;
    Warn(std::string(kUnconfirmedMessage));
}

void CSpedizioneDlg::FinishTransfer(const torvane::TransferOutcome& outcome) {
    // A command that failed leaves the list as it was (selection included), unless
    // it has entries to keep that no file could take.
    if (outcome.written || outcome.remaining != Entries()) {
        ShowEntries(outcome.remaining);
        ShowCounter(outcome.remaining.size());
    }
    if (!outcome.written)
        Warn(outcome.message);
    else
        context_.desktop.ShowMessage(this, Q(outcome.message), MessageKind::Information);
    WarnIfUnconfirmed();
}

void CSpedizioneDlg::OnExportToNew() {
    if (archived_)
        return;
    const std::vector<int> selected = SelectedRows();
    CNuovaSpedizioneDLg dlg(context_, this);
    if (context_.desktop.RunModal(dlg) != QDialog::Accepted)
        return;
    torvane::ShipmentIdentity target = dlg.Values();
    const std::string refusal = torvane::CheckExportToNew(identity_, target);
    if (!refusal.empty()) {
        Warn(refusal);
        return;
    }
    try {
        target.timestamp = torvane::FormatTimestamp(dlg.DateTime());
    } catch (const std::invalid_argument&) {
        Warn(std::string(torvane::text::kInvalidDate));
        return;
    }
    const std::filesystem::path base =
        torvane::BuildShipmentPath(torvane::ReadWorkFolder(context_.settings), target);
    // Writing the new file would empty a shipment that already has this name
    // (this one included): its entries would be lost.
    for (const auto extension : {torvane::kOpenExtension, torvane::kArchivedExtension}) {
        const std::filesystem::path existing = torvane::WithExtension(base, extension);
        if (Exists(existing)) {
            Warn("Esiste gia' una spedizione con questo nome:\n" + torvane::PathToUtf8(existing));
            WarnIfUnconfirmed();  // its folders may have been made
            return;
        }
    }
    FinishTransfer(torvane::ExportToNewShipment(Entries(), selected, base, ListSaver()));
}

void CSpedizioneDlg::OnExportToExisting() {
    if (archived_)
        return;
    const std::vector<int> selected = SelectedRows();
    const QString picked = context_.desktop.PickExistingFile(
        this, "Esporta a spedizione esistente", "spedizione (*.spd)", "spd", QString());
    if (picked.isEmpty())
        return;
    const std::filesystem::path chosen = torvane::PathFromUtf8(picked.toStdString());
    std::string refusal;
    try {
        refusal = torvane::CheckExportToExisting(
            identity_, torvane::WithExtension(BasePath(), torvane::kOpenExtension), chosen);
    } catch (const std::invalid_argument&) {
        Warn(torvane::text::NotAShipmentName(torvane::PathToUtf8(chosen.filename())));
        return;
    }
    if (!refusal.empty()) {
        Warn(refusal);
        return;
    }
    FinishTransfer(torvane::ExportToExistingShipment(Entries(), selected, chosen, ListSaver()));
}

void CSpedizioneDlg::OnExportToWarehouse() {
    if (archived_)
        return;
    FinishTransfer(torvane::ExportToWarehouse(
        Entries(), SelectedRows(), torvane::ReadWorkFolder(context_.settings), ListSaver()));
}

void CSpedizioneDlg::OnImportFromWarehouse() {
    if (archived_)
        return;
    CMagazzino dlg(context_, this);
    if (!dlg.OpenRefusal().isEmpty()) {
        context_.desktop.ShowMessage(this, dlg.OpenRefusal(), MessageKind::Warning);
        return;
    }
    // However it closed, what it took out of the warehouse file comes here.
    context_.desktop.RunModal(dlg);
    FinishTransfer(torvane::ImportFromWarehouse(Entries(), dlg.TakenEntries(),
                                                torvane::ReadWorkFolder(context_.settings),
                                                dlg.RowsAsRead(), ListSaver()));
    if (!dlg.TakenEntries().empty())
        list_->scrollToBottom();
}

void CSpedizioneDlg::OnDelete() {
    if (archived_)
        return;
    FinishTransfer(torvane::DeleteSelected(Entries(), SelectedRows(), ListSaver()));
}

void CSpedizioneDlg::OnExportJde() {
    const torvane::Entries entries = Entries();
    for (const std::string& question :
         torvane::JdeExportQuestions(entries, identity_.total, identity_.HasSecondProduct())) {
        if (!context_.desktop.AskYesNo(this, Q(question)))
            return;
    }
    // The clipboard gets exactly what JDE will read: the Windows-1252 text.
    context_.desktop.SetClipboardText(
        Q(torvane::Cp1252ToUtf8(torvane::JdeClipboardText(entries))));
    if (!context_.desktop.AskYesNo(this, Q(torvane::kConfirmCopyQuestion)))
        return;

    const std::filesystem::path base = BasePath();
    const std::filesystem::path spd = torvane::WithExtension(base, torvane::kOpenExtension);
    const std::filesystem::path spx = torvane::WithExtension(base, torvane::kArchivedExtension);
    // No ".spd" (a shipment opened as archived) leaves nothing to rename. A ".spd"
    // that stays would be taken for an open shipment: say so and keep the window.
    if (!torvane::ArchiveShipment(base) && Exists(spd)) {
        Warn(Exists(spx) ? "Spedizione copiata ma non archiviata:\nesiste gia' il file\n" +
                               torvane::PathToUtf8(spx)
                         : "Spedizione copiata ma non archiviata:\nimpossibile rinominare il "
                           "file\n" +
                               torvane::PathToUtf8(spd));
        WarnIfUnconfirmed();
        return;
    }
    WarnIfUnconfirmed();
    context_.desktop.ShowMessage(
        this, Q(torvane::JdeExportedMessage(entries.size(), identity_.total)),
        MessageKind::Information);
    CloseWithoutAsking();
}
