#pragma once

#include "shipment/shipment_identity.h"

class CSerialEdit;
class CSerialList;
class QButtonGroup;
class QDialog;
class QLabel;
class QPushButton;
class QRadioButton;

// The widgets of the shipment window and their layout, made for one shipment;
// what they do is the window's part (CSpedizioneDlg).
struct CSpedizioneDlgUi {
    void Build(QDialog* window, const torvane::ShipmentIdentity& identity);

    QLabel* destination = nullptr;
    QLabel* method = nullptr;
    QRadioButton* firstRadio = nullptr;
    QRadioButton* secondRadio = nullptr;
    QButtonGroup* radios = nullptr;
    // Why the window is read-only (another desk has the shipment open); hidden
    // unless it is.
    QLabel* notice = nullptr;
    CSerialEdit* serialEdit = nullptr;
    CSerialList* list = nullptr;
    QLabel* counter = nullptr;
    QPushButton* exportButton = nullptr;
};
