#include "app/CTorvaneApp.h"

#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include "app/CTorvaneDlg.h"
#include "app/QSettingsStore.h"
#include "app/Resources.h"
#include "app/QtDesktopServices.h"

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

void CTorvaneApp::LoadItalianTranslations() {
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* name : {"qtbase_it", "qt_it"}) {
        auto* t = new QTranslator(this);
        if (t->load(QLatin1String(name), dir)) {
            installTranslator(t);
            translators_.push_back(t);
        } else {
            delete t;
        }
    }
}

int CTorvaneApp::InitInstance() {
    LoadItalianTranslations();

    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) return 0;
    dataFolder_ = base;
    QDir().mkpath(dataFolder_);
    QDir().mkpath(dataFolder_ + "/log");

    CTorvaneDlg launcher(Context());
    launcher.BuildIndex();
    launcher.exec();
    return 0;
}
