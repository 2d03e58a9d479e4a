#pragma once
// Puts a hook in front of the file layer's calls (torvane::SetFileCallHook) for
// one scope, and puts back the hook that was there before (usually none) when
// the scope ends, however it ends: an assertion that leaves the test early never
// leaves its faults behind for the next test. Guards nest.

#include <utility>

#include "common/file_io.h"

class FileFaultGuard {
public:
    explicit FileFaultGuard(torvane::FileCallHook hook)
        : previous_(torvane::SetFileCallHook(std::move(hook))) {}
    ~FileFaultGuard() { torvane::SetFileCallHook(std::move(previous_)); }
    FileFaultGuard(const FileFaultGuard&) = delete;
    FileFaultGuard& operator=(const FileFaultGuard&) = delete;

    // A hook that fails every call of one kind with the error.
    static torvane::FileCallHook Failing(torvane::FileCall kind, int error) {
        return [kind, error](torvane::FileCall call, bool) { return call == kind ? error : 0; };
    }

private:
    torvane::FileCallHook previous_;
};
