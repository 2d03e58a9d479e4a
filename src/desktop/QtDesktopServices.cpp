/*
 * Puts questions and messages to the operator through Qt widgets, runs each until it is answered
 * and reads the answer before the widget goes. Message boxes run through ExecMessageBox, so a
 * parent that takes scans keeps them; the pickers and child dialogs use plain exec, which holds
 * none. A cancelled picker gives an empty string.
 */
#include "desktop/QtDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "desktop/HeldScans.h"

// The boxes are built as QMessageBox's static functions build them, and run by
// ExecMessageBox, which holds the scans typed into a scanning window's box.
void QtDesktopServices::DoShowMessage(QWidget* parent, const QString& text, MessageKind kind) {
    const bool warning = kind == MessageKind::Warning;
    if (warning)
        QApplication::beep();
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information,
                    QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    ExecMessageBox(box);
}

bool QtDesktopServices::AskYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Enter pressed with no scan pending answers No, so a stray key does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return ExecMessageBox(box) == QMessageBox::Yes;
}

bool QtDesktopServices::OfferAction(QWidget* parent, const QString& text, const QString& action) {
    QApplication::beep();
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    QPushButton* offered = box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(offered);
    ExecMessageBox(box);
    // The added button is not a standard one, so the button itself is compared: ExecMessageBox
    // returns NoButton for it.
    return box.clickedButton() == offered;
}

QString QtDesktopServices::PickExistingFile(QWidget* parent, const QString& title,
                                            const QString& nameFilter, const QString& defaultSuffix,
                                            const QString& initialPath) {
    QFileDialog dlg(parent, title, initialPath, nameFilter);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setDefaultSuffix(defaultSuffix);
    dlg.setOption(QFileDialog::DontResolveSymlinks, true);
    dlg.setOption(QFileDialog::ReadOnly, false);
    // The list is checked as well, because first() below needs at least one entry.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    // Qt spells paths with forward slashes: on Windows C:/dati/a.spd is returned as C:\dati\a.spd.
    return QDir::toNativeSeparators(dlg.selectedFiles().first());
}

QString QtDesktopServices::PickFolder(QWidget* parent, const QString& startFolder) {
    QFileDialog dlg(parent, QString(), startFolder);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setSizeGripEnabled(true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(dlg.selectedFiles().first());
}

void QtDesktopServices::SetClipboardText(const QString& text) {
    // Where the platform also has a mouse selection, as X11 does, that one is left alone.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

int QtDesktopServices::RunModal(QDialog& dialog) {
    return dialog.exec();
}
