#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "desktop/AppContext.h"
#include "desktop/HeldScans.h"
#include "serials/CSerialEdit.h"
#include "shipment/CSpedizioneDlgUi.h"
#include "shipment/open_shipment.h"

class CSerialList;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The window in which one shipment is filled: a view of an OpenShipment. The list
// shows the shipment's entries; each action reads the widgets, hands them to one
// operation of the shipment and shows what came of it. When a save could not be
// confirmed on disk (a folder that could not be synced), the window says so once.
//
// The dialog keys are off: Enter never presses a button, Escape never closes and
// Tab never moves the focus, so a scanner's keystrokes can only reach the serial
// edit, where Enter submits the serial. Scans typed while one of its message
// boxes is open are held and submitted once it closes (ScanWindow).
//
// A shipment another desk has open for writing opens read-only: the caption ends
// in " - sola lettura", a line over the serial edit says why (and names the other
// desk when known), the same text is shown once when the window is shown, the
// list offers no command and "Esporta a JDE" is off. An archived shipment is
// read-only too, with its own line over the serial edit. In both the serial edit
// takes no characters but still takes Enter, so every scan typed into it is
// refused with the reason.
class CSpedizioneDlg : public QDialog, public ScanWindow {
    Q_OBJECT
public:
    CSpedizioneDlg(AppContext& context, const torvane::ShipmentIdentity& identity, bool archived,
                   QWidget* parent = nullptr);

    const torvane::OpenShipment& Shipment() const { return shipment_; }
    const torvane::ShipmentIdentity& Identity() const { return shipment_.Identity(); }
    bool IsArchived() const { return shipment_.IsArchived(); }
    // Archived, or open for writing on another desk.
    bool IsReadOnly() const { return shipment_.IsReadOnly(); }
    // Why it is read-only here, shown once with the window; empty when writable.
    QString LoadNotice() const;
    // False when the shipment's file is there but could not be read, or is too
    // large to be a shipment: the window must not be shown, or its first save
    // would empty or cut that file. LoadRefusal() is then the message to show.
    bool Loaded() const { return load_.Loaded(); }
    const QString& LoadRefusal() const { return loadRefusal_; }
    int ScanColumn() const { return scanColumn_; }

    QLineEdit* SerialEdit() const { return ui_.serialEdit; }
    CSerialList* List() const { return ui_.list; }
    QLabel* CounterLabel() const { return ui_.counter; }
    QLabel* DestinationLabel() const { return ui_.destination; }
    QLabel* MethodLabel() const { return ui_.method; }
    QRadioButton* FirstRadio() const { return ui_.firstRadio; }
    QRadioButton* SecondRadio() const { return ui_.secondRadio; }
    QPushButton* ExportButton() const { return ui_.exportButton; }
    QLabel* NoticeLabel() const { return ui_.notice; }

    // The shipment's entries, first to last.
    torvane::Entries Entries() const { return shipment_.Content(); }

    // Saves the entries the list shows as the shipment's and refreshes the counter.
    // On failure tells the user; the list stays as it is.
    bool SaveList();

    // Submits the serial edit's text to the shipment; an accepted serial is shown
    // once it is saved, any other is refused. The edit is emptied whatever the
    // outcome.
    bool SubmitSerial();

public slots:
    // The commands of the list's menu. Each works on the selected entries and
    // reports how many it handled, or why nothing moved.
    void OnExportToNew();
    void OnExportToExisting();
    void OnExportToWarehouse();
    void OnImportFromWarehouse();
    void OnDelete();
    // Copies the list to the clipboard for JDE and, once the copy is confirmed,
    // archives the shipment as ".spx" and closes.
    void OnExportJde();

    // Asks "Conferma uscita ?" and closes on Yes; with scans held, asks again.
    void reject() override;

    // Whether scans typed into its message boxes are held for it: while it is
    // shown and takes serials.
    bool TakesScans() const override;

protected:
    // A held scan, submitted as if typed into the serial edit now.
    void SubmitScan(const QString& text) override;
    // The characters of a scan cut short by a click on a box, typed on in the edit.
    void ContinueScan(const QString& characters) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

    // Closes as the close box would, without the question (after the archive:
    // scans still held are dropped, and the operator is told).
    void CloseWithoutAsking();
    // The held scans (and the one being typed), as the questions name them.
    QString HeldList() const;

private:
    void BuildWidgets(const torvane::ShipmentIdentity& identity);
    void ShowReadOnlyElsewhere();
    void SetScanColumn(int column);
    bool ForwardScanFromList(QEvent* event);

    // Rows of the selected entries, ascending.
    std::vector<int> SelectedRows() const;
    // The entries as the list shows them.
    torvane::Entries ListedEntries() const;
    void ShowEntries();
    void ShowCounter();
    void ShowPlaced(const torvane::SubmitOutcome& outcome);
    // Shows the list a command left and its report, or why nothing moved;
    // alsoGone (the warehouse rows another desk took) is added as a warning.
    void ShowTransfer(const torvane::TransferOutcome& outcome, const QString& alsoGone = {});
    void Warn(const std::string& text);
    // Says once that a save is not confirmed on disk.
    void WarnIfUnconfirmed();

    AppContext& context_;
    torvane::OpenShipment shipment_;
    torvane::LoadOutcome load_;
    QString loadRefusal_;
    bool noticePending_ = false;  // load_.notice, not shown yet
    int scanColumn_ = 0;

    CSpedizioneDlgUi ui_;
};
