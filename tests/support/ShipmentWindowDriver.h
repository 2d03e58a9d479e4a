#pragma once
// Driving the shipment window as the operator does: scanning into the serial edit,
// reading the list, selecting entries and choosing a command of the list's menu.

#include <QMenu>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <initializer_list>
#include <memory>

#include "shipment/CSerialList.h"
#include "shipment/CSpedizioneDlg.h"

// Types the serial into the edit and presses Enter, as the scanner does.
inline void Scan(CSpedizioneDlg& dlg, const QString& serial) {
    QTest::keyClicks(dlg.SerialEdit(), serial);
    QTest::keyClick(dlg.SerialEdit(), Qt::Key_Return);
}

// The list's entries as shown, first to last.
inline QStringList Rows(const CSpedizioneDlg& dlg) {
    QStringList rows;
    for (int i = 0; i < dlg.List()->count(); ++i) rows << dlg.List()->item(i)->text();
    return rows;
}

inline void Select(CSpedizioneDlg& dlg, std::initializer_list<int> rows) {
    for (int row : rows) dlg.List()->item(row)->setSelected(true);
}

// Chooses a command of the list's right-click menu.
inline void Command(CSpedizioneDlg& dlg, const QString& text) {
    std::unique_ptr<QMenu> menu = dlg.List()->BuildMenu();
    QVERIFY(menu != nullptr);
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    QFAIL("no such command");
}
