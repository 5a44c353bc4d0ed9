// One simulated server of the operator (tracker, source, STUN-like server,
// API server...). The main program builds each module from the parsed
// options, starts it on the shared loop, and passes it the commands typed
// on standard input. A module opens its own sockets; it never reuses the
// engine's packet or crypto code, so that a fault shared by both sides
// shows up as a failing test.
//
// Threads: every method runs on the loop's thread (or before run()).
#ifndef TAVIK_SIM_SIMMODULE_H
#define TAVIK_SIM_SIMMODULE_H

#include <stdio.h>

#include <string>

class SimLoop;

class SimModule {
public:
    virtual ~SimModule() {}
    virtual const char* name() const = 0;
    // Opens the module's sockets on `loop`. False (with a message on
    // stderr) when it cannot serve.
    virtual bool start(SimLoop& loop) = 0;
    virtual void stop() {}
    // Prints what the module serves (addresses, ports, streams).
    virtual void describe(FILE* out) const = 0;
    // A command line typed on standard input; true when the module took it.
    virtual bool command(const std::string& line) {
        (void)line;
        return false;
    }
    // One line per command the module takes, for "help".
    virtual void describeCommands(FILE* out) const { (void)out; }
};

#endif
