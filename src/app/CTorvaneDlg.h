#pragma once

#include <QDialog>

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
    // changes the work folder. Where another desk keeps what the start needs
    // past its bound, a window says "In attesa di un'altra postazione ..." until
    // it comes; false when the operator gave up there (the program is to end).
    bool BuildIndex();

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
    // Serial search: the part of OpenShipmentFile after the file picker.
    void OpenChosenFile(const QString& file, bool archived);
    // Shows the shipment window, unless its file is there but cannot be read.
    void RunShipment(const torvane::ShipmentIdentity& id, bool archived);

    AppContext& context_;
    torvane::IndexSaver saver_;  // the index of the last build, being kept for the next start
    QPushButton* newButton_;
    QPushButton* openButton_;
    QPushButton* openArchivedButton_;
    QPushButton* searchButton_;
    QPushButton* settingsButton_;
    QToolButton* aboutButton_;
};
