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
    CMagazzino dlg(context_, this);
    if (!dlg.OpenRefusal().isEmpty()) {
        context_.desktop.ShowMessage(this, dlg.OpenRefusal(), MessageKind::Warning);
        return;
    }
    // However it closed, what it took out of the warehouse file comes here. On a
    // shared folder the dialog still holds the warehouse's range (from its read
    // again at "Importa"): the import, and its undo, run under it, and it is let
    // go before any message waits for the operator.
    context_.desktop.RunModal(dlg);
    const torvane::TransferOutcome out =
        shipment_.ImportFromWarehouse(dlg.TakenEntries(), dlg.RowsAsRead());
    dlg.ReleaseWarehouse();
    ShowTransfer(out, dlg.GoneReport());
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
