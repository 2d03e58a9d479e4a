#pragma once
// Scans typed while a message box is open. Operators scan fast and read late: a
// scan typed into a box would otherwise be lost (its characters go nowhere and
// its Enter closes the box), or could even answer a question when a serial holds
// a button's mnemonic letter ("S", "N"). A window into which a scanner types is a
// ScanWindow: while one of its boxes is open (ExecMessageBox), every scan typed
// into the box is held here instead, and once the box has closed the held scans
// are submitted to the window in order, as if typed into its scan field then.
//
// The window's own keys are kept as well, whatever their timing: the box is shown
// without blocking the window, so that the keys a scanner sends before the box
// has the keyboard (and after it has let it go) reach this program instead of
// being dropped on the way to a blocked window; they are caught for the box as if
// typed into it, while the window takes no click and no close of its own. The
// keyboard is handed back to the window before the box hides, and the box stays
// until the window has it again. Keys typed into the scan field while scans are
// held queue behind them (QueueKey), so that the order is kept.

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

class ScanWindow {
public:
    virtual ~ScanWindow() = default;

    // The completed scans waiting to be submitted, first to last.
    const QStringList& HeldScans() const { return held_; }
    qsizetype HeldScanCount() const { return held_.size(); }
    // A scan completed: the characters left unfinished before it are its start.
    void HoldScan(const QString& scan) {
        held_.append(unfinished_ + scan);
        unfinished_.clear();
    }
    // Characters typed without their Enter when the box closed: they go to the
    // scan field once the held scans are submitted, so that the rest of the scan
    // typed there completes it.
    void HoldUnfinishedScan(const QString& characters) { unfinished_ += characters; }
    bool HasHeldInput() const { return !held_.isEmpty() || !unfinished_.isEmpty(); }
    // The characters typed after the last held scan, without their Enter.
    const QString& UnfinishedScan() const { return unfinished_; }
    // Forgets what is held (the window closes without it).
    void DropHeldScans();

    // A scan refused for a reason that lasts (the work folder is not there): held
    // first, with the scans after it, and submitted with the next scan's Enter
    // rather than as soon as the box closes, which would refuse it again at once.
    void HoldBack(const QString& scan);
    bool WaitsForNextScan() const { return waiting_; }

    // A key typed into the scan field: while scans are held (or wait), it joins
    // them in order instead of reaching the field: characters extend the scan being
    // typed, Backspace takes one back, Enter holds it and submits what is held.
    // True when the key was taken.
    bool QueueKey(int key, const QString& text);

    // Submits the held scans, first to last, each through SubmitScan. A refusal
    // shows its box, which may hold further scans: they join the queue after the
    // ones already waiting and are submitted by this same call. A call made while
    // one is running does nothing, so the order is kept; so does a call made while
    // one of the window's boxes is open (the code that showed it has not finished:
    // the box's closing calls again). Nothing is submitted while the window takes
    // no scans.
    void SubmitHeldScans();

    // Kept by ExecMessageBox: how many of the window's boxes are open now.
    void BoxOpened() { ++openBoxes_; }
    void BoxClosed() { --openBoxes_; }

    // True while scans typed into this window's boxes are to be held: the window
    // is shown and takes scans.
    virtual bool TakesScans() const = 0;

protected:
    // Submits a text exactly as if it had been typed into the scan field and
    // Enter pressed.
    virtual void SubmitScan(const QString& text) = 0;
    // Puts characters into the scan field as if typed there, without Enter.
    virtual void ContinueScan(const QString& characters) = 0;

private:
    QStringList held_;
    QString unfinished_;
    bool submitting_ = false;
    bool waiting_ = false;
    int openBoxes_ = 0;
};

// Runs a message box and returns the standard button that closed it (NoButton
// when none did). When the box's parent is a ScanWindow that takes scans,
// keystrokes forming a scan (printable characters, then Enter) never reach the
// box: each completed scan is held for the window and counted under the box's
// text, and the held scans are submitted once the event loop runs after the box
// has closed. The same holds for the keys that reach the window itself while the
// box is up; the window takes no click meanwhile. The box still closes by a
// click on a button, or by Enter, Space or Escape pressed in it with no scan
// characters pending. Any other parent gets the box modally, exactly as Qt shows
// it.
QMessageBox::StandardButton ExecMessageBox(QMessageBox& box);
