// Kestrix: a Motif client for mSQL servers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browse/callbacks.h"
#include "shell/window.h"

int main(int argc, char **argv)
{
    // Answered before the toolkit starts, so that no display is needed.
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usageText(), stdout);
            return EXIT_SUCCESS;
        }
    XtAppContext app;
    startKestrix(&argc, argv, &app);
    openAtStart();
    XtAppMainLoop(app);
    return EXIT_SUCCESS;
}
