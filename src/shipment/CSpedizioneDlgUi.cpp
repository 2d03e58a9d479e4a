#include "shipment/CSpedizioneDlgUi.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/texts.h"
#include "desktop/QtText.h"
#include "serials/CSerialEdit.h"
#include "shipment/CSerialList.h"

namespace {
// A description read from the archive may end with the line's LF; a caption
// shows it on one line.
QString Caption(const std::string& description) {
    QString caption = Q(description);
    while (caption.endsWith('\n')) caption.chop(1);
    return caption;
}
}  // namespace

void CSpedizioneDlgUi::Build(QDialog* window, const torvane::ShipmentIdentity& identity) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    window->setWindowTitle(Q(identity.timestamp + " " + identity.code1 + " " + identity.code2));
    destination = new QLabel(Q(identity.destination), window);
    method = new QLabel(Q(identity.method), window);
    auto* header = new QHBoxLayout;
    header->addWidget(destination);
    header->addStretch();
    header->addWidget(method);

    // The scan column: the first product's, or the second's when there is one.
    auto* group = new QGroupBox(window);
    firstRadio = new QRadioButton(Caption(identity.description1), group);
    secondRadio = new QRadioButton(Caption(identity.description2), group);
    firstRadio->setChecked(true);
    secondRadio->setVisible(identity.HasSecondProduct());
    radios = new QButtonGroup(window);
    radios->addButton(firstRadio, 0);
    radios->addButton(secondRadio, 1);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(firstRadio);
    groupLayout->addWidget(secondRadio);

    notice = new QLabel(window);
    notice->setObjectName("readOnlyNotice");
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    QFont bold = notice->font();
    bold.setBold(true);
    notice->setFont(bold);
    notice->setStyleSheet("QLabel { color: #b00000; }");
    notice->hide();

    serialEdit = new CSerialEdit(window);
    serialEdit->setFont(fixed);
    list = new CSerialList(window);
    list->setFont(fixed);

    counter = new QLabel(window);
    counter->setAlignment(Qt::AlignCenter);
    // Shown as the default button, but pressed only with the mouse: it never takes
    // the focus, and Enter is kept from the window.
    exportButton = new QPushButton(Q(torvane::text::kExportToJdeButton), window);
    exportButton->setAutoDefault(false);
    exportButton->setDefault(true);
    exportButton->setFocusPolicy(Qt::NoFocus);
    auto* footer = new QHBoxLayout;
    footer->addWidget(counter, 1);
    footer->addWidget(exportButton);

    auto* layout = new QVBoxLayout(window);
    layout->addLayout(header);
    layout->addWidget(group);
    layout->addWidget(notice);
    layout->addWidget(serialEdit);
    layout->addWidget(list, 1);
    layout->addLayout(footer);
    window->resize(520, 600);
}
