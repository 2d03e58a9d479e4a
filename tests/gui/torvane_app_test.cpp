// The application object turns a std::bad_alloc that reaches the event dispatch
// into a message: the operation that ran out of memory is abandoned, the program
// goes on.

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "ScriptedDesktopServices.h"
#include "app/CTorvaneApp.h"

namespace {

constexpr const char* kChildVariable = "TORVANE_START_WITH_LITTLE_MEMORY";

// Runs out of memory on every user event it receives.
class Greedy : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::bad_alloc();
        if (e->type() == QEvent::Type(QEvent::User + 1)) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

}  // namespace

class TorvaneAppTest : public QObject {
    Q_OBJECT
public:
    explicit TorvaneAppTest(ScriptedDesktopServices& desktop) : desktop_(desktop) {}

private slots:
    void outOfMemoryInAnEventIsAMessageAndTheProgramGoesOn() {
        Greedy greedy;
        QEvent sent(QEvent::User);
        QVERIFY(!QCoreApplication::sendEvent(&greedy, &sent));
        QCOMPARE(desktop_.MessageTexts(), QStringList({kOutOfMemoryMessage}));

        // A posted event and a queued call that run out of memory, then one that
        // does not: each goes its own way.
        QCoreApplication::postEvent(&greedy, new QEvent(QEvent::User));
        QMetaObject::invokeMethod(
            &greedy, [] { throw std::bad_alloc(); }, Qt::QueuedConnection);
        QCoreApplication::postEvent(&greedy, new QEvent(QEvent::Type(QEvent::User + 1)));
        QCoreApplication::processEvents();
        QCOMPARE(greedy.handled, 1);
        QCOMPARE(desktop_.MessageTexts(),
                 QStringList({kOutOfMemoryMessage, kOutOfMemoryMessage, kOutOfMemoryMessage}));
        QVERIFY(desktop_.messages.back().kind == MessageKind::Warning);
    }

    // A start-up without memory for the serial index ends with a message instead
    // of an abort, and shows no launcher.
    void startWithoutMemoryForTheIndexSaysSoAndEnds() {
#ifdef _WIN32
        QSKIP("Windows has no limit of one process's address space (setrlimit); a job "
              "object's memory limit is not kept under wine");
#endif
        QTemporaryDir data;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, "40");
        env.insert("XDG_DATA_HOME", data.path());
        env.insert("XDG_CONFIG_HOME", data.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        // A guard, not a wait for something to happen: a child that reached the
        // launcher would wait there for ever.
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 QString(kOutOfMemoryAtStartMessage));
    }

private:
    ScriptedDesktopServices& desktop_;
};

namespace {

// The child: the address space cut to what is in use now and a little more, too
// little for the serial index's table; the start-up must say so and end.
int StartWithLittleMemory(int argc, char** argv) {
#ifndef _WIN32
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) +
                         (rlim_t{std::strtoul(std::getenv(kChildVariable), nullptr, 10)} << 20);
    const rlimit cut{limit, limit};
    ::setrlimit(RLIMIT_AS, &cut);
#endif
    auto desktop = std::make_unique<ScriptedDesktopServices>();
    ScriptedDesktopServices& scripted = *desktop;
    CTorvaneApp app(argc, argv, std::move(desktop));
    const int code = app.InitInstance();
    std::printf("%s\n", scripted.MessageTexts().join('|').toUtf8().constData());
    return code;
}
}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kChildVariable))
        return StartWithLittleMemory(argc, argv);
    auto desktop = std::make_unique<ScriptedDesktopServices>();
    ScriptedDesktopServices& scripted = *desktop;
    CTorvaneApp app(argc, argv, std::move(desktop));
    TorvaneAppTest test(scripted);
    return QTest::qExec(&test, argc, argv);
}

#include "torvane_app_test.moc"
