// The command line of a bench or tool that takes positional arguments
// only: --help (or -h) prints `usage` on standard output (exit status 0);
// any other argument starting with '-' is refused with the usage on
// standard error (exit status 2).
#ifndef TAVIK_TESTS_PROGRAMARGS_H
#define TAVIK_TESTS_PROGRAMARGS_H

#include <stdio.h>
#include <string.h>

// -1 when the program goes on with its arguments, else its exit status.
inline int positionalArgsOnly(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (argv[i][0] == '-') {
            fprintf(stderr, "unknown option %s\n%s", argv[i], usage);
            return 2;
        }
    }
    return -1;
}

#endif
