/*
 * Implements DesktopServices with real Qt boxes, pickers and the system clipboard; it adds no
 * state of its own, and callers reach the protected DoShowMessage through the base's ShowMessage,
 * which supplies the default kind.
 */
#pragma once

#include "desktop/DesktopServices.h"

class QtDesktopServices final : public DesktopServices {
public:
    bool AskYesNo(QWidget* parent, const QString& text) override;
    bool OfferAction(QWidget* parent, const QString& text, const QString& action) override;
    QString PickExistingFile(QWidget* parent, const QString& title, const QString& nameFilter,
                             const QString& defaultSuffix, const QString& initialPath) override;
    QString PickFolder(QWidget* parent, const QString& startFolder) override;
    void SetClipboardText(const QString& text) override;
    int RunModal(QDialog& dialog) override;

protected:
    void DoShowMessage(QWidget* parent, const QString& text, MessageKind kind) override;
};
