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

#include <memory>
#include <QVBoxLayout>

#include "app/CAboutDlg.h"
#include "app/Resources.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "settings/CImpostazioniDlg.h"
#include "serials/CCercaSerialeDlg.h"
#include "shipment/CNuovaSpedizioneDLg.h"
#include "shipment/CSpedizioneDlg.h"
#include "shipment/move_record.h"
#include "shipment/new_shipment.h"
#include "shipment/shipment_from_file.h"
#include "workfolder/work_folder.h"

namespace {
// The progress window appears only when the build lasts longer than this.
constexpr qint64 kProgressDelayMs = 200;
constexpr qint64 kProgressRefreshMs = 100;
}  // namespace

CTorvaneDlg::CTorvaneDlg(AppContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    InitTorvaneResources();
    setWindowTitle(Q(torvane::text::kProgramName));
    setWindowIcon(QIcon(":/torvane/torvane.png"));

    auto* banner = new QLabel(this);
    banner->setObjectName("banner");
    banner->setPixmap(QPixmap(":/torvane/banner.png"));
    banner->setAlignment(Qt::AlignCenter);

    newButton_ = new QPushButton(Q(torvane::text::kNewShipment), this);
    openButton_ = new QPushButton(Q(torvane::text::kOpenShipment), this);
    openArchivedButton_ = new QPushButton(Q(torvane::text::kOpenArchivedShipment), this);
    searchButton_ = new QPushButton(Q(torvane::text::kSearchCommand), this);
    settingsButton_ = new QPushButton(Q(torvane::text::kSettingsButton), this);
    aboutButton_ = new QToolButton(this);
    aboutButton_->setText(Q(torvane::text::kAboutButton));
    aboutButton_->setToolTip(Q(torvane::text::kAboutCaption));
    aboutButton_->setAutoRaise(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(banner);
    layout->addSpacing(6);
    for (QPushButton* b : {newButton_, openButton_, openArchivedButton_, searchButton_}) {
        b->setMinimumHeight(32);
        layout->addWidget(b);
    }
    layout->addSpacing(18);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(aboutButton_);
    bottom->addStretch(1);
    bottom->addWidget(settingsButton_);
    layout->addLayout(bottom);
    for (QPushButton* b :
         {newButton_, openButton_, openArchivedButton_, searchButton_, settingsButton_}) {
        b->setAutoDefault(false);
    }
    setTabOrder(newButton_, openButton_);
    setTabOrder(openButton_, settingsButton_);
    setTabOrder(settingsButton_, openArchivedButton_);
    setTabOrder(openArchivedButton_, searchButton_);

    // The About entry is also on the window's context menu.
    auto* about = new QAction(Q(torvane::text::kAboutMenuEntry), this);
    about->setShortcut(QKeySequence::HelpContents);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(newButton_, &QPushButton::clicked, this, &CTorvaneDlg::NewShipment);
    connect(openButton_, &QPushButton::clicked, this, [this] { OpenShipmentFile(false); });
    connect(openArchivedButton_, &QPushButton::clicked, this, [this] { OpenShipmentFile(true); });
    connect(searchButton_, &QPushButton::clicked, this, &CTorvaneDlg::SearchSerial);
    connect(settingsButton_, &QPushButton::clicked, this, &CTorvaneDlg::EditSettings);
    connect(aboutButton_, &QToolButton::clicked, this, &CTorvaneDlg::ShowAbout);
    connect(about, &QAction::triggered, this, &CTorvaneDlg::ShowAbout);

    setFixedSize(sizeHint().expandedTo(QSize(280, 0)));
}

bool CTorvaneDlg::BuildIndex() {
    for (;;) {
        const torvane::WorkFolderCheck check = torvane::CheckWorkFolder(context_.settings);
        if (check.Ready())
            return ReadTree(check.stored);
        // Never the folder the program started in: nothing is joined or written
        // until the operator names one that is there.
        LeaveWorkFolder();
        if (!OfferSettings(check.problem))
            return true;
    }
}

bool CTorvaneDlg::OfferSettings(const std::string& problem) {
    if (!context_.desktop.OfferAction(this, Q(problem), Q(torvane::text::kSettingsButton)))
        return false;
    ::EditSettings(context_, this);
    return true;
}

bool CTorvaneDlg::WorkFolderReady() {
    const torvane::WorkFolderCheck check = torvane::CheckWorkFolder(context_.settings);
    if (check.Ready()) {
        // Set, or back, since the start: read before anything is scanned.
        if (indexed_ != check.stored && !ReadTree(check.stored)) {
            reject();  // the wait for another desk given up: the program ends
            return false;
        }
        return true;
    }
    LeaveWorkFolder();
    if (OfferSettings(check.problem) && torvane::CheckWorkFolder(context_.settings).Ready() &&
        !BuildIndex())
        reject();
    return false;
}

void CTorvaneDlg::LeaveWorkFolder() {
    saver_.Wait();
    if (context_.desk)
        context_.desk->Leave();
    context_.serials.Clear();
    indexed_.reset();
}

bool CTorvaneDlg::ReadTree(const std::string& folder) {
    const torvane::WorkFolder work(torvane::PathFromUtf8(folder));
    indexed_ = folder;
    saver_.Wait();  // it reads the entries of the last build
    context_.serials.Clear();
    // Joined before the walk: the serials other desks accept during it are read
    // from the journal after it. A start that does not get every hold builds on
    // nothing: it waits, saying so, or the operator ends the program.
    if (context_.desk) {
        std::unique_ptr<QProgressDialog> waiting;
        const torvane::JoinReport joined = context_.desk->Join(work, [&] {
            if (!waiting) {
                waiting = std::make_unique<QProgressDialog>();
                waiting->setWindowTitle(QApplication::applicationName());
                waiting->setLabelText(Q(torvane::text::kWaitingForDesk));
                waiting->setCancelButtonText(Q(torvane::text::kGiveUpButton));
                waiting->setRange(0, 0);
                waiting->setMinimumDuration(0);
                waiting->setWindowModality(Qt::ApplicationModal);
                waiting->setObjectName("joinWaiting");
                waiting->show();
            }
            QCoreApplication::processEvents();
            return !waiting->wasCanceled();
        });
        waiting.reset();
        if (joined.gaveUp) {
            // Not given up by the operator: the lock file went while it waited.
            if (context_.desk->Stopped() != torvane::text::kJoinGivenUp)
                context_.desktop.ShowMessage(this, Q(context_.desk->Stopped()));
            indexed_.reset();
            return false;
        }
        if (!joined.locking)
            context_.desktop.ShowMessage(this, Q(torvane::text::kSharedFolderUnsafe));
    }
    // A move cut by a crash left its entries in both its files: they leave the
    // source before the walk reads either (under the ranges the join holds), in
    // silence, since nothing was lost or accepted twice.
    torvane::FinishMoves(work, context_.desk);

    QProgressDialog progress;
    progress.setWindowTitle(QApplication::applicationName());
    progress.setCancelButton(nullptr);  // a half-built index would let duplicates through
    progress.setRange(0, 0);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setObjectName("indexProgress");
    auto label = [this](const torvane::BuildProgress& p) {
        return Q(torvane::text::IndexProgress(p.files, context_.serials.Count()));
    };
    QElapsedTimer clock;
    clock.start();
    qint64 lastRefresh = -kProgressRefreshMs;
    torvane::BuildOptions options;
    options.savedIndex = context_.savedIndex;
    options.progress = [&](const torvane::BuildProgress& p) {
        const qint64 now = clock.elapsed();
        if (now < kProgressDelayMs || now - lastRefresh < kProgressRefreshMs)
            return;
        lastRefresh = now;
        progress.setLabelText(label(p));
        if (!progress.isVisible())
            progress.show();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const torvane::BuildReport report = torvane::BuildSerialIndex(context_.serials, work, options);
    progress.hide();
    // Kept for the next start while the operator works (the program's end waits
    // for it).
    if (!context_.savedIndex.empty())
        saver_.Start(context_.serials, report, context_.savedIndex);
    if (context_.desk)
        context_.desk->CatchUp(context_.serials);
    // Serials the build could not see are searched for in the files at every scan
    // until the next start (slow, and refused while a file stays unreadable): say
    // so once.
    if (report.workFolderMissing) {
        context_.desktop.ShowMessage(this, Q(torvane::text::WorkFolderNotFound(work.Utf8())));
    } else if (report.unreadable > 0) {
        context_.desktop.ShowMessage(
            this, Q(torvane::text::UnreadableReport(report.unreadable,
                                                    torvane::PathToUtf8(report.firstUnreadable))));
    }
    if (report.dropped > 0) {
        context_.desktop.ShowMessage(this, Q(std::string(torvane::text::kIndexFull) + "\n" +
                                             torvane::text::SerialsNotRecorded(report.dropped)));
    }
    return true;
}

void CTorvaneDlg::NewShipment() {
    if (!WorkFolderReady())
        return;
    CNuovaSpedizioneDLg dlg(context_, this);
    if (context_.desktop.RunModal(dlg) != QDialog::Accepted)
        return;
    const torvane::NewShipmentOutcome made =
        torvane::NewShipmentFromValues(dlg.Values(), dlg.DateTime());
    if (!made.identity) {
        context_.desktop.ShowMessage(this, Q(made.refusal));
        return;
    }
    RunShipment(*made.identity, false);
}

void CTorvaneDlg::RunShipment(const torvane::ShipmentIdentity& id, bool archived,
                              QWidget* over) {
    QWidget* parent = over ? over : this;
    CSpedizioneDlg shipment(context_, id, archived, parent);
    if (!shipment.Loaded()) {
        context_.desktop.ShowMessage(parent, shipment.LoadRefusal());
        return;
    }
    context_.desktop.RunModal(shipment);
}

void CTorvaneDlg::OpenShipmentFile(bool archived) {
    using namespace torvane;
    if (!WorkFolderReady())
        return;
    const std::string_view extension = archived ? kArchivedExtension : kOpenExtension;
    // The picker starts in the work folder, where the shipments are.
    const QString file = context_.desktop.PickExistingFile(
        this, Q(archived ? text::kOpenArchivedShipment : text::kOpenShipment),
        Q(archived ? text::kOpenArchivedShipmentFilter : text::kOpenShipmentFilter),
        Q(extension.substr(1)), Q(*indexed_));
    if (file.isEmpty())
        return;
    OpenChosenFile(file, archived);
}

void CTorvaneDlg::OpenChosenFile(const QString& file, bool archived, QWidget* over) {
    using namespace torvane;
    const QString path = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    const ShipmentFromFileOutcome chosen =
        ShipmentFromFile(Utf8(path), archived, context_.settings);
    if (!chosen.identity) {
        context_.desktop.ShowMessage(over ? over : this, Q(chosen.refusal));
        return;
    }
    RunShipment(*chosen.identity, chosen.archived, over);
}

// The search window, whose rows open as "Apri spedizione" opens a file.
void CTorvaneDlg::SearchSerial() {
    if (!WorkFolderReady())
        return;
    // The shipment window opens over the search window, which has the keyboard
    // back when it closes.
    QWidget* window = nullptr;
    CCercaSerialeDlg dlg(context_, [this, &window](const QString& file, bool archived) {
        OpenChosenFile(file, archived, window);
    }, this);
    window = &dlg;
    context_.desktop.RunModal(dlg);
}

void CTorvaneDlg::EditSettings() {
    const std::string before = torvane::StoredWorkFolder(context_.settings);
    ::EditSettings(context_, this);
    // The index holds the serials of one work folder: another one is read afresh,
    // or the serials it holds would be accepted again; one that was not there is
    // looked for again.
    if ((torvane::StoredWorkFolder(context_.settings) != before || !indexed_) && !BuildIndex())
        reject();  // the wait for another desk given up: the program ends
}

void CTorvaneDlg::ShowAbout() {
    CAboutDlg about(this);
    context_.desktop.RunModal(about);
}
