#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/AppContext.h"
#include "desktop/HeldScans.h"  // [held scans]
#include "shipment/list_transfer.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

class CSerialList;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace torvane {
struct TransferOutcome;
}

// The window in which one shipment is filled. The list is the shipment's content
// in memory and is written to its ".spd" after every change; the file's path is
// worked out from the identity and the work folder as stored at that moment.
// An archived shipment is shown read-only and never written. When a save could not
// be confirmed on disk (a folder that could not be synced), the window says so
// once.
//
// The dialog keys are off: Enter never presses a button, Escape never closes and
// Tab never moves the focus, so a scanner's keystrokes can only reach the serial
// edit, where Enter submits the serial. Scans typed while one of its message
// boxes is open are held and submitted once it closes (ScanWindow).
class CSpedizioneDlg : public QDialog, public ScanWindow {  // [held scans] ScanWindow
    Q_OBJECT
public:
    CSpedizioneDlg(AppContext& context, const torvane::ShipmentIdentity& identity, bool archived,
                   QWidget* parent = nullptr);

    const torvane::ShipmentIdentity& Identity() const { return identity_; }
    bool IsArchived() const { return archived_; }
    // False when the shipment's file is there but could not be read, or is too
    // large to be a shipment: the window must not be shown, or its first save
    // would empty or cut that file. LoadRefusal() is then the message to show.
    bool Loaded() const { return refusal_.isEmpty(); }
    const QString& LoadRefusal() const { return refusal_; }
    int ScanColumn() const { return scanColumn_; }

    QLineEdit* SerialEdit() const { return serialEdit_; }
    CSerialList* List() const { return list_; }
    QLabel* CounterLabel() const { return counter_; }
    QLabel* DestinationLabel() const { return destination_; }
    QLabel* MethodLabel() const { return method_; }
    QRadioButton* FirstRadio() const { return firstRadio_; }
    QRadioButton* SecondRadio() const { return secondRadio_; }
    QPushButton* ExportButton() const { return exportButton_; }

    // The list's entries, first to last.
    torvane::Entries Entries() const;

    // Refreshes the counter and, unless archived, rewrites the ".spd" from the
    // list. On failure tells the user; the list stays as it is.
    bool SaveList();

    // Runs the serial edit's text through the checks; an accepted serial is saved
    // and then shown; one that could not be saved is refused. The edit is emptied
    // whatever the outcome.
    bool SubmitSerial();

public slots:
    // The commands of the list's menu. Each works on the selected entries, saves
    // the list that stays and reports how many entries it handled; when the
    // target or the list cannot be written nothing moves and the list stays.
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

    // [held scans] The window's side of ScanWindow.
    bool TakesScans() const override;

protected:
    void SubmitScan(const QString& text) override;
    void ContinueScan(const QString& characters) override;
    // [held scans] end
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

    // Closes as the close box would, without the question.
    void CloseWithoutAsking();

private:
    void SetScanColumn(int column);
    void CutSerialEdit();

    // The base path of this shipment, from the work folder as stored now.
    std::filesystem::path BasePath() const;
    // Rows of the selected entries, ascending.
    std::vector<int> SelectedRows() const;
    // Shows the list a command left and reports the count, or the failure.
    void FinishTransfer(const torvane::TransferOutcome& outcome);
    void ShowEntries(const torvane::Entries& entries);
    void ShowCounter(std::size_t count);
    // SaveList for entries that are already what the list shows.
    bool SaveList(const torvane::Entries& entries);
    // Rewrites the ".spd" (nothing when archived), telling nobody.
    bool WriteList(const torvane::Entries& entries) const;
    torvane::SaveListFn ListSaver() const;
    void Warn(const std::string& text);
    // Says once per window that a save is not confirmed on disk, when a folder
    // sync has failed since the window opened.
    void WarnIfUnconfirmed();

    AppContext& context_;
    const torvane::ShipmentIdentity identity_;
    const bool archived_;
    QString refusal_;  // why the file was not loaded; empty when it was
    const std::uint64_t syncFailuresBefore_;
    bool unconfirmedWarned_ = false;
    int scanColumn_ = 0;

    QLabel* destination_;
    QLabel* method_;
    QRadioButton* firstRadio_;
    QRadioButton* secondRadio_;
    QButtonGroup* radios_;
    QLineEdit* serialEdit_;
    CSerialList* list_;
    QLabel* counter_;
    QPushButton* exportButton_;
};
