// The store of generic-password items (the device id lives here): a JSON
// file, keychain.json, mode 0600, in a folder of mode 0700,
// $XDG_DATA_HOME/tavik/keychain. Every change rewrites the file whole and
// atomically; every query reads it anew, so two instances on one folder
// agree.
//
// An item is a set of text attributes ("service", "account",
// "description", "generic", "label", ...) and its secret data. Queries
// name attributes that must match, compared without regard to ASCII case.
// The item's identity is its service and account: adding a second item
// with both equal is refused.
//
// A store that cannot be read as one (a file that is no JSON list of
// items, larger than kMaxFileBytes, one this user may not read, a folder
// or FIFO in the file's place, a file in the folder's place) answers
// queries with STATUS_IO. The next
// change moves it aside ("keychain.json.damaged", see
// AtomicFile::setAside) and starts a new file, so an item stored then is
// read back from then on; the old bytes stay there for whoever wants them.
//
// Main thread only. The data is a secret: it is never logged here.
#ifndef TAVIK_KEYCHAIN_H
#define TAVIK_KEYCHAIN_H

#include <map>
#include <string>
#include <vector>

class Keychain {
public:
    // Status codes; the callers log them as numbers.
    enum Status {
        STATUS_OK = 0,
        STATUS_BAD_PARAMETER = -50,
        STATUS_IO = -36,
        STATUS_DUPLICATE_ITEM = -25299,
        STATUS_ITEM_NOT_FOUND = -25300,
    };
    typedef std::map<std::string, std::string> Attributes;
    struct Item {
        Attributes attributes;
        std::string data;
    };

    // Files larger than this are refused as damaged.
    static const size_t kMaxFileBytes = 1 << 20;

    // The store in the standard folder.
    static Keychain& standard();
    // A store in `folder` (tests). Nothing is touched until first use.
    explicit Keychain(const std::string& folder);

    // The first item whose attributes include every one of `query`.
    Status copyMatching(const Attributes& query, Item* out) const;
    Status add(const Item& item);
    // Sets `changes` on the first matching item, and its data when
    // `newData` is not null.
    Status update(const Attributes& query, const Attributes& changes, const std::string* newData);
    // Removes every matching item; STATUS_ITEM_NOT_FOUND when none did.
    Status remove(const Attributes& query);

    const std::string& folder() const { return m_folder; }
    std::string filePath() const { return m_folder + "/keychain.json"; }
    // <data home>/tavik/keychain, or empty when the home folder is unknown.
    static std::string standardFolder();

private:
    // `damaged` (when given) tells a store that will never read as one
    // from a failure that may pass (an I/O error).
    Status load(std::vector<Item>* items, bool* damaged = nullptr) const;
    // load() for a change: a damaged store is moved aside and the change
    // starts from an empty one.
    Status loadForChange(std::vector<Item>* items);
    Status save(const std::vector<Item>& items);
    // True when something that is not a folder (nor a link) sits where
    // the folder should be.
    bool folderBlocked() const;

    std::string m_folder;
};

#endif
