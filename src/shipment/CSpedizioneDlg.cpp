#include "shipment/CSpedizioneDlg.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QValidator>

#include "common/file_io.h"
#include "serials/serial_entry.h"
#include "settings/settings_store.h"
#include "shipment/CSerialList.h"

namespace {
constexpr int kSerialEditLimit = 10;

// Letters typed or pasted into the serial edit become capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (QChar& c : input) c = c.toUpper();
        return Acceptable;
    }
};

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

CSpedizioneDlg::CSpedizioneDlg(AppContext& context, const torvane::ShipmentIdentity& identity,
                               bool archived, QWidget* parent)
    : QDialog(parent), context_(context), identity_(identity), archived_(archived) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    destination_ = new QLabel("Destinazione:", this);
    method_ = new QLabel("Metodo:", this);
    auto* header = new QHBoxLayout;
    header->addWidget(destination_);
    header->addStretch();
    header->addWidget(method_);

    auto* group = new QGroupBox(this);
    firstRadio_ = new QRadioButton("Radio1", group);
    secondRadio_ = new QRadioButton("Radio2", group);
    radios_ = new QButtonGroup(this);
    radios_->addButton(firstRadio_, 0);
    radios_->addButton(secondRadio_, 1);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(firstRadio_);
    groupLayout->addWidget(secondRadio_);

    serialEdit_ = new QLineEdit(this);
    serialEdit_->setFont(fixed);
    serialEdit_->setValidator(new UpperCaseValidator(serialEdit_));
    serialEdit_->installEventFilter(this);

    list_ = new CSerialList(this);
    list_->setFont(fixed);

    counter_ = new QLabel("0", this);
    counter_->setAlignment(Qt::AlignCenter);
    // Shown as the default button, but pressed only with the mouse: it never takes
    // the focus, and Enter is kept from the dialog (keyPressEvent).
    exportButton_ = new QPushButton("Esporta a JDE", this);
    exportButton_->setAutoDefault(false);
    exportButton_->setDefault(true);
    exportButton_->setFocusPolicy(Qt::NoFocus);
    auto* footer = new QHBoxLayout;
    footer->addWidget(counter_, 1);
    footer->addWidget(exportButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(group);
    layout->addWidget(serialEdit_);
    layout->addWidget(list_, 1);
    layout->addLayout(footer);
    resize(520, 600);

    connect(exportButton_, &QPushButton::clicked, this, &CSpedizioneDlg::OnExportJde);
    connect(serialEdit_, &QLineEdit::textChanged, this, &CSpedizioneDlg::CutSerialEdit);
    connect(firstRadio_, &QRadioButton::clicked, this, [this] { SetScanColumn(0); });
    connect(secondRadio_, &QRadioButton::clicked, this, [this] { SetScanColumn(1); });
    connect(list_, &CSerialList::ExportToNewRequested, this, &CSpedizioneDlg::OnExportToNew);
    connect(list_, &CSerialList::ExportToExistingRequested, this,
            &CSpedizioneDlg::OnExportToExisting);
    connect(list_, &CSerialList::ExportToWarehouseRequested, this,
            &CSpedizioneDlg::OnExportToWarehouse);
    connect(list_, &CSerialList::ImportFromWarehouseRequested, this,
            &CSpedizioneDlg::OnImportFromWarehouse);
    connect(list_, &CSerialList::DeleteRequested, this, &CSpedizioneDlg::OnDelete);

    const std::filesystem::path base =
        torvane::BuildShipmentPath(torvane::ReadWorkFolder(context_.settings), identity_);
    const auto extension = archived_ ? torvane::kArchivedExtension : torvane::kOpenExtension;
    for (const std::string& entry : torvane::LoadEntries(torvane::WithExtension(base, extension))) {
        list_->addItem(FromUtf8(entry));
    }

    setWindowTitle(FromUtf8(identity_.timestamp + " " + identity_.code1 + " " + identity_.code2));
    firstRadio_->setText(FromUtf8(identity_.description1));
    secondRadio_->setText(FromUtf8(identity_.description2));
    firstRadio_->setChecked(true);
    secondRadio_->setVisible(identity_.HasSecondProduct());
    destination_->setText(FromUtf8(identity_.destination));
    method_->setText(FromUtf8(identity_.method));

    list_->SetReadOnly(archived_);
    if (archived_) {
        serialEdit_->setEnabled(false);
    } else {
        serialEdit_->setFocus();
    }
    // A new shipment gets its empty file at once.
    SaveList();
}

torvane::Entries CSpedizioneDlg::Entries() const {
    torvane::Entries entries;
    entries.reserve(static_cast<std::size_t>(list_->count()));
    for (int i = 0; i < list_->count(); ++i)
        entries.push_back(list_->item(i)->text().toStdString());
    return entries;
}

bool CSpedizioneDlg::SaveList() {
    counter_->setText(FromUtf8(
        torvane::FormatCounter(static_cast<std::size_t>(list_->count()), identity_.total)));
    if (archived_)
        return true;
    const std::filesystem::path base =
        torvane::BuildShipmentPath(torvane::ReadWorkFolder(context_.settings), identity_);
    if (torvane::SaveShipmentFile(base, Entries()))
        return true;
    context_.desktop.ShowMessage(this, "Errore apertura file", MessageKind::Warning);
    return false;
}

bool CSpedizioneDlg::SubmitSerial() {
    const std::string text = serialEdit_->text().toStdString();
    serialEdit_->clear();
    torvane::Entries entries = Entries();
    const torvane::SubmitOutcome out = torvane::SubmitSerial(
        entries, context_.serials, text,
        torvane::PathFromUtf8(torvane::ReadWorkFolder(context_.settings)), scanColumn_);
    if (!out.Accepted()) {
        context_.desktop.ShowMessage(this, FromUtf8(out.message), MessageKind::Warning);
        return false;
    }
    const int row = static_cast<int>(out.placedAt);
    const QString placed = FromUtf8(entries[static_cast<std::size_t>(row)]);
    if (out.appended) {
        list_->addItem(placed);
    } else {
        list_->item(row)->setText(placed);
    }
    list_->scrollToItem(list_->item(row));
    SaveList();
    return true;
}

void CSpedizioneDlg::SetScanColumn(int column) {
    scanColumn_ = column;
    firstRadio_->setChecked(column == 0);
    secondRadio_->setChecked(column == 1);
    serialEdit_->setFocus(Qt::OtherFocusReason);
}

// Catches what the key filter lets through, such as a paste.
void CSpedizioneDlg::CutSerialEdit() {
    if (serialEdit_->text().size() > kSerialEditLimit) {
        serialEdit_->setText(serialEdit_->text().left(kSerialEditLimit));
    }
}

bool CSpedizioneDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched != serialEdit_ || event->type() != QEvent::KeyPress || !serialEdit_->isEnabled()) {
        return QDialog::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            SubmitSerial();
            return true;
        case Qt::Key_Backspace:
            return false;
        default:
            break;
    }
    // A full edit takes no more characters; editing keys and shortcuts still work.
    const QString typed = key->text();
    return !typed.isEmpty() && typed.at(0).isPrint() &&
           serialEdit_->text().size() >= kSerialEditLimit;
}

// No dialog keys: Enter presses no button and Escape does not close, wherever the
// focus is.
void CSpedizioneDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    event->ignore();
}

// Tab does not move the focus.
bool CSpedizioneDlg::focusNextPrevChild(bool) {
    return false;
}

void CSpedizioneDlg::reject() {
    if (context_.desktop.AskYesNo(this, "Conferma uscita ?"))
        QDialog::reject();
}

void CSpedizioneDlg::CloseWithoutAsking() {
    QDialog::reject();
}

void CSpedizioneDlg::OnExportToNew() {}
void CSpedizioneDlg::OnExportToExisting() {}
void CSpedizioneDlg::OnExportToWarehouse() {}
void CSpedizioneDlg::OnImportFromWarehouse() {}
void CSpedizioneDlg::OnDelete() {}
void CSpedizioneDlg::OnExportJde() {}
