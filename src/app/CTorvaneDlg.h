#pragma once

#include <QDialog>

#include "app/AppContext.h"

class QPushButton;

// The launcher: the program's only top-level window.
class CTorvaneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTorvaneDlg(AppContext& context, QWidget* parent = nullptr);

    QPushButton* NewShipmentButton() const { return newButton_; }
    QPushButton* OpenButton() const { return openButton_; }
    QPushButton* OpenArchivedButton() const { return openArchivedButton_; }
    QPushButton* SettingsButton() const { return settingsButton_; }

public slots:
    void NewShipment();
    void OpenShipmentFile(bool archived);
    void EditSettings();
    void ShowAbout();

private:
    AppContext& context_;
    QPushButton* newButton_;
    QPushButton* openButton_;
    QPushButton* openArchivedButton_;
    QPushButton* settingsButton_;
};
