#pragma once

#include <QDialog>

// "Informazioni su Torvane": the icon, the version, an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
