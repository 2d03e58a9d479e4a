/*
 * Collects the data of a new shipment and keeps a scanner's closing keys from driving the dialog.
 * An event filter on the window's controls swallows those keys and turns the loss of focus on a
 * code or on the total into a check of that field. The code checks look up the descriptions, and
 * SaveValues copies the other values from the controls into members. The accessors and Values()
 * read these members, not the controls, so they are current once Confirm has accepted the dialog.
 */
#include "shipment/CNuovaSpedizioneDLg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "common/texts.h"
#include "desktop/QtText.h"
#include "refdata/destinations.h"
#include "refdata/product_archive.h"
#include "settings/integer_field.h"

namespace {

// Shared by eventFilter and keyPressEvent, so both block the same keys. Shift+Tab arrives as
// Key_Backtab, and the keypad's Enter is a key of its own beside Return.
bool IsDialogKey(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
           key == Qt::Key_Enter || key == Qt::Key_Escape;
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    // Without this an editable combo box would add typed names to its own list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);  // a typed name is taken exactly as typed
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

}  // namespace

CNuovaSpedizioneDLg::CNuovaSpedizioneDLg(AppContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setWindowTitle(Q(torvane::text::kNewShipment));

    // The clock is read once, and the date, the time of day and the timestamp come from that one
    // reading, so they agree even when the dialog is opened around midnight.
    builtAt_ = context_.now();
    dateTime_ = builtAt_;
    const QDateTime built = QDateTime::fromSecsSinceEpoch(builtAt_);
    builtDate_ = built.date();
    builtTime_ = built.time();

    destinationBox_ = MakeCombo(this, "destination");
    methodBox_ = MakeCombo(this, "method");
    for (const std::string_view method : torvane::text::kMethods) methodBox_->addItem(Q(method));
    dateEdit_ = new QDateEdit(this);
    dateEdit_->setObjectName("date");
    dateEdit_->setCalendarPopup(true);
    dateEdit_->setDisplayFormat("dd/MM/yyyy");
    // The timestamp writes the year with two digits: keep to one century.
    dateEdit_->setDateRange(QDate(2000, 1, 1), QDate(2099, 12, 31));
    dateEdit_->setDate(builtDate_);
    code1Edit_ = MakeEdit(this, "code1");
    code2Edit_ = MakeEdit(this, "code2");
    totalEdit_ = MakeEdit(this, "total");
    totalEdit_->setText("0");
    confirmButton_ = new QPushButton(Q(torvane::text::kConfirm), this);
    confirmButton_->setObjectName("confirm");
    cancelButton_ = new QPushButton(Q(torvane::text::kCancel), this);
    cancelButton_->setObjectName("cancel");
    // With auto-default off, the focus does not move the default mark from the confirm button. The
    // mark is for the eye: Return is swallowed before it could press the button.
    for (QPushButton* b : {confirmButton_, cancelButton_}) b->setAutoDefault(false);
    confirmButton_->setDefault(true);

    // Sizes in the dialog's own units, a quarter of an average character.
    const int unit = fontMetrics().averageCharWidth();
    auto du = [unit](int n) { return n * unit / 4; };
    destinationBox_->setFixedWidth(du(120));
    methodBox_->setFixedWidth(du(120));
    dateEdit_->setFixedWidth(du(72));
    code1Edit_->setFixedWidth(du(120));
    code2Edit_->setFixedWidth(du(120));
    totalEdit_->setFixedWidth(du(40));
    for (QPushButton* b : {confirmButton_, cancelButton_}) b->setMinimumWidth(du(56));

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(du(12));
    form->addRow(Q(torvane::text::kDestinationLabel), destinationBox_);
    form->addRow(Q(torvane::text::kMethodLabel), methodBox_);
    form->addRow(Q(torvane::text::kDateLabel), dateEdit_);
    form->addRow(Q(torvane::text::kCode1Label), code1Edit_);
    form->addRow(Q(torvane::text::kCode2Label), code2Edit_);
    form->addRow(Q(torvane::text::kTotalLabel), totalEdit_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(confirmButton_);
    buttons->addSpacing(du(24));
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(du(10));
    layout->addLayout(buttons);
    // Ties the window to the size its layout asks for, so the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Pairs each field with the check to run when the focus leaves it; eventFilter finds the entry
    // by the field's pointer. A further checked field also needs a larger array in the class.
    checked_[0] = {code1Edit_, &CNuovaSpedizioneDLg::CheckCode1};
    checked_[1] = {code2Edit_, &CNuovaSpedizioneDLg::CheckCode2};
    checked_[2] = {totalEdit_, &CNuovaSpedizioneDLg::CheckTotal};
    // Every control of this window (the inner edits of the combo boxes and the date
    // included, the drop-down popups not) goes through eventFilter().
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->window() == this)
            w->installEventFilter(this);
    }

    connect(confirmButton_, &QPushButton::clicked, this, &CNuovaSpedizioneDLg::Confirm);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    LoadDestinationList();
    destinationBox_->setFocus();
}

void CNuovaSpedizioneDLg::LoadDestinationList() {
    const auto list = torvane::LoadDestinations(context_.settings);
    if (!list) {
        // The message belongs to the parent window because this dialog is still being built and is
        // not on the screen. The list then stays empty, but a destination can still be typed into
        // the box.
        context_.desktop.ShowMessage(parentWidget(), Q(torvane::text::kDestinationsOpenError));
    } else {
        QStringList names;
        names.reserve(static_cast<qsizetype>(list->names.size()));
        for (const std::string& name : list->names) names << Q(name);
        destinationBox_->addItems(names);
        if (list->cut)
            context_.desktop.ShowMessage(parentWidget(), Q(torvane::text::kDestinationsCut));
    }
    // Nothing chosen yet in either list.
    for (QComboBox* box : {destinationBox_, methodBox_}) {
        // A combo box selects its first entry when items are added to an empty list, so without
        // this reset the first destination and method would look chosen.
        box->setCurrentIndex(-1);
        box->clearEditText();
    }
}

bool CNuovaSpedizioneDLg::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            // Returning true ends the key press here, before the control or the dialog sees it.
            // The focus events below are merely observed and go on to the control.
            if (IsDialogKey(static_cast<QKeyEvent*>(event)->key()))
                return true;
            break;
        case QEvent::FocusIn:
            for (CheckedField& f : checked_) {
                if (f.edit == watched)
                    f.hasFocus = true;
            }
            break;
        case QEvent::FocusOut: {
            // Focus that leaves with the whole window (a message box, another
            // program, a context menu) comes back to the same field: not a leave.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Leaving hasFocus set here means the check still runs at the next real leave of the
            // field.
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                break;
            for (CheckedField& f : checked_) {
                if (f.edit != watched || !f.hasFocus)
                    continue;
                // Cleared before the test below, so a leave that happens during another check is
                // dropped, not put off. For example, when the total's check pulls the focus back
                // from code1Edit_, that field loses the focus without a lookup. Focus lost while
                // the dialog is not visible starts no check either.
                f.hasFocus = false;
                // One check at a time: a check that shows a message or moves the
                // focus must not set off the check of another field.
                if (checking_ || !isVisible())
                    continue;
                // Goes back to false at the end of the scope, even if the check throws; otherwise
                // no later check would run.
                QScopedValueRollback<bool> busy(checking_, true);
                (this->*f.check)();
            }
            break;
        }
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void CNuovaSpedizioneDLg::keyPressEvent(QKeyEvent* event) {
    // Catches these keys when they reach the dialog itself, which the filter does not watch.
    // QDialog would close on Escape and press the default button on Return.
    if (IsDialogKey(event->key())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Child widgets pass a Tab move up to their window, so this one override covers them. True tells
// Qt that the move was handled, though the focus stays where it is.
bool CNuovaSpedizioneDLg::focusNextPrevChild(bool) {
    return true;
}

bool CNuovaSpedizioneDLg::SaveValues() {
    code1_ = code1Edit_->text();
    code2_ = code2Edit_->text();
    destination_ = destinationBox_->currentText();
    method_ = methodBox_->currentText();
    // Leading digits are enough here, unlike the column fields of the settings: "12 pz" gives 12,
    // while "pz" is refused. The four texts above have been copied by then in either case.
    const auto total = torvane::ReadLeadingInteger(totalEdit_->text().toStdString());
    if (!total) {
        totalEdit_->setFocus(Qt::OtherFocusReason);
        totalEdit_->selectAll();
        context_.desktop.ShowMessage(this, Q(torvane::text::kNotAnInteger));
        return false;
    }
    total_ = *total;
    const QDate day = dateEdit_->date();
    // For the day of opening the original timestamp is used as it is, because converting local
    // time back could be an hour off when the clocks change. Another day takes the same time:
    // opened on 3 March at 14:20:05, choosing 5 March gives 5 March at 14:20:05.
    dateTime_ = day == builtDate_ ? builtAt_ : QDateTime(day, builtTime_).toSecsSinceEpoch();
    return true;
}

// The description of a code that is in the archive and can stand in a file name
// on every desk; nothing otherwise. An archive too large to read is said once in
// this dialog, in place of the code's message; after that its codes pass unsaid.
std::optional<std::string> CNuovaSpedizioneDLg::LookUpCode(const QString& code,
                                                           std::string_view invalid) {
    const std::string text = code.toStdString();
    // A code that cannot be part of a file name skips the archive and goes straight to the message
    // at the end.
    if (torvane::IsValidNameComponent(text)) {
        // Settings are read again at each lookup, so a changed archive path counts from the next
        // code on.
        const torvane::Settings settings = torvane::ReadSettings(context_.settings);
        const torvane::ProductLookup found = torvane::FindProduct(settings, text);
        if (found.description)
            return found.description;
        if (found.archiveTooLarge) {
            if (!archiveTooLargeSaid_) {
                archiveTooLargeSaid_ = true;
                context_.desktop.ShowMessage(
                    this, Q(torvane::text::ProductArchiveTooLarge(settings.productArchive)));
            }
            return std::nullopt;
        }
    }
    context_.desktop.ShowMessage(this, Q(invalid));
    return std::nullopt;
}

void CNuovaSpedizioneDLg::CheckCode1() {
    if (const auto description = LookUpCode(code1Edit_->text(), torvane::text::kInvalidCode1))
        description1_ = Q(*description);
}

void CNuovaSpedizioneDLg::CheckCode2() {
    const QString code = code2Edit_->text();
    if (code.isEmpty())
        return;  // the second product is optional
    if (const auto description = LookUpCode(code, torvane::text::kInvalidCode2))
        description2_ = Q(*description);
}

void CNuovaSpedizioneDLg::CheckTotal() {
    SaveValues();
    if (total_ == 0)
        context_.desktop.ShowMessage(this, Q(torvane::text::kInvalidTotal));
}

void CNuovaSpedizioneDLg::Confirm() {
    // Reads the controls once more, since they may have changed after the last check. If the total
    // cannot be read, the dialog stays open with the focus on it.
    if (SaveValues())
        accept();
}

torvane::ShipmentIdentity CNuovaSpedizioneDLg::Identity() const {
    // Starts from Values(), so the two results differ in the timestamp alone; an exception from
    // formatting it passes to the caller.
    torvane::ShipmentIdentity id = Values();
    id.timestamp = torvane::FormatTimestamp(dateTime_);
    return id;
}

torvane::ShipmentIdentity CNuovaSpedizioneDLg::Values() const {
    torvane::ShipmentIdentity id;
    id.destination = destination_.toStdString();
    id.method = method_.toStdString();
    id.code1 = code1_.toStdString();
    id.description1 = description1_.toStdString();
    id.code2 = code2_.toStdString();
    id.description2 = description2_.toStdString();
    id.total = total_;
    return id;
}
