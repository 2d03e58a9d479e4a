#pragma once

#include <QDialog>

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
class CMagazzino : public QDialog {
    Q_OBJECT
public:
    explicit CMagazzino(AppContext& context, QWidget* parent = nullptr);

    // The entries taken out by "Importa", top to bottom; empty unless the
    // warehouse file was rewritten without them.
    const torvane::Entries& TakenEntries() const { return taken_; }
    // The rows as the file held them when the dialog opened, in file order.
    const torvane::Entries& RowsAsRead() const { return rowsAsRead_; }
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

    AppContext& context_;
    torvane::WorkFolder workFolder_;  // the folder the rows were read from
    torvane::Entries rows_;   // as displayed
    torvane::Entries taken_;
    torvane::Entries rowsAsRead_;
    bool readable_ = true;  // false: the file is there but could not be read
    QString openRefusal_;
    QListWidget* list_;
    QPushButton* importButton_;
    QPushButton* cancelButton_;
};
