/*
 * Fills and confirms the new-shipment dialog through its widgets, found by object name, so that
 * the dialog's own signal and focus handling runs as it does for an operator.
 */
#include "NewShipmentForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

template <typename T>
T* Child(QDialog& dlg, const char* name) {
    T* w = dlg.findChild<T*>(name);
    // Stops the whole test program, so callers can use the pointer unchecked.
    if (!w)
        qFatal("new-shipment dialog: no control %s", name);
    return w;
}

}  // namespace

void FillNewShipment(QDialog& dlg, const NewShipmentValues& v) {
    // Qt gives keyboard focus only within the active window, and the code lookup depends on a
    // field losing focus.
    QApplication::setActiveWindow(&dlg);
    if (!QTest::qWaitForWindowActive(&dlg))
        qFatal("new-shipment dialog not active");
    auto* destination = Child<QComboBox>(dlg, "destination");
    destination->setEditText(v.destination);
    Child<QComboBox>(dlg, "method")->setEditText(v.method);
    Child<QLineEdit>(dlg, "total")->setText(v.total);
    const struct {
        const char* field;
        const std::optional<QString>& code;
    } codes[] = {{"code1", v.code1}, {"code2", v.code2}};
    for (const auto& c : codes) {
        // An empty string still counts as given: the field is cleared and left with nothing typed.
        if (!c.code)
            continue;
        auto* edit = Child<QLineEdit>(dlg, c.field);
        edit->setFocus(Qt::MouseFocusReason);
        // Key clicks insert into the text already there.
        edit->clear();
        QTest::keyClicks(edit, *c.code);
        destination->setFocus(Qt::MouseFocusReason);  // leaving the field looks the code up
    }
}

int ConfirmNewShipment(QDialog& dlg) {
    QTest::mouseClick(Child<QPushButton>(dlg, "confirm"), Qt::LeftButton);
    return dlg.result();
}

int DescribeShipment(QDialog& dlg, const NewShipmentValues& v) {
    FillNewShipment(dlg, v);
    return ConfirmNewShipment(dlg);
}
