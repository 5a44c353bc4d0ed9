// The device id sent at logon: a stable per-installation id, made once (a
// random UUID in uppercase text form) and kept in the keychain item of
// service "MY_APP_CREDENTIALS" (description and generic "UUID", empty
// account and label), then read back on every launch while that item
// lives. Removing the store gives a new id on the next launch.
//
// The id identifies the installation to the operator: it is never logged in
// full (only its first four characters).
//
// Main thread only (the keychain store is).
#ifndef TAVIK_SVUDIDTOOLS_H
#define TAVIK_SVUDIDTOOLS_H

#include <string>

class Keychain;

class SvUDIDTools {
public:
    static const char* const kService;

    // The id from the store, else a new one stored there. A failed store
    // is logged and the new id is still used for this launch. Empty only
    // when no random id can be made.
    static std::string UDID();
    static std::string UDID(Keychain& store);
    // A new random id ("8-4-4-4-12" uppercase hex, version 4); the
    // installation's equivalent of the vendor identifier. Empty when the
    // random source fails.
    static std::string UDID_iOS7();

    // The stored id; false when there is none (or it is empty) or the
    // store cannot be read.
    static bool getUDIDFromKeyChain(Keychain& store, std::string* out);
    // Stores the id: updates the item when there is one, else adds it.
    static bool settUDIDToKeyChain(Keychain& store, const std::string& udid);
    static bool updateUDIDInKeyChain(Keychain& store, const std::string& udid);
    static bool removeUDIDFromKeyChain(Keychain& store);

    // The first four characters and the length, for logs ("5D1C…/36").
    static std::string maskedForLog(const std::string& udid);
};

#endif
