#include "app/CTorvaneDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CTorvaneDlg::CTorvaneDlg(AppContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setWindowTitle("Torvane");
    auto* layout = new QVBoxLayout(this);
    auto* banner = new QLabel("Torvane", this);
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);
    newButton_ = new QPushButton("Nuova spedizione", this);
    openButton_ = new QPushButton("Apri spedizione", this);
    openArchivedButton_ = new QPushButton("Apri spedizione archiviata", this);
    settingsButton_ = new QPushButton("Impostazioni", this);
    for (QPushButton* b : {newButton_, openButton_, openArchivedButton_}) {
        b->setAutoDefault(false);
        layout->addWidget(b);
    }
    layout->addSpacing(16);
    settingsButton_->setAutoDefault(false);
    layout->addWidget(settingsButton_);
    connect(newButton_, &QPushButton::clicked, this, &CTorvaneDlg::NewShipment);
    connect(openButton_, &QPushButton::clicked, this, [this] { OpenShipmentFile(false); });
    connect(openArchivedButton_, &QPushButton::clicked, this, [this] { OpenShipmentFile(true); });
    connect(settingsButton_, &QPushButton::clicked, this, &CTorvaneDlg::EditSettings);
}

void CTorvaneDlg::NewShipment() {}
void CTorvaneDlg::OpenShipmentFile(bool) {}
void CTorvaneDlg::EditSettings() {}
void CTorvaneDlg::ShowAbout() {}
