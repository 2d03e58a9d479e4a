/*
 * Creates the application and returns InitInstance's result as exit code.
 */
#include "app/CTorvaneApp.h"

int main(int argc, char** argv) {
    CTorvaneApp app(argc, argv);
    return app.InitInstance();
}
