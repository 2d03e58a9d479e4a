/*
 * Builds the settings dialog and carries its result back to the store. The constructor takes a
 * copy of the stored settings in values_ and fills the controls from it. A picked path goes into
 * values_ at once, while the check box and the typed fields are read back in Confirm. The store
 * itself is written by EditSettings after the dialog was accepted, so a cancel discards the picks
 * along with the typed text.
 */
#include "settings/CImpostazioniDlg.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/texts.h"
#include "desktop/QtText.h"
#include "settings/integer_field.h"

namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* name, const std::string& text) {
    auto* edit = new QLineEdit(Q(text), parent);
    edit->setObjectName(name);
    return edit;
}

// Since the operator cannot type here, the text stays equal to the path held in values_, and
// Confirm has no need to read the path fields back.
QLineEdit* MakePathEdit(QWidget* parent, const char* name, const std::string& text) {
    QLineEdit* edit = MakeEdit(parent, name, text);
    edit->setReadOnly(true);  // changed through its picker only
    edit->setToolTip(edit->text());
    // Setting the text leaves the cursor at its end, which would scroll the start of a long path
    // out of view.
    edit->setCursorPosition(0);
    return edit;
}

QPushButton* MakeBrowseButton(QWidget* parent, const char* name) {
    const QString dots = Q(torvane::text::kBrowse);
    auto* button = new QPushButton(dots, parent);
    button->setObjectName(name);
    // In a QDialog an auto-default button becomes the default while it has the focus. With this
    // off, Return on a browse button still goes to the confirm button.
    button->setAutoDefault(false);
    // Three times the width of the caption: a caption of 12 pixels gives a button of 36.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(dots) * 3);
    return button;
}

// Text, tooltip and cursor change together, as MakePathEdit set them, so the tooltip cannot go on
// showing the path from before the pick.
void ShowPath(QLineEdit* edit, const QString& path) {
    edit->setText(path);
    edit->setToolTip(path);
    edit->setCursorPosition(0);
}

}  // namespace

// values_ is filled in the initializer list because the controls below take their first contents
// from it.
CImpostazioniDlg::CImpostazioniDlg(AppContext& context, QWidget* parent)
    : QDialog(parent), context_(context), values_(torvane::ReadSettings(context.settings)) {
    setWindowTitle(Q(torvane::text::kSettingsCaption));

    workFolderEdit_ = MakePathEdit(this, "workFolder", values_.workFolder);
    productArchiveEdit_ = MakePathEdit(this, "productArchive", values_.productArchive);
    destinationsEdit_ = MakePathEdit(this, "destinationsFile", values_.destinationsFile);
    auto* browseWork = MakeBrowseButton(this, "browseWorkFolder");
    auto* browseArchive = MakeBrowseButton(this, "browseProductArchive");
    auto* browseDestinations = MakeBrowseButton(this, "browseDestinationsFile");
    headerBox_ = new QCheckBox(this);
    headerBox_->setObjectName("header");
    headerBox_->setAccessibleName(Q(torvane::text::kHeaderLabel));
    // A stored number other than 1 shows as unticked; a stored 2, for example, becomes 0 when the
    // dialog is confirmed.
    headerBox_->setChecked(values_.header == 1);
    separatorEdit_ = MakeEdit(this, "separator", values_.separator);
    codeColumnEdit_ = MakeEdit(this, "codeColumn", std::to_string(values_.codeColumn));
    descriptionColumnEdit_ =
        MakeEdit(this, "descriptionColumn", std::to_string(values_.descriptionColumn));
    confirmButton_ = new QPushButton(Q(torvane::text::kConfirm), this);
    confirmButton_->setObjectName("confirm");
    confirmButton_->setDefault(true);
    cancelButton_ = new QPushButton(Q(torvane::text::kCancel), this);
    cancelButton_->setObjectName("cancel");
    cancelButton_->setAutoDefault(false);

    const int unit = fontMetrics().averageCharWidth();
    // Multiplies before dividing, so little is lost to whole-number rounding: with a character
    // width of 7, du(190) is 1330 / 4 = 332 and du(6) is 42 / 4 = 10.
    auto du = [unit](int n) { return n * unit / 4; };
    for (QLineEdit* e : {workFolderEdit_, productArchiveEdit_, destinationsEdit_}) {
        e->setMinimumWidth(du(190));
    }
    for (QLineEdit* e : {separatorEdit_, codeColumnEdit_, descriptionColumnEdit_}) {
        e->setFixedWidth(du(30));
    }
    for (QPushButton* b : {confirmButton_, cancelButton_}) b->setMinimumWidth(du(56));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(du(6));
    int row = 0;
    // row is captured by reference, so each call fills the current row and moves on to the next;
    // the order of the calls is the order on the screen.
    auto addPath = [&](std::string_view label, QLineEdit* edit, QPushButton* browse) {
        grid->addWidget(new QLabel(Q(label), this), row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(browse, row, 2);
        ++row;
    };
    addPath(torvane::text::kWorkFolderLabel, workFolderEdit_, browseWork);
    addPath(torvane::text::kProductArchiveLabel, productArchiveEdit_, browseArchive);
    addPath(torvane::text::kDestinationsFileLabel, destinationsEdit_, browseDestinations);
    // Row 3 stays without widgets and serves as a gap between the paths and the archive's layout;
    // the header line then goes to row 4.
    grid->setRowMinimumHeight(row++, du(6));
    // The caption stands in the label column, on the left of the box.
    auto* headerLabel = new QLabel(Q(torvane::text::kHeaderLabel), this);
    // A buddy answers a keyboard shortcut in the caption, not a mouse click, which is why the
    // event filter is needed as well.
    headerLabel->setBuddy(headerBox_);
    // eventFilter() recognises the caption by this name, so the two strings must stay equal.
    headerLabel->setObjectName("headerCaption");
    headerLabel->installEventFilter(this);  // a click on the caption ticks the box
    grid->addWidget(headerLabel, row, 0);
    grid->addWidget(headerBox_, row++, 1, Qt::AlignLeft);
    auto addNumber = [&](std::string_view label, QLineEdit* edit) {
        grid->addWidget(new QLabel(Q(label), this), row, 0);
        grid->addWidget(edit, row, 1, Qt::AlignLeft);
        ++row;
    };
    addNumber(torvane::text::kSeparatorLabel, separatorEdit_);
    addNumber(torvane::text::kCodeColumnLabel, codeColumnEdit_);
    addNumber(torvane::text::kDescriptionColumnLabel, descriptionColumnEdit_);
    // Spare width goes to the middle column: the path fields grow with the dialog, while the three
    // short fields keep their fixed width.
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(confirmButton_);
    buttons->addSpacing(du(24));
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(du(10));
    layout->addLayout(buttons);

    // The operator's keyboard order: the buttons first, then the fields.
    QWidget* order[] = {confirmButton_, cancelButton_,   headerBox_,        productArchiveEdit_,
                        separatorEdit_, workFolderEdit_, codeColumnEdit_,   descriptionColumnEdit_,
                        browseWork,     browseArchive,   destinationsEdit_, browseDestinations};
    // Each call puts one widget straight after the one before it, so the chain is built from the
    // front: twelve widgets take eleven calls.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    confirmButton_->setFocus();

    connect(browseWork, &QPushButton::clicked, this, &CImpostazioniDlg::BrowseWorkFolder);
    connect(browseArchive, &QPushButton::clicked, this, &CImpostazioniDlg::BrowseProductArchive);
    connect(browseDestinations, &QPushButton::clicked, this,
            &CImpostazioniDlg::BrowseDestinationsFile);
    connect(confirmButton_, &QPushButton::clicked, this, &CImpostazioniDlg::Confirm);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

// Acts on the left button's release over the caption and consumes it. The type is tested first
// because the cast to QMouseEvent is valid for mouse events alone. The new state reaches values_
// later, in Confirm.
bool CImpostazioniDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        watched->objectName() == "headerCaption") {
        headerBox_->toggle();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CImpostazioniDlg::BrowseWorkFolder() {
    // The picker gets the path from values_, so a second pick in the same dialog is given the
    // first one, not the stored one. An empty result counts as no choice and changes nothing.
    const QString folder = context_.desktop.PickFolder(this, Q(values_.workFolder));
    if (folder.isEmpty())
        return;
    // Qt writes paths with forward slashes; the same converted text is both stored and shown.
    const QString path = QDir::toNativeSeparators(folder);
    values_.workFolder = path.toStdString();
    ShowPath(workFolderEdit_, path);
}

void CImpostazioniDlg::BrowseProductArchive() {
    BrowseFile(productArchiveEdit_, values_.productArchive);
}

void CImpostazioniDlg::BrowseDestinationsFile() {
    BrowseFile(destinationsEdit_, values_.destinationsFile);
}

// member is a reference into values_, so the pick updates the very string that EditSettings later
// stores. It must belong to the same setting as edit.
void CImpostazioniDlg::BrowseFile(QLineEdit* edit, std::string& member) {
    const QString file = context_.desktop.PickExistingFile(
        this, Q(torvane::text::kPickFileTitle), Q(torvane::text::kCsvFilter), "csv", Q(member));
    if (file.isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(file);
    member = path.toStdString();
    ShowPath(edit, path);
}

// column is written on success alone, so a refused text leaves the earlier number in values_. The
// text is selected before the message appears, ready to be typed over afterwards.
bool CImpostazioniDlg::ReadColumn(QLineEdit* edit, int& column) {
    const auto value = torvane::ReadWholeInteger(edit->text().toStdString());
    if (!value) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        context_.desktop.ShowMessage(this, Q(torvane::text::kNotAnInteger));
        return false;
    }
    column = *value;
    return true;
}

// Stops at the first column that cannot be read and leaves the dialog open, so two bad columns are
// reported one at a time. Values already copied by then do no harm, since the next confirm reads
// the controls again and a cancel drops them.
void CImpostazioniDlg::Confirm() {
    values_.separator = separatorEdit_->text().toStdString();
    if (!ReadColumn(codeColumnEdit_, values_.codeColumn))
        return;
    if (!ReadColumn(descriptionColumnEdit_, values_.descriptionColumn))
        return;
    values_.header = headerBox_->isChecked() ? 1 : 0;
    accept();
}

// Values() returns a reference into dlg, so the settings have to be written before this function
// ends and destroys the dialog.
bool EditSettings(AppContext& ctx, QWidget* parent) {
    CImpostazioniDlg dlg(ctx, parent);
    if (ctx.desktop.RunModal(dlg) != QDialog::Accepted)
        return false;
    torvane::WriteSettings(ctx.settings, dlg.Values());
    return true;
}
