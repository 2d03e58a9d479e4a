#pragma once
// Desktop services for dialog tests: every message and question is recorded, the
// answers, picked files and child-dialog runs come from a script, and nothing is
// ever shown modally.

#include <QDialog>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "desktop/DesktopServices.h"

class ScriptedDesktopServices final : public DesktopServices {
public:
    struct Message {
        QString text;
        MessageKind kind;
    };

    bool AskYesNo(QWidget* parent, const QString& text) override;
    // Recorded as a message (kind Warning) and in `offers`; answered from
    // offerAnswers, unscripted: OK.
    bool OfferAction(QWidget* parent, const QString& text, const QString& action) override;
    QString PickExistingFile(QWidget* parent, const QString& title, const QString& nameFilter,
                             const QString& defaultSuffix, const QString& initialPath) override;
    QString PickFolder(QWidget* parent, const QString& startFolder) override;
    void SetClipboardText(const QString& text) override;
    int RunModal(QDialog& dialog) override;

    // Texts of the messages shown so far, oldest first.
    QStringList MessageTexts() const;
    void Clear();

    // Script. An unscripted question is answered No; an unscripted picker is
    // cancelled; an unscripted child dialog is rejected without being shown.
    std::deque<bool> answers;
    std::deque<bool> offerAnswers;
    std::deque<QString> pickedFiles;
    std::deque<QString> pickedFolders;
    // Each child dialog run takes the next handler, which drives the dialog's
    // widgets and returns its result (for instance after clicking a button).
    std::deque<std::function<int(QDialog&)>> modalHandlers;
    // Called with every message as it is shown (for instance to change focus).
    std::function<void(const QString&)> onMessage;

    // Record.
    std::vector<Message> messages;
    QStringList questions;
    QStringList offers;  // "<text>|<action>" of every OfferAction
    struct FilePick {
        QString title, filter, suffix, initial;
    };
    std::vector<FilePick> filePicks;
    QStringList folderStarts;
    QString clipboard;
    int clipboardSets = 0;
    int unscriptedQuestions = 0;

protected:
    void DoShowMessage(QWidget* parent, const QString& text, MessageKind kind) override;
};
