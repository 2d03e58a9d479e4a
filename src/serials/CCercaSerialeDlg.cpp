#include "serials/CCercaSerialeDlg.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <new>
#include <thread>

#include "common/file_io.h"
#include "common/texts.h"
#include "desktop/QtText.h"
#include "serials/serial_index.h"
#include "serials/CSerialEdit.h"
#include "warehouse/CMagazzino.h"
#include "workfolder/work_folder.h"

namespace {

// The progress shows only when a search lasts longer than this.
constexpr int kProgressDelayMs = 200;
constexpr int kProgressRefreshMs = 100;
// The most the window waits for the registry before a search: past it, the
// search walks the tree rather than keep the operator waiting.
constexpr int kRegistryWaitMs = 1000;

enum Column { kDate, kDestination, kMethod, kCodes, kState, kLine, kFile, kColumns };

std::string_view StateText(torvane::SearchState state) {
    switch (state) {
        case torvane::SearchState::Open:
            return torvane::text::kSearchStateOpen;
        case torvane::SearchState::Archived:
            return torvane::text::kSearchStateArchived;
        case torvane::SearchState::Warehouse:
            return torvane::text::kSearchStateWarehouse;
    }
    return {};
}

// The File column: a path too long for the column loses its beginning, never
// the file's name.
class FileCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};

bool IsEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

CCercaSerialeDlg::CCercaSerialeDlg(AppContext& context, OpenShipmentFn open, QWidget* parent)
    : QDialog(parent), context_(context), open_(std::move(open)) {
    namespace text = torvane::text;
    setWindowTitle(Q(text::kSearchTitle));
    setObjectName("CCercaSerialeDlg");
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    auto* prompt = new QLabel(Q(text::kSearchPrompt), this);
    // Capitals and at most a serial's length, as in the shipment window.
    edit_ = new CSerialEdit(this);
    edit_->setObjectName("search");
    edit_->setFont(fixed);
    edit_->setMaxLength(CSerialEdit::Limit());
    edit_->installEventFilter(this);
    prompt->setBuddy(edit_);

    count_ = new QLabel(this);
    count_->setObjectName("count");

    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName("rows");
    table_->setHorizontalHeaderLabels(
        {Q(text::kSearchColumnDate), Q(text::kSearchColumnDestination),
         Q(text::kSearchColumnMethod), Q(text::kSearchColumnCodes), Q(text::kSearchColumnState),
         Q(text::kSearchColumnLine), Q(text::kSearchColumnFile)});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->setItemDelegateForColumn(kFile, new FileCellDelegate(table_));
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->installEventFilter(this);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenRow(row); });

    progressText_ = new QLabel(this);
    progressText_->setObjectName("progress");
    progressBar_ = new QProgressBar(this);
    progressBar_->setRange(0, 0);  // how many files there are is not known before the walk
    stop_ = new QPushButton(Q(text::kSearchStop), this);
    stop_->setObjectName("stop");
    close_ = new QPushButton(Q(text::kSearchClose), this);
    for (QPushButton* b : {stop_, close_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(stop_, &QPushButton::clicked, this, [this] { stopFlag_ = true; });
    connect(close_, &QPushButton::clicked, this, &CCercaSerialeDlg::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(prompt);
    top->addWidget(edit_);
    top->addWidget(count_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progressText_);
    bottom->addWidget(progressBar_, 1);
    bottom->addWidget(stop_);
    bottom->addStretch();
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
    for (QWidget* w : {static_cast<QWidget*>(progressText_), static_cast<QWidget*>(progressBar_),
                       static_cast<QWidget*>(stop_)}) {
        w->hide();
    }
    setTabOrder(edit_, table_);
    setTabOrder(table_, close_);
    edit_->setFocus();
    resize(900, 420);
}

CCercaSerialeDlg::~CCercaSerialeDlg() = default;

void CCercaSerialeDlg::Search() {
    if (searching_) {
        searchAgain_ = true;
        return;
    }
    do {
        searchAgain_ = false;
        searching_ = true;
        stopFlag_ = false;
        filesRead_ = 0;
        const std::string typed = Utf8(edit_->text());
        // The next scan, even one typed during the search, replaces this text.
        edit_->selectAll();
        // The rows of the search before go at once: none of them answers this one.
        outcome_ = {};
        count_->clear();
        table_->setRowCount(0);
        table_->setEnabled(false);

        torvane::SearchControl control;
        control.stop = &stopFlag_;
        // What the other desks accepted is read into the index first. When it
        // cannot be (the registry busy past a second, the journal unread, a
        // desk without locks beside or this one without them), the index
        // cannot answer for them: the tree is walked.
        if (context_.desk) {
            torvane::Desk& desk = *context_.desk;
            const torvane::RangeHold registry = desk.TakeRegistry(kRegistryWaitMs);
            if (registry && desk.Locking())
                desk.CatchUp(context_.serials);
            control.walk = !registry || !desk.Locking() || !desk.CaughtUp() ||
                           !desk.Stopped().empty() || !desk.UnlockedDesks().empty();
        }
        control.progress = [this](const torvane::SearchProgress& p) { filesRead_ = p.files; };
        const torvane::WorkFolder work = torvane::WorkFolder::FromSettings(context_.settings);
        torvane::SearchOutcome result;
        QEventLoop loop;
        std::thread worker([&] {
            try {
                result = torvane::SearchSerial(work, context_.serials, typed, control);
            } catch (const std::exception&) {
                result = {};
                result.text = typed;
                result.message = std::string(torvane::text::kSearchFailed);
            }
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });

        QElapsedTimer clock;
        clock.start();
        QTimer refresh;
        refresh.setInterval(kProgressRefreshMs);
        connect(&refresh, &QTimer::timeout, this, [&] {
            if (clock.elapsed() < kProgressDelayMs)
                return;
            progressText_->setText(Q(torvane::text::SearchProgressText(filesRead_)));
            progressText_->show();
            progressBar_->show();
            stop_->show();
        });
        refresh.start();
        loop.exec();
        worker.join();
        refresh.stop();
        progressText_->hide();
        progressBar_->hide();
        stop_->hide();

        outcome_ = std::move(result);
        searching_ = false;
        table_->setEnabled(true);
        ShowOutcome();
        if (closeAsked_) {
            QDialog::reject();
            return;
        }
        edit_->setFocus();
        edit_->selectAll();
    } while (searchAgain_);
}

void CCercaSerialeDlg::ShowOutcome() {
    count_->setText(Q(outcome_.message));
    table_->clearContents();
    table_->setRowCount(static_cast<int>(outcome_.rows.size()));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (int r = 0; r < table_->rowCount(); ++r) {
        const torvane::SearchRow& row = outcome_.rows[static_cast<std::size_t>(r)];
        const QString cells[kColumns] = {Q(row.date),
                                         Q(row.destination),
                                         Q(row.method),
                                         Q(row.codes),
                                         Q(StateText(row.state)),
                                         Q(row.line),
                                         Q(torvane::PathToUtf8(row.file))};
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == kLine)
                item->setFont(fixed);
            if (c == kFile)
                item->setToolTip(cells[c]);
            table_->setItem(r, c, item);
        }
    }
    table_->resizeColumnsToContents();
    if (table_->rowCount() > 0)
        table_->setCurrentCell(0, 0);
}

void CCercaSerialeDlg::OpenRow(int row) {
    if (searching_ || row < 0 || static_cast<std::size_t>(row) >= outcome_.rows.size())
        return;
    // Copied: the window opened may not outlive a search, but the row is read
    // after it closes.
    const torvane::SearchRow r = outcome_.rows[static_cast<std::size_t>(row)];
    if (r.state == torvane::SearchState::Warehouse) {
        OpenWarehouse(r);
    } else if (!r.openable) {
        context_.desktop.ShowMessage(this, Q(torvane::text::NotAShipmentName(
                                               torvane::PathToUtf8(r.file.filename()))),
                                     MessageKind::Warning);
    } else if (open_) {
        open_(Q(torvane::PathToUtf8(r.file)), r.state == torvane::SearchState::Archived);
    }
    // The scanner is handed back: the next scan replaces the text searched, and
    // its Enter searches instead of opening this row again.
    activateWindow();
    edit_->setFocus();
    edit_->selectAll();
}

void CCercaSerialeDlg::OpenWarehouse(const torvane::SearchRow& row) {
    // Only to look at: the rows go into a shipment from that shipment's
    // "Importa da magazzino".
    CMagazzino dlg(context_, nullptr, this);
    if (!dlg.OpenRefusal().isEmpty()) {
        context_.desktop.ShowMessage(this, dlg.OpenRefusal(), MessageKind::Warning);
        return;
    }
    if (!dlg.Readable()) {
        context_.desktop.ShowMessage(
            this, Q(torvane::text::WarehouseUnreadable(torvane::PathToUtf8(row.file))),
            MessageKind::Warning);
        return;
    }
    // Taken out since the search (by a shipment's "Importa", here or on another
    // desk): said, and the list shown as it is now.
    if (dlg.SelectRows(Q(row.line)) == 0)
        context_.desktop.ShowMessage(this, Q(torvane::text::WarehouseRowGone(row.line)),
                                     MessageKind::Warning);
    context_.desktop.RunModal(dlg);
}

void CCercaSerialeDlg::reject() {
    if (searching_) {
        // Closed during a search: stop it, close when it has ended.
        stopFlag_ = true;
        closeAsked_ = true;
        return;
    }
    QDialog::reject();
}

bool CCercaSerialeDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == edit_) {
        if (IsEnter(key)) {
            Search();
            return true;
        }
        if (key->key() == Qt::Key_Down && table_->rowCount() > 0 && !searching_) {
            table_->setFocus();
            if (table_->currentRow() < 0)
                table_->setCurrentCell(0, 0);
            return true;
        }
    } else if (watched == table_ && IsEnter(key)) {
        OpenRow(table_->currentRow());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
