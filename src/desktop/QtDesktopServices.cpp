#include "desktop/QtDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

void QtDesktopServices::DoShowMessage(QWidget* parent, const QString& text, MessageKind kind) {
    if (kind == MessageKind::Warning) {
        QApplication::beep();
        QMessageBox::warning(parent, QApplication::applicationName(), text, QMessageBox::Ok);
    } else {
        QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
    }
}

bool QtDesktopServices::AskYesNo(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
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
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

QString QtDesktopServices::PickFolder(QWidget* parent, const QString& startFolder) {
    QFileDialog dlg(parent, QString(), startFolder);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setSizeGripEnabled(true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

void QtDesktopServices::SetClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

int QtDesktopServices::RunModal(QDialog& dialog) {
    return dialog.exec();
}
