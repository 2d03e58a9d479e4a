#pragma once

#include <QDialog>

#include "desktop/AppContext.h"
#include "settings/settings_store.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// The settings dialog: the work folder and the two reference files, chosen with
// the pickers only, and the product archive's layout. It shows the stored values
// when built; Values() holds what the operator confirmed.
class CImpostazioniDlg : public QDialog {
    Q_OBJECT
public:
    explicit CImpostazioniDlg(AppContext& context, QWidget* parent = nullptr);

    // The seven values the operator confirmed; meaningful once the dialog was
    // accepted.
    const torvane::Settings& Values() const { return values_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BrowseWorkFolder();
    void BrowseProductArchive();
    void BrowseDestinationsFile();
    void BrowseFile(QLineEdit* edit, std::string& member);
    // Reads one column field; false, with the message and the focus on the field,
    // when it is not a whole number.
    bool ReadColumn(QLineEdit* edit, int& column);
    void Confirm();

    AppContext& context_;
    torvane::Settings values_;
    QLineEdit* workFolderEdit_;
    QLineEdit* productArchiveEdit_;
    QLineEdit* destinationsEdit_;
    QCheckBox* headerBox_;
    QLineEdit* separatorEdit_;
    QLineEdit* codeColumnEdit_;
    QLineEdit* descriptionColumnEdit_;
    QPushButton* confirmButton_;
    QPushButton* cancelButton_;
};

// Shows the settings dialog with the stored values and, when it is confirmed,
// stores all seven values. True when they were stored.
bool EditSettings(AppContext& ctx, QWidget* parent);
