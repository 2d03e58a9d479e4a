#pragma once

#include <QDialog>
#include <QString>
#include <QTime>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/AppContext.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;

// The new-shipment dialog: destination, method, date, one or two product codes and
// the number of pieces expected. A product code is looked up when the focus leaves
// its field (a code that cannot stand in a file name is refused there, found or
// not), the total is read when the focus leaves its field and on "Conferma".
// The destinations list holds at most the first 10000 names of its file, and says
// so when the file held more. The caller makes the new identity of Values() and
// DateTime() once the dialog was accepted (NewShipmentFromValues, which checks them).
//
// Keys: Tab, Return and Escape do nothing here; the operator moves between fields
// and presses the buttons with the mouse, so a scanner's trailing Return or Tab
// can neither confirm the dialog nor jump to another field.
class CNuovaSpedizioneDLg : public QDialog {
    Q_OBJECT
public:
    explicit CNuovaSpedizioneDLg(AppContext& context, QWidget* parent = nullptr);

    QString Destination() const { return destination_; }
    QString Method() const { return method_; }
    QString Code1() const { return code1_; }
    QString Description1() const { return description1_; }
    QString Code2() const { return code2_; }
    QString Description2() const { return description2_; }
    std::int32_t Total() const { return total_; }
    // The chosen day at the time of day at which the dialog was built.
    std::time_t DateTime() const { return dateTime_; }

    // The shipment identity made of the values; throws std::invalid_argument when
    // the date cannot be turned into a timestamp.
    torvane::ShipmentIdentity Identity() const;
    // The same values with an empty timestamp, for callers that check them
    // before the date is turned into a timestamp.
    torvane::ShipmentIdentity Values() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct CheckedField {
        QLineEdit* edit = nullptr;
        void (CNuovaSpedizioneDLg::*check)() = nullptr;
        bool hasFocus = false;
    };

    void LoadDestinationList();
    // Reads the values from the controls. False, with the message shown and the
    // focus back in the total field, when the total is not a number; the total and
    // the date then keep their earlier values.
    bool SaveValues();
    std::optional<std::string> LookUpCode(const QString& code, std::string_view invalid);
    void CheckCode1();
    void CheckCode2();
    void CheckTotal();
    void Confirm();

    AppContext& context_;
    QComboBox* destinationBox_;
    QComboBox* methodBox_;
    QDateEdit* dateEdit_;
    QLineEdit* code1Edit_;
    QLineEdit* code2Edit_;
    QLineEdit* totalEdit_;
    QPushButton* confirmButton_;
    QPushButton* cancelButton_;
    CheckedField checked_[3];
    bool checking_ = false;
    bool archiveTooLargeSaid_ = false;  // the archive over the size a lookup reads, said once

    QString destination_;
    QString method_;
    QString code1_;
    QString description1_;
    QString code2_;
    QString description2_;
    std::int32_t total_ = 0;
    std::time_t builtAt_;
    QDate builtDate_;
    QTime builtTime_;
    std::time_t dateTime_;
};
