#include "desktop/HeldScans.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "common/texts.h"
#include "desktop/QtText.h"

void ScanWindow::DropHeldScans() {
    held_.clear();
    unfinished_.clear();
}

void ScanWindow::SubmitHeldScans() {
    if (submitting_ || openBoxes_ > 0)
        return;
    submitting_ = true;
    while (!held_.isEmpty() && TakesScans()) {
        const QString scan = held_.takeFirst();
        SubmitScan(scan);
    }
    if (held_.isEmpty() && !unfinished_.isEmpty() && TakesScans()) {
        const QString characters = unfinished_;
        unfinished_.clear();
        ContinueScan(characters);
    }
    submitting_ = false;
}

namespace {

// Catches, for as long as it lives, every key pressed in one message box: the
// keys of a scan are held for the window, the others reach the box as usual.
// An application event filter, so that it sees the key before any of the box's
// buttons or the box itself can act on it.
class ScanCatcher : public QObject {
public:
    ScanCatcher(QMessageBox& box, ScanWindow& window) : box_(box), window_(window) {
        ShowCount();
        window_.BoxOpened();
        qApp->installEventFilter(this);
    }
    ~ScanCatcher() override {
        qApp->removeEventFilter(this);
        window_.BoxClosed();
        if (!pending_.isEmpty())
            window_.HoldUnfinishedScan(pending_);
    }
    ScanCatcher(const ScanCatcher&) = delete;
    ScanCatcher& operator=(const ScanCatcher&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !InBox(watched))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shortcuts (Alt with a mnemonic, Ctrl+C to copy the text) are deliberate.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (pending_.isEmpty())
                    return false;  // Enter alone closes the box, as always
                window_.HoldScan(pending_);
                pending_.clear();
                ShowCount();
                return true;
            case Qt::Key_Escape:
                return !pending_.isEmpty();  // never closes the box in mid-scan
            case Qt::Key_Backspace:
                if (pending_.isEmpty())
                    return false;
                pending_.chop(1);
                return true;
            case Qt::Key_Space:
                if (pending_.isEmpty())
                    return false;  // presses the focused button, as always
                break;
            default:
                break;
        }
        const QString typed = key->text();
        if (typed.isEmpty() || !typed.at(0).isPrint())
            return false;
        pending_ += typed;
        return true;
    }

private:
    bool InBox(QObject* watched) const {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && (widget == &box_ || box_.isAncestorOf(widget));
    }
    void ShowCount() {
        const qsizetype count = window_.HeldScanCount();
        if (count == 0) {
            box_.setInformativeText(QString());
            return;
        }
        const QString note = Q(torvane::text::HeldScansNote(static_cast<std::size_t>(count)));
        box_.setInformativeText(note);
        // A label added to a box already shown would appear only at the next turn
        // of the event loop: the count is shown at once.
        for (QLabel* label : box_.findChildren<QLabel*>())
            if (label->text() == note && !label->isVisible() && box_.isVisible())
                label->show();
    }

    QMessageBox& box_;
    ScanWindow& window_;
    QString pending_;  // the characters of the scan being typed
};

}  // namespace

QMessageBox::StandardButton ExecMessageBox(QMessageBox& box) {
    QWidget* parent = box.parentWidget();
    auto* window = dynamic_cast<ScanWindow*>(parent);
    if (!window || !window->TakesScans()) {
        box.exec();
        return box.standardButton(box.clickedButton());
    }
    {
        ScanCatcher catcher(box, *window);
        box.exec();
    }
    // Submitted once the code that showed the box has finished (a refusal's caller,
    // a command that goes on to its next box): the window closed meanwhile takes
    // nothing.
    if (window->HasHeldInput()) {
        QTimer::singleShot(0, parent, [window] { window->SubmitHeldScans(); });
    }
    return box.standardButton(box.clickedButton());
}
