#pragma once
// "Cerca numero di serie": where a serial, or a part of one, went. One edit made
// for the scanner (Enter searches; the text stays selected after each search, so
// the next scan replaces it), the rows found and their count. Enter or a double
// click on a row opens that shipment through the launcher's own open, archived
// ones read-only; a warehouse row opens the warehouse list (to look at, with the
// row selected). When that window closes, the edit has the keyboard again with
// its text selected, so the next scan searches rather than opening the row
// again. A new search clears the rows of the one before as it starts.
//
// The search runs on a worker thread while the window keeps answering; past
// 200 ms it shows its progress and a button that stops it. Before it, the
// scans other desks made are read into the index (the search answers from it
// where it can). The serial index is
// only read, and nothing that writes it can run meanwhile: the window is modal
// and opens no row while a search runs.

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>

#include "desktop/AppContext.h"
#include "serials/serial_search.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CCercaSerialeDlg : public QDialog {
    Q_OBJECT
public:
    // Opens the shipment file chosen (a path as the launcher's file picker gives
    // it), archived or not, exactly as "Apri spedizione" would.
    using OpenShipmentFn = std::function<void(const QString& file, bool archived)>;

    CCercaSerialeDlg(AppContext& context, OpenShipmentFn open, QWidget* parent = nullptr);
    ~CCercaSerialeDlg() override;

    QLineEdit* Edit() const { return edit_; }
    QTableWidget* Table() const { return table_; }
    QLabel* CountLabel() const { return count_; }
    QPushButton* StopButton() const { return stop_; }
    const torvane::SearchOutcome& Outcome() const { return outcome_; }
    bool Searching() const { return searching_; }

public slots:
    // Searches the edit's text; returns when the search is over (the window
    // answering meanwhile).
    void Search();
    // Opens the shipment of a row, or the warehouse list for a warehouse row, or
    // says why it cannot; nothing while searching.
    void OpenRow(int row);
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowOutcome();
    void OpenWarehouse(const torvane::SearchRow& row);

    AppContext& context_;
    OpenShipmentFn open_;
    QLineEdit* edit_;
    QLabel* count_;
    QTableWidget* table_;
    QLabel* progressText_;
    QProgressBar* progressBar_;
    QPushButton* stop_;
    QPushButton* close_;
    torvane::SearchOutcome outcome_;
    std::atomic<bool> stopFlag_{false};
    std::atomic<std::size_t> filesRead_{0};
    bool searching_ = false;
    bool searchAgain_ = false;  // Enter pressed during a search
    bool closeAsked_ = false;   // closed during a search
};
