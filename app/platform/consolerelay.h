// Keeps the application from ever waiting for whoever reads its standard
// output and error (`tavik | less` left on one page, a pipe nobody reads).
//
// install() puts a pipe of its own in place of descriptors 1 and 2, so
// that every writer in the process writes there: stdio, the engine's
// logger, libVLC, alsa-lib, SDL, GLib and the programs the application
// starts. One thread moves what arrives, line by line, to the real outputs
// through a ConsoleWriter each (the engine logger's writer): a line an
// output cannot take at once is dropped and counted, and a note with the
// count follows once it takes data again.
//
// A writer waits only while the relay's pipe (1 MiB where the system
// allows) is full, that is for the relay thread, which never waits for an
// output. An output that never waits (a regular file, /dev/null) is left
// as it is. When both descriptors name the same output (2>&1), one pipe
// serves both, so their lines stay whole and in order.
//
// Main thread, once each: install at the start of main, before anything is
// printed; finish runs at exit (install registers it).
#ifndef TAVIK_CONSOLERELAY_H
#define TAVIK_CONSOLERELAY_H

class ConsoleRelay {
public:
    // False when no output needed a relay, or a pipe or the thread could
    // not be made: the outputs then stay as they were.
    static bool install();
    // Forwards what waits in the relay's pipes without waiting for the
    // outputs and stops the thread. Writes to descriptors 1 and 2 after it
    // are lost instead of waiting.
    static void finish();
};

#endif
