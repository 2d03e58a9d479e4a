#pragma once
// Filling the new-shipment dialog as an operator does: the destination and the
// method typed into their boxes, the number of pieces into its field, each given
// product code typed into its field and the field left (which looks the code up).

#include <QString>
#include <optional>

class QDialog;

struct NewShipmentValues {
    QString destination;
    QString method;
    // A code that is given is typed into its (emptied) field, which is then left;
    // the field of a code not given is never visited.
    std::optional<QString> code1;
    std::optional<QString> code2;
    QString total;
};

// Makes the dialog the active window and fills it; `d` is a CNuovaSpedizioneDLg.
void FillNewShipment(QDialog& d, const NewShipmentValues& v);
// Clicks "Conferma" and returns the dialog's result.
int ConfirmNewShipment(QDialog& d);
// Both: what a handler of the scripted desktop returns for the dialog.
int DescribeShipment(QDialog& d, const NewShipmentValues& v);
