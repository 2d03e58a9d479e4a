#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "desktop/AppContext.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

class QPushButton;
class QToolButton;

// The launcher, the program's only top-level window: it builds the serial index
// when it opens and starts every other dialog.
class CTorvaneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTorvaneDlg(AppContext& context, QWidget* parent = nullptr);

    // Empties the serial index and fills it from the work folder, showing the
    // progress when it takes more than a moment, then says once what it could not
    // read. Runs before the launcher shows, and again when the settings dialog
    // changes the work folder. A work folder not set, or not there, is said in one
    // box offering "Impostazioni" (and nothing is read, joined or written) until
    // the operator leaves it as it is. Where another desk keeps what the start
    // needs past its bound, a window says "In attesa di un'altra postazione ..."
    // until it comes; false when the operator gave up there (the program is to end).
    bool BuildIndex();
    // Whether the serial index holds the serials of the work folder the settings
    // name now.
    bool HasIndexedWorkFolder() const { return indexed_.has_value(); }

    QPushButton* NewShipmentButton() const { return newButton_; }
    QPushButton* OpenButton() const { return openButton_; }
    QPushButton* OpenArchivedButton() const { return openArchivedButton_; }
    QPushButton* SearchButton() const { return searchButton_; }
    QPushButton* SettingsButton() const { return settingsButton_; }
    QToolButton* AboutButton() const { return aboutButton_; }

public slots:
    void NewShipment();
    void OpenShipmentFile(bool archived);
    // Serial search: "Cerca numero di serie", whose rows open through OpenChosenFile.
    void SearchSerial();
    void EditSettings();
    void ShowAbout();

private:
    // Serial search: the part of OpenShipmentFile after the file picker; the
    // shipment window, or what stops it, over `over` (the launcher when null).
    void OpenChosenFile(const QString& file, bool archived, QWidget* over = nullptr);
    // The commands' gate: true when the work folder is set and there (read first
    // when it was not yet); otherwise says so, offering "Impostazioni", and false.
    bool WorkFolderReady();
    // Says what is wrong with the work folder, offering "Impostazioni"; true when
    // the settings dialog ran.
    bool OfferSettings(const std::string& problem);
    // Lets the work folder go: no desk joined, an empty index.
    void LeaveWorkFolder();
    // The walk of one work folder that is there.
    bool ReadTree(const std::string& folder);
    // Shows the shipment window, unless its file is there but cannot be read.
    void RunShipment(const torvane::ShipmentIdentity& id, bool archived, QWidget* over = nullptr);

    AppContext& context_;
    torvane::IndexSaver saver_;
    std::optional<std::string> indexed_;  // the work folder whose serials the index holds  // the index of the last build, being kept for the next start
    QPushButton* newButton_;
    QPushButton* openButton_;
    QPushButton* openArchivedButton_;
    QPushButton* searchButton_;
    QPushButton* settingsButton_;
    QToolButton* aboutButton_;
};
