#pragma once

#include <QListWidget>
#include <memory>

class QMenu;

// The list of a shipment's entries. A TAB in an entry starts the second column,
// shown at a fixed tab stop so the columns line up. A right click opens the menu
// "Gestione lista" (not in a read-only list) without changing the selection; its
// commands reach the owner as signals.
class CSerialList : public QListWidget {
    Q_OBJECT
public:
    explicit CSerialList(QWidget* parent = nullptr);

    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool IsReadOnly() const { return readOnly_; }

    // The right-click menu with its commands connected to the signals below, or
    // nothing when the list is read-only.
    std::unique_ptr<QMenu> BuildMenu();

    // The entry as shown: every TAB widened with spaces to the next tab stop.
    static QString DisplayText(const QString& entry);
    static constexpr int kTabStop = 12;  // characters

signals:
    void ExportToNewRequested();
    void ExportToExistingRequested();
    void ExportToWarehouseRequested();
    void ImportFromWarehouseRequested();
    void DeleteRequested();
    // The menu has closed, a command chosen and done or none.
    void MenuClosed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool readOnly_ = false;
};
