#include "app/CTorvaneDlg.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/CAboutDlg.h"
#include "app/Resources.h"
#include "common/file_io.h"
#include "refdata/product_archive.h"
#include "settings/CImpostazioniDlg.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/new_shipment.h"
#include "shipment/parse_shipment_path.h"
#include "desktop/QtText.h"

namespace {
// The progress window appears only when the build lasts longer than this.
constexpr qint64 kProgressDelayMs = 200;
constexpr qint64 kProgressRefreshMs = 100;
}  // namespace

CTorvaneDlg::CTorvaneDlg(AppContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    InitTorvaneResources();
    setWindowTitle("Torvane");
    setWindowIcon(QIcon(":/torvane/torvane.png"));

    auto* banner = new QLabel(this);
    banner->setObjectName("banner");
    banner->setPixmap(QPixmap(":/torvane/banner.png"));
    banner->setAlignment(Qt::AlignCenter);

    newButton_ = new QPushButton("Nuova spedizione", this);
    openButton_ = new QPushButton("Apri spedizione", this);
    openArchivedButton_ = new QPushButton("Apri spedizione archiviata", this);
    settingsButton_ = new QPushButton("Impostazioni", this);
    aboutButton_ = new QToolButton(this);
    aboutButton_->setText("?");
    aboutButton_->setToolTip("Informazioni su Torvane");
    aboutButton_->setAutoRaise(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(banner);
    layout->addSpacing(6);
    for (QPushButton* b : {newButton_, openButton_, openArchivedButton_}) {
        b->setMinimumHeight(32);
        layout->addWidget(b);
    }
    layout->addSpacing(18);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(aboutButton_);
    bottom->addStretch(1);
    bottom->addWidget(settingsButton_);
    layout->addLayout(bottom);
    for (QPushButton* b : {newButton_, openButton_, openArchivedButton_, settingsButton_}) {
        b->setAutoDefault(false);
    }
    setTabOrder(newButton_, openButton_);
    setTabOrder(openButton_, settingsButton_);
    setTabOrder(settingsButton_, openArchivedButton_);

    // The About entry is also on the window's context menu.
    auto* about = new QAction("&Informazioni su Torvane...", this);
    about->setShortcut(QKeySequence::HelpContents);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(newButton_, &QPushButton::clicked, this, &CTorvaneDlg::NewShipment);
    connect(openButton_, &QPushButton::clicked, this, [this] { OpenShipmentFile(false); });
    connect(openArchivedButton_, &QPushButton::clicked, this, [this] { OpenShipmentFile(true); });
    connect(settingsButton_, &QPushButton::clicked, this, &CTorvaneDlg::EditSettings);
    connect(aboutButton_, &QToolButton::clicked, this, &CTorvaneDlg::ShowAbout);
    connect(about, &QAction::triggered, this, &CTorvaneDlg::ShowAbout);

    setFixedSize(sizeHint().expandedTo(QSize(280, 0)));
}

void CTorvaneDlg::BuildIndex() {
    const std::string work = torvane::ReadWorkFolder(context_.settings);
    context_.serials.Clear();

    QProgressDialog progress;
    progress.setWindowTitle(QApplication::applicationName());
    progress.setCancelButton(nullptr);  // a half-built index would let duplicates through
    progress.setRange(0, 0);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setObjectName("indexProgress");
    auto label = [this](const torvane::BuildProgress& p) {
        return QString("Lettura delle spedizioni in corso...\n%1 file letti, %2 numeri di serie")
            .arg(p.files)
            .arg(context_.serials.Count());
    };
    QElapsedTimer clock;
    clock.start();
    qint64 lastRefresh = -kProgressRefreshMs;
    const torvane::BuildReport report = torvane::BuildSerialIndex(
        context_.serials, torvane::WorkFolder(torvane::PathFromUtf8(work)),
        [&](const torvane::BuildProgress& p) {
            const qint64 now = clock.elapsed();
            if (now < kProgressDelayMs || now - lastRefresh < kProgressRefreshMs)
                return;
            lastRefresh = now;
            progress.setLabelText(label(p));
            if (!progress.isVisible())
                progress.show();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    progress.hide();
    // Serials the build could not see would be accepted again all day: say so once.
    if (report.workFolderMissing) {
        context_.desktop.ShowMessage(this, "Cartella lavoro non trovata: " + Q(work));
    } else if (report.unreadable > 0) {
        context_.desktop.ShowMessage(
            this, QString("%1 file o cartelle non letti, i loro numeri di serie non sono "
                          "controllati: %2")
                      .arg(report.unreadable)
                      .arg(Q(torvane::PathToUtf8(report.firstUnreadable))));
    }
    if (report.dropped > 0) {
        context_.desktop.ShowMessage(
            this,
            Q(std::string(torvane::kIndexFullMessage)) +
                QString("\n%1 numeri di serie non sono stati registrati.").arg(report.dropped));
    }
}

void CTorvaneDlg::NewShipment() {
    CNuovaSpedizioneDLg dlg(context_, this);
    if (context_.desktop.RunModal(dlg) != QDialog::Accepted)
        return;
    torvane::ShipmentIdentity id = dlg.Values();
    const std::string refusal = torvane::CheckNewShipment(id);
    if (!refusal.empty()) {
        context_.desktop.ShowMessage(this, Q(refusal));
        return;
    }
    try {
        id.timestamp = torvane::FormatTimestamp(dlg.DateTime());
    } catch (const std::invalid_argument&) {
        context_.desktop.ShowMessage(this, Q(std::string(torvane::kInvalidDateMessage)));
        return;
    }
    RunShipment(id, false);
}

void CTorvaneDlg::RunShipment(const torvane::ShipmentIdentity& id, bool archived) {
    CSpedizioneDlg shipment(context_, id, archived, this);
    if (!shipment.Loaded()) {
        context_.desktop.ShowMessage(this, shipment.LoadRefusal());
        return;
    }
    context_.desktop.RunModal(shipment);
}

void CTorvaneDlg::OpenShipmentFile(bool archived) {
    const QString file = context_.desktop.PickExistingFile(
        this, archived ? "Apri spedizione archiviata" : "Apri spedizione",
        archived ? "spedizione archiviata (*.spx)" : "spedizione (*.spd)", archived ? "spx" : "spd",
        QString());
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    const std::string fullPath = QDir::toNativeSeparators(info.absoluteFilePath()).toStdString();
    const std::string fileName = info.fileName().toStdString();

    auto refuseName = [&] {
        context_.desktop.ShowMessage(this, Q(torvane::NotAShipmentNameMessage(fileName)));
    };
    torvane::ParsedShipmentPath parsed;
    try {
        parsed = torvane::ParseShipmentPath(fullPath, fileName);
    } catch (const std::invalid_argument&) {
        refuseName();
        return;
    }
    // The identity decides where the shipment is written: its parts must stay
    // in their place in the work folder tree (the year-month folder comes from
    // the name's first field).
    if (!torvane::IsValidFolderComponent(torvane::YearMonth(parsed.timestamp))) {
        refuseName();
        return;
    }
    if (!torvane::IsValidFolderComponent(parsed.destination)) {
        context_.desktop.ShowMessage(this, "Destinazione non valida");
        return;
    }
    if (!torvane::IsValidFolderComponent(parsed.method)) {
        context_.desktop.ShowMessage(this, "Metodo non valido");
        return;
    }

    torvane::ShipmentIdentity id;
    id.destination = parsed.destination;
    id.method = parsed.method;
    id.timestamp = parsed.timestamp;
    id.code1 = parsed.code1;
    id.code2 = parsed.code2;
    id.total = parsed.total;
    const auto description1 = torvane::LookupProduct(context_.settings, id.code1);
    if (!description1) {
        context_.desktop.ShowMessage(this, "Codice prodotto 1 non valido");
        return;
    }
    id.description1 = *description1;
    if (!id.code2.empty()) {
        const auto description2 = torvane::LookupProduct(context_.settings, id.code2);
        if (!description2) {
            context_.desktop.ShowMessage(this, "Codice prodotto 2 non valido");
            return;
        }
        id.description2 = *description2;
    }
    RunShipment(id, archived);
}

void CTorvaneDlg::EditSettings() {
    const std::string before = torvane::ReadWorkFolder(context_.settings);
    ::EditSettings(context_, this);
    // The index holds the serials of one work folder: another one is read afresh,
    // or the serials it holds would be accepted again.
    if (torvane::ReadWorkFolder(context_.settings) != before)
        BuildIndex();
}

void CTorvaneDlg::ShowAbout() {
    CAboutDlg about(this);
    context_.desktop.RunModal(about);
}
