#pragma once
// Everything a dialog asks of the desktop beyond its own widgets: message boxes,
// yes/no questions, file and folder pickers, the clipboard and running a child
// dialog modally. The real implementation shows the real thing; the tests use a
// scripted one, so that no test ever blocks on a modal window.

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

enum class MessageKind {
    Information,  // a report: counts, confirmations
    Warning,      // a refusal or an error: also audible
};

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // A message box with an OK button only, the application name as caption.
    void ShowMessage(QWidget* parent, const QString& text,
                     MessageKind kind = MessageKind::Warning) {
        DoShowMessage(parent, text, kind);
    }

    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;

    // A warning box with OK and one more button captioned `action`; true when that
    // button closed it.
    virtual bool OfferAction(QWidget* parent, const QString& text, const QString& action) = 0;

    // The pickers give the path in the system's own spelling (C:\... on Windows),
    // as the operator reads it in the settings and the messages.
    // A file-open picker for an existing file; an empty result means cancelled.
    // nameFilter is a Qt name filter such as "spedizione (*.spd)".
    virtual QString PickExistingFile(QWidget* parent, const QString& title,
                                     const QString& nameFilter, const QString& defaultSuffix,
                                     const QString& initialPath) = 0;

    // A folder picker; an empty result means cancelled.
    virtual QString PickFolder(QWidget* parent, const QString& startFolder) = 0;

    // Replaces the clipboard's content with plain text.
    virtual void SetClipboardText(const QString& text) = 0;

    // Runs a child dialog modally and returns its result code.
    virtual int RunModal(QDialog& dialog) = 0;

protected:
    // ShowMessage with its kind spelt out (a default belongs on the caller's side).
    virtual void DoShowMessage(QWidget* parent, const QString& text, MessageKind kind) = 0;
};
