/*
 * Keeps password items in one JSON file, with no copy in memory between calls. Queries go through
 * load, which reports a damaged store but leaves it in place. Changes go through loadForChange,
 * which moves a damaged store aside, then edit the list and hand all of it to save. The secret
 * bytes are stored as hex text, and a single malformed item makes the whole file count as damaged.
 */
#include "keychain.h"

#include <errno.h>
#include <json/value.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomicfile.h"
#include "jsontext.h"
#include "systemlog.h"

namespace {

// Attributes that the query does not name are ignored, so an empty query matches every item.
bool matches(const Keychain::Attributes& have, const Keychain::Attributes& query) {
    for (const auto& q : query) {
        auto it = have.find(q.first);
        if (it == have.end()) return false;
        // Sizes must agree first: strncasecmp limited to the query's length would let "tav" match
        // "tavik".
        if (it->second.size() != q.second.size()) return false;
        if (strncasecmp(it->second.c_str(), q.second.c_str(), q.second.size()) != 0) return false;
    }
    return true;
}

// A missing attribute reads as empty, so in add() an item without an account has the same identity
// as one whose account is empty.
std::string attribute(const Keychain::Attributes& attrs, const char* name) {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
}

const char kHex[] = "0123456789abcdef";

// Hex because the data may be any bytes, while a JSON string holds text: '/' (0x2f) becomes "2f".
std::string toHex(const std::string& data) {
    std::string hex;
    hex.reserve(data.size() * 2);
    // Unsigned, since a negative char would index outside kHex.
    for (unsigned char c : data) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "2f" gives 2 * 16 + 15 = 47, and empty text gives empty data. On failure `out` may hold the
// bytes decoded so far.
bool fromHex(const std::string& hex, std::string* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]);
        int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back((char)(hi * 16 + lo));
    }
    return true;
}

// One item from its stored form; false for anything malformed.
bool readItem(const Json::Value& v, Keychain::Item* item) {
    // The object test must come first, as jsoncpp allows lookup by name on objects. A missing
    // member reads as null and fails its type test.
    if (!v.isObject() || !v["attributes"].isObject() || !v["data"].isString()) return false;
    const Json::Value& attrs = v["attributes"];
    for (const std::string& name : attrs.getMemberNames()) {
        if (!attrs[name].isString()) return false;
        item->attributes[name] = attrs[name].asString();
    }
    return fromHex(v["data"].asString(), &item->data);
}

}  // namespace

Keychain::Keychain(const std::string& folder) : m_folder(folder) {}

std::string Keychain::standardFolder() {
    std::string home = AtomicFile::dataHome();
    if (home.empty()) return std::string();
    return home + "/tavik/keychain";
}

Keychain& Keychain::standard() {
    // Never destroyed, so it stays usable while the process exits.
    static Keychain* keychain = new Keychain(standardFolder());
    return *keychain;
}

bool Keychain::folderBlocked() const {
    struct stat st;
    // lstat looks at the entry itself, so a link passes even when its target is missing. Nothing
    // there at all is not blocked either.
    return lstat(m_folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

Keychain::Status Keychain::load(std::vector<Item>* items, bool* damaged) const {
    items->clear();
    if (damaged != nullptr) *damaged = false;
    // An unknown home folder is no damage: `damaged` stays false and loadForChange passes the
    // error on without moving anything.
    if (m_folder.empty()) return STATUS_IO;
    std::string text;
    switch (AtomicFile::read(filePath(), kMaxFileBytes, &text)) {
    case AtomicFile::READ_MISSING:
        // No file yet means an empty store, so the first add needs no setup.
        return STATUS_OK;
    case AtomicFile::READ_OK:
        break;
    case AtomicFile::READ_TOO_BIG:
        APPLOG("the keychain file is larger than %zu bytes", (size_t)kMaxFileBytes);
        if (damaged != nullptr) *damaged = true;
        return STATUS_IO;
    default: {
        // Not a regular file, one this user may not read, or no folder to
        // hold one will never read as a store; an I/O error might pass.
        struct stat st;
        // errno is looked at only straight after access() has failed, while it still holds that
        // call's reason.
        bool never = folderBlocked() || (lstat(filePath().c_str(), &st) == 0 &&
                                         (!S_ISREG(st.st_mode) ||
                                          (access(filePath().c_str(), R_OK) != 0 && errno == EACCES)));
        APPLOG(never ? "the keychain file is not a file" : "cannot read the keychain file");
        if (damaged != nullptr) *damaged = never;
        return STATUS_IO;
    }
    }
    Json::Value root;
    bool whole = JsonText::parse(text, &root) && root.isObject() && root["items"].isArray();
    // `whole` is tested before root["items"] is touched, because root may not be an object. The
    // loop ends at the first bad item.
    for (Json::ArrayIndex i = 0; whole && i < root["items"].size(); ++i) {
        Item item;
        whole = readItem(root["items"][i], &item);
        if (whole) items->push_back(item);
    }
    if (!whole) {
        APPLOG("the keychain file is damaged");
        // A partial list must not get out: a change would save it and lose the items that were not
        // read.
        items->clear();
        if (damaged != nullptr) *damaged = true;
        return STATUS_IO;
    }
    return STATUS_OK;
}

Keychain::Status Keychain::loadForChange(std::vector<Item>* items) {
    bool damaged = false;
    Status status = load(items, &damaged);
    if (status == STATUS_OK || !damaged) return status;
    // Kept aside rather than rewritten in place: a device id in it may
    // still be wanted, and a store that fails the same way at every launch
    // would make a new id each time.
    std::string damagedPath = folderBlocked() ? m_folder : filePath();
    std::string keptAs;
    if (!AtomicFile::setAside(damagedPath, &keptAs)) return STATUS_IO;
    APPLOG("the damaged keychain store was kept aside as %s; a new one is started", keptAs.c_str());
    items->clear();
    return STATUS_OK;
}

Keychain::Status Keychain::save(const std::vector<Item>& items) {
    // The folder must exist before the file can be written in it.
    if (m_folder.empty() || !AtomicFile::makeDir(m_folder, 0700)) return STATUS_IO;
    Json::Value root(Json::objectValue);
    root["items"] = Json::Value(Json::arrayValue);
    for (const Item& item : items) {
        Json::Value v(Json::objectValue);
        v["attributes"] = Json::Value(Json::objectValue);
        for (const auto& a : item.attributes) v["attributes"][a.first] = a.second;
        v["data"] = toHex(item.data);
        root["items"].append(v);
    }
    std::string text;
    // The text is complete before the file is touched, so a refused value leaves the old store as
    // it was. An empty list is written too, and load accepts it.
    if (!JsonText::write(root, true, &text)) return STATUS_IO;
    return AtomicFile::write(filePath(), text + "\n", 0600) ? STATUS_OK : STATUS_IO;
}

Keychain::Status Keychain::copyMatching(const Attributes& query, Item* out) const {
    std::vector<Item> items;
    Status status = load(&items);
    if (status != STATUS_OK) return status;
    for (const Item& item : items) {
        // The first match in file order wins, which is the order in which items were added.
        if (!matches(item.attributes, query)) continue;
        *out = item;
        return STATUS_OK;
    }
    return STATUS_ITEM_NOT_FOUND;
}

Keychain::Status Keychain::add(const Item& item) {
    std::vector<Item> items;
    Status status = loadForChange(&items);
    if (status != STATUS_OK) return status;
    std::string service = attribute(item.attributes, "service");
    std::string account = attribute(item.attributes, "account");
    for (const Item& have : items) {
        // Identity is compared exactly, unlike in queries: "Tavik" and "tavik" can both be added,
        // and a query for either returns the one stored first.
        if (attribute(have.attributes, "service") == service && attribute(have.attributes, "account") == account)
            return STATUS_DUPLICATE_ITEM;
    }
    items.push_back(item);
    return save(items);
}

Keychain::Status Keychain::update(const Attributes& query, const Attributes& changes, const std::string* newData) {
    std::vector<Item> items;
    Status status = loadForChange(&items);
    if (status != STATUS_OK) return status;
    for (Item& item : items) {
        if (!matches(item.attributes, query)) continue;
        // Named attributes are added or replaced, and the others stay. Null `newData` keeps the
        // secret, while an empty string clears it.
        for (const auto& c : changes) item.attributes[c.first] = c.second;
        if (newData != nullptr) item.data = *newData;
        return save(items);
    }
    return STATUS_ITEM_NOT_FOUND;
}

Keychain::Status Keychain::remove(const Attributes& query) {
    std::vector<Item> items;
    Status status = loadForChange(&items);
    if (status != STATUS_OK) return status;
    std::vector<Item> kept;
    for (const Item& item : items)
        if (!matches(item.attributes, query)) kept.push_back(item);
    // Nothing matched, so the file is not rewritten. A damaged store that was just set aside also
    // ends here, with no new file until an add.
    if (kept.size() == items.size()) return STATUS_ITEM_NOT_FOUND;
    return save(kept);
}
