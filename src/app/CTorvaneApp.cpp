#include "app/CTorvaneApp.h"

#include <QDir>
#include <QIcon>
#include <QStandardPaths>

#include "app/CTorvaneDlg.h"
#include "app/ItalianTranslations.h"
#include "app/QSettingsStore.h"
#include "app/QtDesktopServices.h"
#include "app/Resources.h"

CTorvaneApp::CTorvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName("Belvik");
    setApplicationName("Torvane");
    setApplicationVersion(TORVANE_VERSION);
    InitTorvaneResources();
    setWindowIcon(QIcon(":/torvane/torvane.png"));
    setDesktopFileName("torvane");
    settings_ = std::make_unique<QSettingsStore>();
    desktop_ = std::make_unique<QtDesktopServices>();
    serials_ = std::make_unique<torvane::SerialIndex>();
    context_ = std::make_unique<AppContext>(AppContext{*settings_, *desktop_, *serials_});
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

    CTorvaneDlg launcher(Context());
    launcher.BuildIndex();
    launcher.exec();
    return 0;
}
