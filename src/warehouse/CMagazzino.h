#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

#include "desks/desk.h"
#include "desktop/AppContext.h"
#include "shipment/list_transfer.h"
#include "shipment/shipment_files.h"
#include "workfolder/work_folder.h"
#include "warehouse/warehouse_file.h"

class QListWidget;
class QPushButton;

// The warehouse dialog "Magazzino": lists the warehouse's entries sorted without
// regard to case; "Importa" hands the selected rows and the rows that stay to the
// caller's receiver, which makes its shipment hold them and then rewrites
// "Magazzino.spd" with the rest (OpenShipment::ImportFromWarehouse: the shipment
// first, so that no cut leaves a row in neither file). When it could not, the
// dialog says why and stays open with every row; "Annulla" leaves the file alone.
// A warehouse file of more rows than a window can hold, or too many for memory,
// is refused: the caller shows OpenRefusal() instead of the dialog.
//
// On a work folder other desks share (context.desk set), "Importa" takes the
// warehouse's range (refused with a message when another desk keeps it), reads
// the file again and hands over only the chosen rows still there: a row another
// desk took meanwhile is not taken twice, and GoneReport() says how many. The
// range is held while the receiver runs, and never while the dialog waits for the
// operator.
//
// Without a receiver (from the search window) the dialog only shows the rows:
// no "Importa", and "Chiudi" in place of "Annulla".
class CMagazzino : public QDialog {
    Q_OBJECT
public:
    // Makes the shipment hold taken and rewrites the warehouse with rest.
    using ImportFn = std::function<torvane::TransferOutcome(const torvane::Entries& taken,
                                                            const torvane::Entries& rest)>;

    CMagazzino(AppContext& context, ImportFn receive, QWidget* parent = nullptr);

    // The entries "Importa" took out, top to bottom; empty unless it succeeded.
    const torvane::Entries& TakenEntries() const { return taken_; }
    // What the receiver reported for the "Importa" that closed the dialog;
    // nothing when the dialog was cancelled.
    const std::optional<torvane::TransferOutcome>& Imported() const { return imported_; }
    // The chosen rows "Importa" no longer found (another desk took them), said for
    // the operator; empty when none.
    const QString& GoneReport() const { return goneReport_; }
    // Why the warehouse cannot be opened (too large, or no memory for it); empty
    // when it can. A missing or unreadable file shows no rows and no message here.
    const QString& OpenRefusal() const { return openRefusal_; }
    // False when the file is there but could not be read.
    bool Readable() const { return readable_; }
    // Selects the rows whose text is `line` and shows the first; returns how many.
    int SelectRows(const QString& line);

    QListWidget* List() const { return list_; }
    QPushButton* ImportButton() const { return importButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }

public slots:
    void Import();

private:
    void ShowRows();
    // "Importa" on a folder other desks share: under the warehouse's range.
    void ImportShared(const std::vector<int>& selected);
    // Hands the rows to the receiver; closes the dialog when it took them.
    void Receive(torvane::WarehouseTake take, const QString& goneReport);
    // Nothing taken: the rows stay listed and selected.
    void RefuseImport(const QString& message);

    AppContext& context_;
    ImportFn receive_;
    torvane::WorkFolder workFolder_;  // the folder the rows were read from
    torvane::Entries rows_;   // as displayed
    torvane::Entries taken_;
    std::optional<torvane::TransferOutcome> imported_;
    bool readable_ = true;  // false: the file is there but could not be read
    QString openRefusal_;
    QString goneReport_;
    QListWidget* list_;
    QPushButton* importButton_;
    QPushButton* cancelButton_;
};
