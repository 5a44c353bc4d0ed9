// ADnsCallback: the receiver of an ADnser's result.
//
// Threads: called on the engine thread, from inside ADnser::resolve (cache
// hit or immediate failure) or from the resolver's socket handler. The
// receiver may cancel, reuse or delete the resolver inside the call.
#ifndef TAVIK_ADNSCALLBACK_H
#define TAVIK_ADNSCALLBACK_H

class ADnsCallback {
public:
    virtual ~ADnsCallback() {}
    // `name` as asked; `ipText` the IPv4 answer in dotted form when `ok`,
    // null otherwise. Both are valid for the call only.
    virtual void onResolved(const char* name, bool ok, const char* ipText) = 0;
};

#endif
