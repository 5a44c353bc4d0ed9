// Starting and stopping the streaming engine: the only direct calls the
// application makes. Everything else (switching channels, status, VOD) is
// HTTP to the control API.
//
// Threads: call both from the same application thread, never from the
// engine thread. The user id and key are taken as passed in (cut to 16 and
// 63 characters) and never logged.
#ifndef TAVIK_STREAM_MAIN_H
#define TAVIK_STREAM_MAIN_H

// Each of stun, tracker and router is a host, optionally followed by ':'
// and a port (defaults 21213, 21212 and 21354; a bare colon gives port 0).
// Null is taken as the empty text. Returns true when the engine was
// already running (nothing is done then) or once the engine thread has
// initialised it; false when the OS layer or the loop could not start or
// the initialisation failed (for one, the control server could not listen
// on its port), and nothing is left running then.
bool startLivestreamer(const char* stun, const char* tracker, const char* router, const char* uid,
                       const char* key);
// Stops and deletes the engine; returns once the engine thread has left
// its loop. Does nothing when the engine is not running.
void stopLivestreamer();

#endif
