#pragma once

#include <QApplication>
#include <QString>
#include <memory>

#include "common/texts.h"
#include "desktop/AppContext.h"

// The one application object: the data folder, the settings store, the desktop
// services, the serial index and this program's desk on the work folder, alive
// for the whole run. The desk's name is the setting "Nome postazione", or the
// host name when there is none.
//
// Memory that cannot be had is a message, never an abort: the readers refuse
// what would not fit, and a std::bad_alloc that still reaches the event dispatch
// ends only the operation that raised it, with "Memoria insufficiente"; one
// during the start-up ends the program with that message.
class CTorvaneApp : public QApplication {
    Q_OBJECT
public:
    // desktop: the services the dialogs use (the real Qt ones when none is given).
    CTorvaneApp(int& argc, char** argv, std::unique_ptr<DesktopServices> desktop = nullptr);
    ~CTorvaneApp() override;

    // Prepares the platform, creates the data folder and its "log" subfolder and
    // runs the launcher modally; returns when the launcher has closed.
    int InitInstance();

    const QString& DataFolder() const { return dataFolder_; }
    AppContext& Context() { return *context_; }

    // Delivers the event; an operation that runs out of memory is abandoned there
    // with a message, and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void ShowOutOfMemory(const QString& text);

    QString dataFolder_;
    std::unique_ptr<torvane::SettingsStore> settings_;
    std::unique_ptr<DesktopServices> desktop_;
    std::unique_ptr<torvane::SerialIndex> serials_;
    std::unique_ptr<torvane::Desk> desk_;
    std::unique_ptr<AppContext> context_;
    bool noMemoryForIndex_ = false;  // the index's table could not be reserved
    bool showingOutOfMemory_ = false;
};

// The messages said when memory runs out (the catalogue's, by the names the
// application has always given them).
inline constexpr const char* kOutOfMemoryMessage = torvane::text::kOutOfMemory.data();
inline constexpr const char* kOutOfMemoryAtStartMessage = torvane::text::kOutOfMemoryAtStart.data();
