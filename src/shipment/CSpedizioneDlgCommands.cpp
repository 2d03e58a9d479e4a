// The list commands of the shipment window (its right-click menu): each works on
// the selected entries, hands them to one operation of the shipment and shows
// what came of it.

#include <QScrollBar>
#include <algorithm>

#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"
#include "warehouse/CMagazzino.h"

namespace text = torvane::text;

void CSpedizioneDlg::OnExportToNew() {
    if (shipment_.IsReadOnly())
        return;
    const std::vector<int> selected = SelectedRows();
    CNuovaSpedizioneDLg dlg(context_, this);
    if (context_.desktop.RunModal(dlg) != QDialog::Accepted)
        return;
    ShowTransfer(shipment_.ExportToNew(selected, dlg.Values(), dlg.DateTime()));
}

void CSpedizioneDlg::OnExportToExisting() {
    if (shipment_.IsReadOnly())
        return;
    const std::vector<int> selected = SelectedRows();
    const QString picked = context_.desktop.PickExistingFile(
        this, Q(text::kExportToExistingTitle), Q(text::kOpenShipmentFilter),
        Q(torvane::kOpenExtension.substr(1)), QString());
    if (picked.isEmpty())
        return;
    ShowTransfer(shipment_.ExportToExisting(selected, torvane::PathFromUtf8(Utf8(picked))));
}

void CSpedizioneDlg::OnExportToWarehouse() {
    if (shipment_.IsReadOnly())
        return;
    ShowTransfer(shipment_.ExportToWarehouse(SelectedRows()));
}

void CSpedizioneDlg::OnImportFromWarehouse() {
    if (shipment_.IsReadOnly())
        return;
    // "Importa" moves the rows into this shipment itself (the shipment saved
    // first, then the warehouse rewritten), while the dialog is still open: a
    // failure is said there and the operator may try again or cancel.
    CMagazzino dlg(
        context_,
        [this](const torvane::Entries& taken, const torvane::Entries& rest) {
            return shipment_.ImportFromWarehouse(taken, rest);
        },
        this);
    if (!dlg.OpenRefusal().isEmpty()) {
        context_.desktop.ShowMessage(this, dlg.OpenRefusal(), MessageKind::Warning);
        return;
    }
    context_.desktop.RunModal(dlg);
    // However it closed, the report follows (0 when nothing was imported).
    ShowTransfer(dlg.Imported() ? *dlg.Imported() : shipment_.NothingImported(),
                 dlg.GoneReport());
    if (!dlg.TakenEntries().empty())
        ui_.list->scrollToBottom();
}

void CSpedizioneDlg::OnDelete() {
    if (shipment_.IsReadOnly())
        return;
    ShowTransfer(shipment_.Delete(SelectedRows()));
}

std::vector<int> CSpedizioneDlg::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : ui_.list->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CSpedizioneDlg::ShowTransfer(const torvane::TransferOutcome& outcome,
                                  const QString& alsoGone) {
    // A command that failed leaves the list as it was (selection included), unless
    // it has entries to keep that no file could take.
    if (outcome.written || ListedEntries() != shipment_.Content()) {
        ShowEntries();
        ShowCounter();
    }
    QString message = Q(outcome.message);
    if (!alsoGone.isEmpty())
        message += (message.isEmpty() ? QString() : QStringLiteral("\n")) + alsoGone;
    context_.desktop.ShowMessage(this, message,
                                 outcome.written && alsoGone.isEmpty() ? MessageKind::Information
                                                                       : MessageKind::Warning);
    WarnIfUnconfirmed();
}
