/*
 * Shows the warehouse rows in display order and, on import, hands the chosen rows and the rest to
 * a callback that does the writing. The constructor reads and sorts the file; Import then works
 * from those rows, or from a second read when the context has a desk. Both routes end in Receive,
 * which updates the result members and closes the dialog once the callback reports a write. A list
 * index is used as a position in rows_, so the two must stay in step.
 */
#include "warehouse/CMagazzino.h"

#include <QCollator>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <new>

#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "shipment/list_transfer.h"
#include "warehouse/warehouse_file.h"

namespace {

// Alphabetical in Italian without regard to case; rows that compare equal keep
// their file order.
void SortForDisplay(torvane::Entries& rows) {
    QCollator collator(QLocale(QLocale::Italian, QLocale::Italy));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, std::string>> keyed;
    keyed.reserve(rows.size());
    // Each key is converted once here, not at every comparison. Q(r) has finished before the text
    // is moved, since std::move is only a cast and the move happens inside emplace_back. From here
    // until the refill below, rows holds moved-from strings.
    for (auto& r : rows) keyed.emplace_back(Q(r), std::move(r));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return collator.compare(a.first, b.first) < 0;
    });
    rows.clear();
    for (auto& k : keyed) rows.push_back(std::move(k.second));
}

}  // namespace

// The context is kept by reference and must outlive the dialog. The work folder is fixed here, so
// the first read, the second read and the messages all concern the same folder.
CMagazzino::CMagazzino(AppContext& context, ImportFn receive, QWidget* parent)
    : QDialog(parent),
      context_(context),
      receive_(std::move(receive)),
      workFolder_(torvane::WorkFolder::FromSettings(context.settings)) {
    setWindowTitle(Q(torvane::text::kWarehouseCaption));

    importButton_ = new QPushButton(Q(torvane::text::kImport), this);
    importButton_->setDefault(true);
    cancelButton_ = new QPushButton(Q(torvane::text::kCancel), this);
    list_ = new QListWidget(this);
    list_->setObjectName("warehouseList");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets Qt measure one item and reuse its size, which matters with a long warehouse file.
    list_->setUniformItemSizes(true);
    // Fixed pitch, so that the second column of every entry starts at the same
    // tab stop.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(12);
    list_->setFont(fixed);
    const QFontMetrics fm(fixed);
    // Room for at least 40 characters across and 24 lines down.
    list_->setMinimumSize(fm.horizontalAdvance(QLatin1Char('0')) * 40, fm.lineSpacing() * 24);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(importButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(importButton_, cancelButton_);
    setTabOrder(cancelButton_, list_);
    importButton_->setFocus();

    // Without a receiver the dialog only displays. The import button got the focus above and is
    // now hidden, so the focus moves to the list.
    if (!receive_) {
        importButton_->hide();
        cancelButton_->setText(Q(torvane::text::kSearchClose));
        list_->setFocus();
    }
    connect(importButton_, &QPushButton::clicked, this, &CMagazzino::Import);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    // Read once the widgets exist, because ShowRows fills list_.
    torvane::EntriesRead read = torvane::ReadWarehouseEntries(workFolder_);
    try {
        rows_ = std::move(read.entries);
        SortForDisplay(rows_);
        ShowRows();
    } catch (const std::bad_alloc&) {
        // Running out of memory may leave rows_ half moved and the list half filled, so both are
        // emptied. Swapping with a temporary also frees the capacity, which clear() would keep.
        // The changed status then marks the file unreadable and selects the refusal text below.
        list_->clear();
        torvane::Entries().swap(rows_);
        read.status = torvane::ReadStatus::OutOfMemory;
    }
    // A file that could not be read shows no rows and is never rewritten.
    readable_ = read.status == torvane::ReadStatus::Read;
    const std::string path = torvane::PathToUtf8(workFolder_.Warehouse());
    // Any other failure leaves openRefusal_ empty, and Import then falls back to the general open
    // error.
    if (read.status == torvane::ReadStatus::TooLarge)
        openRefusal_ = Q(torvane::text::WarehouseTooLarge(path));
    else if (read.status == torvane::ReadStatus::OutOfMemory)
        openRefusal_ = Q(torvane::text::WarehouseOutOfMemory(path));
}

// Rebuilds the list from rows_ in the same order, so that item i stands for rows_[i]. Call it
// after every change to rows_.
void CMagazzino::ShowRows() {
    list_->clear();
    for (const auto& r : rows_) list_->addItem(Q(r));
}

int CMagazzino::SelectRows(const QString& line) {
    list_->clearSelection();
    int found = 0;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        if (item->text() != line)
            continue;
        // The first match becomes the current item and is scrolled to. NoUpdate keeps that step
        // from touching the selection, which setSelected builds up so that equal rows all end up
        // selected.
        if (found++ == 0) {
            list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
            list_->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        }
        item->setSelected(true);
    }
    return found;
}

void CMagazzino::RefuseImport(const QString& message) {
    context_.desktop.ShowMessage(this, message, MessageKind::Warning);
}

void CMagazzino::Import() {
    // The slot is public and can be called without the button, so an empty receiver is checked
    // here too.
    if (!receive_)
        return;
    const QString openError = Q(torvane::text::kOpenFileError);
    if (!readable_) {
        RefuseImport(openRefusal_.isEmpty() ? openError : openRefusal_);
        return;
    }
    std::vector<int> selected;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        selected.push_back(index.row());
    }
    // Qt does not promise the selected rows in list order; sorting makes them run top to bottom,
    // the order in which ImportShared collects the wanted texts. An empty selection is not stopped
    // here and reaches the receiver as no rows taken.
    std::sort(selected.begin(), selected.end());
    if (context_.desk) {
        ImportShared(selected);
        return;
    }
    Receive(torvane::SplitWarehouse(rows_, selected), QString());
}

// The rows shown were read when the dialog opened; since then another desk may
// have taken some or moved others in. Under the range, the file is read again and
// the chosen rows are looked for there by their text; the range is held until
// the shipment has them and the warehouse file is rewritten.
void CMagazzino::ImportShared(const std::vector<int>& selected) {
    // The hold is a local object that lives to the end of this method, so it covers the second
    // read, the split and the receiver's writes inside Receive.
    const torvane::RangeHold warehouse = context_.desk->TakeWarehouse();
    if (!warehouse) {
        RefuseImport(Q(torvane::text::kWarehouseBusy));
        return;
    }
    torvane::EntriesRead again = torvane::ReadWarehouseEntries(workFolder_);
    if (again.status != torvane::ReadStatus::Read) {
        const std::string path = torvane::PathToUtf8(workFolder_.Warehouse());
        RefuseImport(again.status == torvane::ReadStatus::TooLarge
                         ? Q(torvane::text::WarehouseTooLarge(path))
                     : again.status == torvane::ReadStatus::OutOfMemory
                         ? Q(torvane::text::WarehouseOutOfMemory(path))
                         : Q(torvane::text::kOpenFileError));
        return;
    }
    // Positions are valid only for the rows on display, so the choice is turned into texts before
    // it is matched against the new read.
    torvane::Entries wanted;
    wanted.reserve(selected.size());
    for (const int row : selected) wanted.push_back(rows_[static_cast<std::size_t>(row)]);
    torvane::Entries shown = std::move(again.entries);
    // The remaining rows come out in the order of shown and become the new rows_, so they need the
    // same sort as at opening.
    SortForDisplay(shown);
    torvane::Entries gone;
    torvane::WarehouseTake take = torvane::SplitWantedRows(shown, wanted, gone);
    // Called even when every chosen row is gone; the receiver then gets an empty taken list.
    Receive(std::move(take),
            gone.empty() ? QString() : Q(torvane::text::WarehouseRowsGone(gone.size())));
}

void CMagazzino::Receive(torvane::WarehouseTake take, const QString& goneReport) {
    // The receiver sees both lists by const reference; they are moved into members only after it
    // reports success, so a refusal leaves rows_ and the selection as they were.
    torvane::TransferOutcome out = receive_(take.taken, take.remaining);
    if (!out.written) {
        // Nothing was taken: every row stays listed and selected, and the
        // operator may try again or cancel.
        RefuseImport(Q(out.message));
        return;
    }
    imported_ = std::move(out);
    taken_ = std::move(take.taken);
    rows_ = std::move(take.remaining);
    goneReport_ = goneReport;
    ShowRows();
    // Comes last, because the caller may read the results as soon as the dialog is accepted.
    accept();
}
