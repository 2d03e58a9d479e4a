#pragma once

#include <QDialog>

#include <vector>

#include "desks/desk.h"
#include "desktop/AppContext.h"
#include "shipment/shipment_files.h"
#include "shipment/work_folder.h"

class QListWidget;
class QPushButton;

// The warehouse dialog "Magazzino": lists the warehouse's entries sorted without
// regard to case; "Importa" takes the selected rows out of "Magazzino.spd" and
// keeps them for the caller, "Annulla" leaves the file alone. A warehouse file of
// more rows than a window can hold, or too many for memory, is refused: the caller
// shows OpenRefusal() instead of the dialog.
//
// On a work folder other desks share (context.desk set), "Importa" takes the
// warehouse's range (refused with a message when another desk keeps it), reads
// the file again and takes only the chosen rows still there: a row another desk
// took meanwhile is not taken twice, and GoneReport() says how many. The range is
// then held until ReleaseWarehouse() or the dialog's end, because the caller's
// import into the shipment (OpenShipment::ImportFromWarehouse, whose undo writes
// RowsAsRead() back) must run under it: the caller calls that import while this
// dialog still exists, then lets the range go before showing its report. A
// refused or failed "Importa" holds nothing, so the dialog never keeps the range
// while it waits for the operator.
class CMagazzino : public QDialog {
    Q_OBJECT
public:
    explicit CMagazzino(AppContext& context, QWidget* parent = nullptr);

    // The entries taken out by "Importa", top to bottom; empty unless the
    // warehouse file was rewritten without them.
    const torvane::Entries& TakenEntries() const { return taken_; }
    // The rows as the file held them when the dialog opened (on a shared folder,
    // when "Importa" read it again), in file order.
    const torvane::Entries& RowsAsRead() const { return rowsAsRead_; }
    // The chosen rows "Importa" no longer found (another desk took them), said for
    // the operator; empty when none.
    const QString& GoneReport() const { return goneReport_; }
    // Lets the warehouse's range go (held from a shared "Importa" on).
    void ReleaseWarehouse() { warehouseHold_.Release(); }
    // Why the warehouse cannot be opened (too large, or no memory for it); empty
    // when it can. A missing or unreadable file shows no rows and no message here.
    const QString& OpenRefusal() const { return openRefusal_; }

    QListWidget* List() const { return list_; }
    QPushButton* ImportButton() const { return importButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

public slots:
    void Import();

private:
    void ShowRows();
    // "Importa" on a folder other desks share: under the warehouse's range.
    void ImportShared(const std::vector<int>& selected);
    // Nothing taken: the rows stay listed and selected, the range is let go.
    void RefuseImport(const QString& message);

    AppContext& context_;
    torvane::WorkFolder workFolder_;  // the folder the rows were read from
    torvane::Entries rows_;   // as displayed
    torvane::Entries taken_;
    torvane::Entries rowsAsRead_;
    bool readable_ = true;  // false: the file is there but could not be read
    QString openRefusal_;
    QString goneReport_;
    torvane::RangeHold warehouseHold_;
    QListWidget* list_;
    QPushButton* importButton_;
    QPushButton* cancelButton_;
};
