/*
 * Registers the compiled-in pictures once; later calls do nothing.
 */
#include "app/Resources.h"

#include <QtGlobal>

void InitTorvaneResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(torvane);
        return true;
    }();
    (void)done;
}
