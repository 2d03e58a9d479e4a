#include "app/CTorvaneApp.h"

#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <QSysInfo>
#include <new>

#include "app/CTorvaneDlg.h"
#include "app/ItalianTranslations.h"
#include "app/QSettingsStore.h"
#include "app/Resources.h"
#include "desktop/QtDesktopServices.h"
#include "desktop/QtText.h"

CTorvaneApp::CTorvaneApp(int& argc, char** argv, std::unique_ptr<DesktopServices> desktop)
    : QApplication(argc, argv), desktop_(std::move(desktop)) {
    setOrganizationName("Belvik");
    setApplicationName(Q(torvane::text::kProgramName));
    setApplicationVersion(TORVANE_VERSION);
    InitTorvaneResources();
    setWindowIcon(QIcon(":/torvane/torvane.png"));
    setDesktopFileName("torvane");
    settings_ = std::make_unique<QSettingsStore>();
    if (!desktop_)
        desktop_ = std::make_unique<QtDesktopServices>();
    try {
        serials_ = std::make_unique<torvane::SerialIndex>();
    } catch (const std::bad_alloc&) {
        // Said by InitInstance; an index with no room keeps the context whole.
        noMemoryForIndex_ = true;
        serials_ = std::make_unique<torvane::SerialIndex>(0);
    }
    context_ = std::make_unique<AppContext>(AppContext{*settings_, *desktop_, *serials_});
    std::string deskName = settings_->ReadText(torvane::setting::kDeskNameSetting).value_or("");
    if (deskName.empty())
        deskName = Utf8(QSysInfo::machineHostName());
    desk_ = std::make_unique<torvane::Desk>(std::move(deskName));
    context_->desk = desk_.get();
}

CTorvaneApp::~CTorvaneApp() = default;

int CTorvaneApp::InitInstance() {
    InstallItalianTranslations(*this);

    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return 0;
    dataFolder_ = base;
    QDir().mkpath(dataFolder_);
    QDir().mkpath(dataFolder_ + "/log");
    // Beside the log: the index of the last run, so that a start reads only the
    // shipment files changed since.
    context_->savedIndex = torvane::PathFromUtf8(Utf8(dataFolder_)) /
                            torvane::PathFromUtf8(torvane::kSavedIndexFileName);

    if (noMemoryForIndex_) {
        ShowOutOfMemory(kOutOfMemoryAtStartMessage);
        return 1;
    }
    // Outside the event dispatch (the index build runs before the launcher's
    // loop): a half-built index would let duplicates through, so the program
    // ends, saying why.
    try {
        CTorvaneDlg launcher(Context());
        // Given up while it waited for another desk: the program ends.
        if (launcher.BuildIndex())
            launcher.exec();
    } catch (const std::bad_alloc&) {
        ShowOutOfMemory(kOutOfMemoryAtStartMessage);
        return 1;
    }
    return 0;
}

bool CTorvaneApp::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        ShowOutOfMemory(kOutOfMemoryMessage);
        return false;
    }
}

void CTorvaneApp::ShowOutOfMemory(const QString& text) {
    // The message box dispatches events itself; running out again meanwhile must
    // not stack one box on another.
    if (showingOutOfMemory_)
        return;
    showingOutOfMemory_ = true;
    try {
        desktop_->ShowMessage(activeWindow(), text, MessageKind::Warning);
    } catch (const std::bad_alloc&) {
        // Not even the box could be had: the operation is dropped in silence.
    }
    showingOutOfMemory_ = false;
}
