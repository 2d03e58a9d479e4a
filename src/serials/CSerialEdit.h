#pragma once

#include <QLineEdit>

// The edit a serial is scanned or typed into: letters become capitals, and the
// text never grows past a serial's length (a paste is cut); the shipment
// window's and the search window's. Which keys reach it in the shipment window,
// and what Enter does, is the shipment window's part.
class CSerialEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CSerialEdit(QWidget* parent = nullptr);

    static int Limit();
    // Whether the edit holds a whole serial and takes no more characters.
    bool IsFull() const { return text().size() >= Limit(); }
    // Adds characters as typing them would: capitals, cut at the limit.
    void Type(const QString& characters);

private:
    void Cut();
};
