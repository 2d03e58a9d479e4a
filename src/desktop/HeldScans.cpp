#include "desktop/HeldScans.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "common/texts.h"
#include "desktop/QtText.h"

void ScanWindow::DropHeldScans() {
    held_.clear();
    unfinished_.clear();
    waiting_ = false;
}

void ScanWindow::HoldBack(const QString& scan) {
    held_.prepend(scan);
    waiting_ = true;
}

bool ScanWindow::QueueKey(int key, const QString& text) {
    if (!HasHeldInput() && !waiting_)
        return false;
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            held_.append(unfinished_);
            unfinished_.clear();
            waiting_ = false;
            SubmitHeldScans();
            return true;
        case Qt::Key_Backspace:
            unfinished_.chop(1);
            return true;
        default:
            break;
    }
    if (!text.isEmpty() && text.at(0).isPrint()) {
        unfinished_ += text;
        return true;
    }
    return false;  // arrows, Delete: the field's own
}

void ScanWindow::SubmitHeldScans() {
    if (submitting_ || openBoxes_ > 0 || waiting_)
        return;
    submitting_ = true;
    while (!held_.isEmpty() && TakesScans() && !waiting_) {
        const QString scan = held_.takeFirst();
        SubmitScan(scan);
    }
    if (held_.isEmpty() && !waiting_ && !unfinished_.isEmpty() && TakesScans()) {
        const QString characters = unfinished_;
        unfinished_.clear();
        ContinueScan(characters);
    }
    submitting_ = false;
}

namespace {

// How long a closed box waits for the window to have the keyboard again before
// it goes all the same (a window whose activation never comes).
constexpr int kFocusBackMs = 1000;

// Catches, for as long as it lives, every key pressed in one message box and in
// the window it is shown over: the keys of a scan are held for the window; the
// others reach the box as usual, and none reaches the window, which takes no
// click, wheel or close either while the box is up. An application event
// filter, so that it sees each key before any of the box's buttons, the box, the
// window or its serial field can act on it.
class ScanCatcher : public QObject {
public:
    ScanCatcher(QMessageBox& box, ScanWindow& window, QWidget& windowWidget)
        : box_(box), window_(window), windowWidget_(windowWidget) {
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

    // The box has given its answer: from now on every key is the next scans'.
    void BoxClosed() { closed_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        const bool inBox = widget == &box_ || box_.isAncestorOf(widget);
        const bool inWindow = !inBox && widget->window() == windowWidget_.window();
        if (!inBox && !inWindow)
            return false;
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                return inBox && !closed_ ? BoxKey(*key) : WindowKey(*key);
            }
            case QEvent::ShortcutOverride:
                // No shortcut of the window fires under the box.
                if (inBox && !closed_)
                    return false;
                event->accept();
                return true;
            case QEvent::KeyRelease:
                return inWindow || closed_;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
                return inWindow || closed_;  // a box that has answered takes no second click
            case QEvent::Close:
                if (!inWindow)
                    return false;
                event->ignore();
                return true;
            default:
                return false;
        }
    }

private:
    // A key in the open box.
    bool BoxKey(const QKeyEvent& key) {
        // Shortcuts (Alt with a mnemonic, Ctrl+C to copy the text) are deliberate.
        if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (pending_.isEmpty())
                    return false;  // Enter alone closes the box, as always
                break;
            case Qt::Key_Escape:
                return !pending_.isEmpty();  // never closes the box in mid-scan
            case Qt::Key_Space:
                if (pending_.isEmpty())
                    return false;  // presses the focused button, as always
                break;
            case Qt::Key_Backspace:
                if (pending_.isEmpty())
                    return false;
                break;
            default:
                break;
        }
        return ScanKey(key);
    }

    // A key that reaches the window under the box, or any key once the box has
    // answered: part of a scan, or nothing.
    bool WindowKey(const QKeyEvent& key) {
        if (!(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            ScanKey(key);
        return true;
    }

    // Adds the key to the scan being typed; true when it was one of a scan's.
    bool ScanKey(const QKeyEvent& key) {
        switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (pending_.isEmpty())
                    return false;
                window_.HoldScan(pending_);
                pending_.clear();
                ShowCount();
                return true;
            case Qt::Key_Backspace:
                if (pending_.isEmpty())
                    return false;
                pending_.chop(1);
                return true;
            default:
                break;
        }
        const QString typed = key.text();
        if (typed.isEmpty() || !typed.at(0).isPrint())
            return false;
        pending_ += typed;
        return true;
    }

    void ShowCount() {
        if (closed_)
            return;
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
    QWidget& windowWidget_;
    QString pending_;  // the characters of the scan being typed
    bool closed_ = false;
};

// Asks the platform for the keyboard for the window. Not QWidget::activateWindow,
// which does nothing while the window's own box has the keyboard: the box would
// then hide with the keyboard going nowhere, and the keys typed until something
// gave it back would be lost.
void GiveKeyboard(QWidget& window) {
    if (QWindow* handle = window.window()->windowHandle())
        handle->requestActivate();
}

// Runs the event loop until the window has the keyboard, or for a bounded time:
// the keys sent meanwhile to the box that has answered are still caught.
void WaitForKeyboard(QWidget& window) {
    QWindow* handle = window.window()->windowHandle();
    if (!handle || !window.isVisible())
        return;
    if (QGuiApplication::focusWindow() == handle) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &loop,
                     [&loop, handle](QWindow* now) {
                         if (now == handle)
                             loop.quit();
                     });
    QTimer::singleShot(kFocusBackMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The keys the platform read before it moved the keyboard may still wait to
    // be delivered to the box (the move itself is delivered at once): delivered
    // now, while the box is there and they are caught, not once it is gone.
    QCoreApplication::processEvents();
}

}  // namespace

QMessageBox::StandardButton ExecMessageBox(QMessageBox& box) {
    QWidget* parent = box.parentWidget();
    auto* window = dynamic_cast<ScanWindow*>(parent);
    if (!window || !window->TakesScans()) {
        box.exec();
        return box.standardButton(box.clickedButton());
    }
    {
        ScanCatcher catcher(box, *window, *parent);
        // Not modal: a window blocked by the box would have the keys sent to it
        // before the box has the keyboard dropped on the way; the catcher keeps
        // them, and keeps the window from taking anything else.
        box.setWindowModality(Qt::NonModal);
        QEventLoop loop;
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        // The keyboard goes back to the window before the box hides (the box has
        // answered: every key from now on is the next scans'), and the box stays
        // until the window has it, so that no key is sent to a box that is gone.
        QPointer<QWidget> back(parent);
        QObject::connect(&box, &QMessageBox::buttonClicked, &loop, [back, &catcher, &box] {
            catcher.BoxClosed();
            if (back && back->isVisible()) {
                // A box answered before the platform gave it the keyboard would
                // take it afterwards, hidden: that comes first.
                WaitForKeyboard(box);
                GiveKeyboard(*back);
                WaitForKeyboard(*back);
            }
        });
        box.show();
        box.activateWindow();
        loop.exec(QEventLoop::DialogExec);
        catcher.BoxClosed();
        if (parent->isVisible()) {
            GiveKeyboard(*parent);
            WaitForKeyboard(*parent);
        }
    }
    // Submitted once the code that showed the box has finished (a refusal's caller,
    // a command that goes on to its next box): the window closed meanwhile takes
    // nothing.
    if (window->HasHeldInput()) {
        QTimer::singleShot(0, parent, [window] { window->SubmitHeldScans(); });
    }
    return box.standardButton(box.clickedButton());
}
