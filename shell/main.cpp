// Kestrix: a Motif client for mSQL servers.
#include <cstdlib>

#include "shell/window.h"

int main(int argc, char **argv)
{
    XtAppContext app;
    startKestrix(&argc, argv, &app);
    XtAppMainLoop(app);
    return EXIT_SUCCESS;
}
