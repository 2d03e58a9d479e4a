#pragma once

#include <QDialog>

// "Informazioni su Torvane": the icon, the version (the project's, given by the
// build as TORVANE_VERSION), an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
