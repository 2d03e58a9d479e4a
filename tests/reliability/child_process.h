#pragma once
// The reliability suite's children on POSIX systems: this test program started
// again, its job in an environment variable, reporting to its parent through a
// pipe. The crash harness and the multi-desk test both start theirs this way.

#include <sys/types.h>

#include <string>

struct ChildProcess {
    pid_t pid = -1;
    int fd = -1;  // the pipe's read end, the parent's
};

// Starts this program again with variable=value in its environment (any other
// value of variable dropped) and the write end of a new pipe as its descriptor
// reportFd. An empty ChildProcess when it could not be started.
ChildProcess StartSelf(const char* variable, const std::string& value, int reportFd);
