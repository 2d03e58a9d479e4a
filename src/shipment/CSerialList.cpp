/*
 * Shows a list of entries and offers a context menu whose commands are handed on through the
 * Requested members, not carried out here. A delegate widens TABs at display time, so text read
 * from the items still has them. Right-button events are kept from the base class, which leaves
 * the selection untouched when the menu opens.
 */
#include "shipment/CSerialList.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include "common/texts.h"
#include "desktop/QtText.h"

namespace text = torvane::text;

namespace {
// Shows entries with their TABs widened; the entries themselves keep the TAB.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override {
        return CSerialList::DisplayText(value.toString());
    }
};
}  // namespace

CSerialList::CSerialList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Entries stay in the order in which they were inserted.
    setSortingEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setItemDelegate(new EntryDelegate(this));
}

QString CSerialList::DisplayText(const QString& entry) {
    QString out;
    out.reserve(entry.size() + kTabStop);
    for (QChar c : entry) {
        if (c == u'\t') {
            // The loop runs before it tests, so a TAB gives at least one space. Were kTabStop 8,
            // "AB" and a TAB would be filled to 8 characters, and a TAB after exactly 8 would add
            // 8 more.
            do {
                out += u' ';
            } while (out.size() % kTabStop != 0);
        } else {
            out += c;
        }
    }
    return out;
}

// The caller owns the menu, although it also has this list as its Qt parent; deleting it first
// removes it from the parent. A read-only list gives null.
std::unique_ptr<QMenu> CSerialList::BuildMenu() {
    if (readOnly_)
        return nullptr;
    auto menu = std::make_unique<QMenu>(Q(text::kListMenuTitle), this);
    connect(menu->addAction(Q(text::kExportToNewCommand)), &QAction::triggered, this,
            &CSerialList::ExportToNewRequested);
    connect(menu->addAction(Q(text::kExportToExistingCommand)), &QAction::triggered, this,
            &CSerialList::ExportToExistingRequested);
    connect(menu->addAction(Q(text::kExportToWarehouseCommand)), &QAction::triggered, this,
            &CSerialList::ExportToWarehouseRequested);
    menu->addSeparator();
    connect(menu->addAction(Q(text::kImportFromWarehouseCommand)), &QAction::triggered, this,
            &CSerialList::ImportFromWarehouseRequested);
    menu->addSeparator();
    connect(menu->addAction(Q(text::kDeleteCommand)), &QAction::triggered, this,
            &CSerialList::DeleteRequested);
    return menu;
}

// The right button never selects: the commands act on what the left button chose.
void CSerialList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void CSerialList::mouseReleaseEvent(QMouseEvent* event) {
    // The press was withheld from the base class, so its release is withheld too.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

void CSerialList::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListWidget::mouseDoubleClickEvent(event);
}

void CSerialList::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted even when there is no menu, so the request does not travel on to the parent widget.
    event->accept();
    if (auto menu = BuildMenu()) {
        // exec returns when the menu has closed, by a choice or not, and MenuClosed follows in
        // both cases; a read-only list does not emit it.
        menu->exec(event->globalPos());
        emit MenuClosed();
    }
}
