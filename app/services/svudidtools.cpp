/*
 * Reads the device id from the keychain, or makes a random one and stores it there. UDID tries
 * getUDIDFromKeyChain first; on false it calls UDID_iOS7 and hands the result to
 * settUDIDToKeyChain, which updates a matching item or adds one. Lookups, updates and removal all
 * find the item through itemQuery, so what is written must keep matching those attributes.
 */
#include "svudidtools.h"

#include <openssl/rand.h>
#include <stdio.h>

#include "keychain.h"
#include "systemlog.h"

const char* const SvUDIDTools::kService = "MY_APP_CREDENTIALS";

namespace {

// The attributes that find the item: its service, and the description and
// generic attribute "UUID" it was stored with.
Keychain::Attributes itemQuery() {
    Keychain::Attributes q;
    q["class"] = "genp";
    q["service"] = SvUDIDTools::kService;
    q["description"] = "UUID";
    q["generic"] = "UUID";
    return q;
}

}  // namespace

std::string SvUDIDTools::maskedForLog(const std::string& udid) {
    // Four characters, the ellipsis (three bytes in UTF-8), the slash, at most 20 digits and the
    // terminator make 29 bytes, so the buffer holds any length.
    char text[32];
    snprintf(text, sizeof(text), "%.4s…/%zu", udid.c_str(), udid.size());
    return text;
}

std::string SvUDIDTools::UDID() {
    return UDID(Keychain::standard());
}

std::string SvUDIDTools::UDID(Keychain& store) {
    std::string udid;
    if (getUDIDFromKeyChain(store, &udid)) return udid;
    APPLOG("go to create");
    udid = UDID_iOS7();
    // Returning here keeps an empty id out of the store when the random source fails.
    if (udid.empty()) return udid;
    if (!settUDIDToKeyChain(store, udid))
        APPLOG("the device id %s is used for this launch only", maskedForLog(udid).c_str());
    return udid;
}

std::string SvUDIDTools::UDID_iOS7() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof(b)) != 1) {
        APPLOG("no random bytes for a device id");
        return std::string();
    }
    // The low four bits stay random and the high four become 4: 0xAB turns into 0x4B. The next
    // line keeps six bits and sets the top two to binary 10, so 0xFF turns into 0xBF.
    b[6] = (unsigned char)((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = (unsigned char)((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // The text takes 32 hex digits, 4 hyphens and the terminator, 37 bytes in all.
    char text[40];
    snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool SvUDIDTools::getUDIDFromKeyChain(Keychain& store, std::string* out) {
    Keychain::Item item;
    Keychain::Status status = store.copyMatching(itemQuery(), &item);
    if (status == Keychain::STATUS_ITEM_NOT_FOUND) {
        APPLOG("KeyChain Item: %s not found!!!", "UUID");
        return false;
    }
    if (status != Keychain::STATUS_OK) {
        APPLOG("KeyChain Item query Error!!! Error code:%ld", (long)status);
        return false;
    }
    // An empty item counts as no id, so UDID makes a new one; settUDIDToKeyChain then finds this
    // item and updates it instead of adding a second.
    if (item.data.empty()) {
        APPLOG("KeyChain Item: %s is empty", "UUID");
        return false;
    }
    APPLOG("KeyChain Item: %s", maskedForLog(item.data).c_str());
    *out = item.data;
    return true;
}

bool SvUDIDTools::settUDIDToKeyChain(Keychain& store, const std::string& udid) {
    Keychain::Item found;
    Keychain::Status status = store.copyMatching(itemQuery(), &found);
    if (status == Keychain::STATUS_OK) {
        // An item is there (an empty one is replaced): update it.
        return updateUDIDInKeyChain(store, udid);
    }
    Keychain::Item item;
    item.attributes = itemQuery();
    item.attributes["account"] = "";
    item.attributes["label"] = "";
    item.data = udid;
    status = store.add(item);
    if (status != Keychain::STATUS_OK) {
        APPLOG("Add KeyChain Item Error!!! Error Code:%ld", (long)status);
        return false;
    }
    APPLOG("Add KeyChain Item Success!!!");
    return true;
}

bool SvUDIDTools::updateUDIDInKeyChain(Keychain& store, const std::string& udid) {
    Keychain::Attributes changes;
    // These are the values itemQuery searches for, so the item can still be found after the
    // update.
    changes["description"] = "UUID";
    changes["generic"] = "UUID";
    Keychain::Status status = store.update(itemQuery(), changes, &udid);
    if (status == Keychain::STATUS_ITEM_NOT_FOUND) return false;
    if (status != Keychain::STATUS_OK) {
        APPLOG("Update KeyChain Item Error!!! Error Code:%ld", (long)status);
        return false;
    }
    APPLOG("Update KeyChain Item Success!!!");
    return true;
}

bool SvUDIDTools::removeUDIDFromKeyChain(Keychain& store) {
    Keychain::Status status = store.remove(itemQuery());
    // Any status but STATUS_OK is reported as a failure.
    if (status != Keychain::STATUS_OK) {
        APPLOG("delete UUID from KeyChain Error!!! Error code:%ld", (long)status);
        return false;
    }
    APPLOG("delete success!!!");
    return true;
}
