#pragma once

#include <QApplication>
#include <QString>
#include <memory>

#include "app/AppContext.h"

// The one application object: the data folder, the settings store, the desktop
// services and the serial index, alive for the whole run.
class CTorvaneApp : public QApplication {
    Q_OBJECT
public:
    CTorvaneApp(int& argc, char** argv);
    ~CTorvaneApp() override;

    // Prepares the platform, creates the data folder and its "log" subfolder and
    // runs the launcher modally; returns when the launcher has closed.
    int InitInstance();

    const QString& DataFolder() const { return dataFolder_; }
    AppContext& Context() { return *context_; }

private:
    QString dataFolder_;
    std::unique_ptr<torvane::SettingsStore> settings_;
    std::unique_ptr<DesktopServices> desktop_;
    std::unique_ptr<torvane::SerialIndex> serials_;
    std::unique_ptr<AppContext> context_;
};
