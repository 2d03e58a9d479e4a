// A library the benchmark preloads into the program (LD_PRELOAD) to time its
// start up to the launcher: it stands in for QDialog::exec, and when the dialog
// run is the launcher (class CTorvaneDlg, the program's first top-level window)
// it shows it, lets Qt lay it out and paint it, writes the moment on the
// monotonic clock to the descriptor named by TORVANE_PROBE_FD (stdout without
// it) and ends the process at once. Any other dialog runs as it would (a message
// at start-up waits for an answer, so the benchmark's settings give none). A
// benchmark tool: the program itself is not changed.

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int QDialog::exec() {
    if (std::strcmp(metaObject()->className(), "CTorvaneDlg") != 0) {
        // Qt's own: a member function without virtual dispatch takes the object
        // as its first argument.
        using Exec = int (*)(QDialog*);
        static const auto real = reinterpret_cast<Exec>(::dlsym(RTLD_NEXT, "_ZN7QDialog4execEv"));
        if (!real)
            ::_exit(3);
        return real(this);
    }
    show();
    for (int i = 0; i < 1000; ++i) {
        QCoreApplication::processEvents();
        if (windowHandle() && windowHandle()->isExposed())
            break;
    }
    QCoreApplication::processEvents();  // the paint the exposure asked for
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld.%09ld %d\n",
                                static_cast<long long>(t.tv_sec), t.tv_nsec,
                                windowHandle() && windowHandle()->isExposed() ? 1 : 0);
    const char* fd = std::getenv("TORVANE_PROBE_FD");
    if (::write(fd ? std::atoi(fd) : 1, line, static_cast<std::size_t>(n)) != n)
        ::_exit(4);
    ::_exit(0);
}
