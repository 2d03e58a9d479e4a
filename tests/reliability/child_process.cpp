/*
 * Starts the running program again with one environment variable set, and hands back the child's
 * pid with the read end of a pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

ChildProcess StartSelf(const char* variable, const std::string& value, int reportFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    std::string setting = std::string(variable) + "=" + value;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, variable, std::strlen(variable)) != 0)
            env.push_back(*e);
    }
    env.push_back(setting.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The copy dup2 makes lacks the close-on-exec flag, so it lives through execve while the
        // descriptors pipe2 opened are closed.
        if (::dup2(fds[1], reportFd) < 0)
            ::_exit(126);
        ::execve(self, argv, env.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}
