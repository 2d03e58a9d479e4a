/*
 * Stands in for the desktop in dialog tests. Each call first records what it was asked, then takes
 * the front item of its own queue, or a fixed default when that queue is empty, so a script must
 * list its answers in the order the code under test asks for them.
 */
#include "ScriptedDesktopServices.h"

void ScriptedDesktopServices::DoShowMessage(QWidget*, const QString& text, MessageKind kind) {
    // Recorded before the callback runs, so onMessage already finds the message in the list.
    messages.push_back({text, kind});
    if (onMessage)
        onMessage(text);
}

bool ScriptedDesktopServices::AskYesNo(QWidget*, const QString& text) {
    questions << text;
    if (answers.empty()) {
        // Counted, so that a test can tell a scripted No from a question it did not expect.
        ++unscriptedQuestions;
        return false;
    }
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedDesktopServices::OfferAction(QWidget* parent, const QString& text,
                                          const QString& action) {
    offers << text + "|" + action;
    DoShowMessage(parent, text, MessageKind::Warning);
    if (offerAnswers.empty())
        return false;
    const bool a = offerAnswers.front();
    offerAnswers.pop_front();
    return a;
}

QString ScriptedDesktopServices::PickExistingFile(QWidget*, const QString& title,
                                                  const QString& nameFilter,
                                                  const QString& defaultSuffix,
                                                  const QString& initialPath) {
    filePicks.push_back({title, nameFilter, defaultSuffix, initialPath});
    if (pickedFiles.empty())
        return {};
    QString f = pickedFiles.front();
    pickedFiles.pop_front();
    return f;
}

QString ScriptedDesktopServices::PickFolder(QWidget*, const QString& startFolder) {
    folderStarts << startFolder;
    if (pickedFolders.empty())
        return {};
    QString f = pickedFolders.front();
    pickedFolders.pop_front();
    return f;
}

void ScriptedDesktopServices::SetClipboardText(const QString& text) {
    clipboard = text;
    ++clipboardSets;
}

int ScriptedDesktopServices::RunModal(QDialog& dialog) {
    if (modalHandlers.empty())
        return QDialog::Rejected;
    // Taken off the queue before it runs, so a child dialog opened from within the handler gets
    // the next one.
    auto handler = std::move(modalHandlers.front());
    modalHandlers.pop_front();
    // The dialog is really shown, without an event loop of its own, so that the handler can give
    // it focus and click in it.
    dialog.setAttribute(Qt::WA_DontShowOnScreen, false);
    dialog.show();
    const int result = handler(dialog);
    dialog.hide();
    return result;
}

QStringList ScriptedDesktopServices::MessageTexts() const {
    QStringList out;
    for (const auto& m : messages) out << m.text;
    return out;
}

// Empties the recorded lists only; the scripted queues, the clipboard and the two counters keep
// their values.
void ScriptedDesktopServices::Clear() {
    messages.clear();
    questions.clear();
    filePicks.clear();
    offers.clear();
    folderStarts.clear();
}
