/*
 * Tests the file-backed stores, plain atomic files, user defaults and a keychain, against real
 * files in a temporary folder. The two restart tests write in a child process and read back in the
 * parent, so the values can only have come through the disk. Other tests compare inode numbers,
 * modes and folder entries to show how a file was replaced, not just what it holds. Faults are
 * staged as real file system objects, such as a FIFO or a non-empty folder where a file belongs,
 * or as bad contents.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "atomicfile.h"
#include "childprocess.h"
#include "keychain.h"
#include "userdefaults.h"

namespace {

// A fresh folder per test, removed afterwards.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-store-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    // 07777 drops the file type bits. A missing path gives 0, which matches none of the modes the
    // tests expect.
    static mode_t modeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    static ino_t inodeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Returns -1 when the folder cannot be opened, so that is never taken for an empty one.
    static int entriesIn(const std::string& dir) {
        int n = 0;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return -1;
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
        return n;
    }
    // Runs `body` in a child process (a separate run of the program) and
    // returns its exit status.
    static int inChildProcess(const std::function<int()>& body) { return runInChildProcess(body); }

    std::string root_;
};

TEST_F(StoreTest, DefaultsSurviveARestartWithPrivateModes) {
    std::string path = root_ + "/config/tavik/defaults.json";
    // Nothing set here reaches the parent except through the file; the exit status, 0 or 1,
    // reports whether it was saved.
    int rc = inChildProcess([&] {
        UserDefaults defaults(path);
        defaults.load();
        defaults.setBool("GestureTipsImages", true);
        Json::Value choice;
        choice["category"] = "News";
        choice["live"]["channelId"] = "news1";
        defaults.setObject("Local_LATESTLIVEPRO", choice);
        defaults.setBool("Local_WifiNotificate", false);
        return defaults.synchronize() ? 0 : 1;
    });
    ASSERT_EQ(0, rc);

    UserDefaults reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_TRUE(reread.boolForKey("GestureTipsImages"));
    EXPECT_FALSE(reread.boolForKey("Local_WifiNotificate"));
    EXPECT_TRUE(reread.hasKey("Local_WifiNotificate"));
    EXPECT_EQ("news1", reread.objectForKey("Local_LATESTLIVEPRO")["live"]["channelId"].asString());
    EXPECT_EQ(0600u, modeOf(path));
    EXPECT_EQ(0700u, modeOf(root_ + "/config/tavik"));
    EXPECT_EQ(1, entriesIn(root_ + "/config/tavik")) << "no temporary file is left";
}

TEST_F(StoreTest, DefaultsAreReplacedByRenameNotRewrittenInPlace) {
    std::string path = root_ + "/defaults.json";
    UserDefaults defaults(path);
    defaults.setBool("a", true);
    ASSERT_TRUE(defaults.synchronize());
    // A reader holding the old file keeps a whole old file.
    std::string old = root_ + "/old-link";
    // A hard link is a second name for the same inode. Renaming a new file over path leaves
    // old-link on the old inode, while writing in place would change what both names show. The
    // link also keeps the old inode in use, so its number cannot be given to the new file.
    ASSERT_EQ(0, link(path.c_str(), old.c_str()));
    std::string before = readFile(old);
    defaults.setBool("a", false);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_NE(inodeOf(path), inodeOf(old));
    EXPECT_EQ(before, readFile(old));
    EXPECT_NE(before, readFile(path));
}

TEST_F(StoreTest, DamagedOrOversizedDefaultsStartEmptyAndAreRewritten) {
    // A cut-off text, valid JSON of the wrong type, 100000 nested arrays, and a string that takes
    // the file 8 bytes over the limit: kMaxFileBytes for the x's plus the 8 characters around
    // them.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"not json", "{\"GestureTipsImages\": tru"},
        {"not an object", "[true]"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
        {"oversized", "{\"k\":\"" + std::string(UserDefaults::kMaxFileBytes, 'x') + "\"}"},
    };
    for (const Case& c : cases) {
        std::string path = root_ + "/damaged.json";
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before load() reads it. Opening it also truncates the good file the previous case left
        // under this name.
        std::ofstream(path) << c.content;
        UserDefaults defaults(path);
        EXPECT_FALSE(defaults.load()) << c.name;
        EXPECT_TRUE(defaults.objectForKey("GestureTipsImages").isNull()) << c.name;
        // A failed load leaves an object that can still be used: it starts empty, and the next
        // synchronize() replaces the damaged file.
        defaults.setBool("GestureTipsImages", true);
        ASSERT_TRUE(defaults.synchronize()) << c.name;
        UserDefaults reread(path);
        EXPECT_TRUE(reread.load()) << c.name;
        EXPECT_TRUE(reread.boolForKey("GestureTipsImages")) << c.name;
    }
}

TEST_F(StoreTest, RegisteredDefaultsAnswerOnlyUntilAValueIsStored) {
    UserDefaults defaults(root_ + "/d.json");
    Json::Value registered;
    registered["AppleLanguages"].append("zh-Hans");
    // Registered values are a fallback under the stored ones: zh-Hans answers first, en-GB hides
    // it once stored, and removing en-GB brings zh-Hans back.
    defaults.registerDefaults(registered);
    EXPECT_EQ("zh-Hans", defaults.objectForKey("AppleLanguages")[0].asString());
    Json::Value mine;
    mine.append("en-GB");
    defaults.setObject("AppleLanguages", mine);
    EXPECT_EQ("en-GB", defaults.objectForKey("AppleLanguages")[0].asString());
    defaults.removeObject("AppleLanguages");
    EXPECT_EQ("zh-Hans", defaults.objectForKey("AppleLanguages")[0].asString());
}

TEST_F(StoreTest, XdgFoldersFollowTheEnvironmentAndIgnoreRelativePaths) {
    // setenv may invalidate what getenv returned, so the values are copied. The old pointers are
    // used later only to tell a variable that was unset from one that was empty.
    const char* savedConfig = getenv("XDG_CONFIG_HOME");
    const char* savedData = getenv("XDG_DATA_HOME");
    const char* savedHome = getenv("HOME");
    std::string keepConfig = savedConfig ? savedConfig : "";
    std::string keepData = savedData ? savedData : "";
    std::string keepHome = savedHome ? savedHome : "";

    setenv("HOME", "/home/viewer", 1);
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ("/xdg/config", AtomicFile::configHome());
    EXPECT_EQ("/home/viewer/.local/share", AtomicFile::dataHome());
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ("/home/viewer/.config", AtomicFile::configHome());
    EXPECT_EQ("/home/viewer/.config/tavik/defaults.json", UserDefaults::standardPath());
    EXPECT_EQ("/home/viewer/.local/share/tavik/keychain", Keychain::standardFolder());

    auto restore = [](const char* name, const char* saved, const std::string& value) {
        if (saved) setenv(name, value.c_str(), 1);
        else unsetenv(name);
    };
    restore("XDG_CONFIG_HOME", savedConfig, keepConfig);
    restore("XDG_DATA_HOME", savedData, keepData);
    restore("HOME", savedHome, keepHome);
}

TEST_F(StoreTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    std::string path = root_ + "/file";
    ASSERT_TRUE(AtomicFile::write(path, "old", 0600));
    // A directory in the way of the rename: the write must fail cleanly.
    std::string blocked = root_ + "/dir";
    ASSERT_EQ(0, mkdir(blocked.c_str(), 0700));
    // Makes the folder non-empty, so that nothing can be renamed over it.
    ASSERT_EQ(0, mkdir((blocked + "/inner").c_str(), 0700));
    EXPECT_FALSE(AtomicFile::write(blocked, "new", 0600));
    EXPECT_EQ(2, entriesIn(root_));
    EXPECT_FALSE(AtomicFile::write(root_ + "/missing/file", "new", 0600));
    EXPECT_EQ("old", readFile(path));
}

TEST_F(StoreTest, ReadRefusesFilesAboveTheLimit) {
    std::string path = root_ + "/big";
    ASSERT_TRUE(AtomicFile::write(path, std::string(1000, 'x'), 0600));
    std::string out;
    // The limit is inclusive: 1000 bytes are refused at 999 and read at 1000. A folder exists but
    // cannot be read as a file, so it gives READ_ERROR, not READ_MISSING.
    EXPECT_EQ(AtomicFile::READ_TOO_BIG, AtomicFile::read(path, 999, &out));
    EXPECT_EQ(AtomicFile::READ_OK, AtomicFile::read(path, 1000, &out));
    EXPECT_EQ(AtomicFile::READ_MISSING, AtomicFile::read(root_ + "/none", 10, &out));
    EXPECT_EQ(AtomicFile::READ_ERROR, AtomicFile::read(root_, 10, &out));
}

// Reads `path` on another thread. A read that has not returned within 20 s
// is blocked: the test then opens the FIFO for writing itself, so the read
// ends and the failure is reported instead of the run hanging.
AtomicFile::ReadResult readWithin20s(const std::string& path, bool* returned,
                                     const std::function<AtomicFile::ReadResult()>& read) {
    std::promise<AtomicFile::ReadResult> result;
    std::future<AtomicFile::ReadResult> done = result.get_future();
    std::thread reader([&] { result.set_value(read()); });
    *returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!*returned) {
        // O_NONBLOCK keeps this open from blocking in turn: with no reader on the FIFO it fails at
        // once. With a reader waiting it succeeds, and closing it gives that reader end of file.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    // The thread uses read and result by reference, so it must end before this function returns;
    // after the join, get() has its value and does not wait.
    reader.join();
    return done.get();
}

TEST_F(StoreTest, StoresRefuseWhatIsNotARegularFileWithoutBlocking) {
    std::string dir = root_ + "/config/tavik";
    ASSERT_TRUE(AtomicFile::makeDir(dir, 0700));
    std::string path = dir + "/defaults.json";
    struct {
        const char* name;
        // Puts a different object at path in each case, after the old one is removed. Opening a
        // FIFO with no writer can block for good, and /dev/zero never reaches an end.
        std::function<int()> make;
    } cases[] = {
        {"FIFO", [&] { return mkfifo(path.c_str(), 0600); }},
        {"folder", [&] { return mkdir(path.c_str(), 0700); }},
        {"link to a character device", [&] { return symlink("/dev/zero", path.c_str()); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rm -rf takes away the link itself, not the device it points to.
        ASSERT_EQ(0, system(("rm -rf '" + path + "'").c_str()));
        ASSERT_EQ(0, c.make());
        bool returned = false;
        std::string out;
        EXPECT_EQ(AtomicFile::READ_ERROR,
                  readWithin20s(path, &returned, [&] { return AtomicFile::read(path, 1 << 20, &out); }));
        EXPECT_TRUE(returned) << "the read blocked";
        UserDefaults defaults(path);
        returned = false;
        // The bool is mapped to a ReadResult only to fit the helper; what counts here is that the
        // call returned.
        readWithin20s(path, &returned,
                      [&] { return defaults.load() ? AtomicFile::READ_OK : AtomicFile::READ_ERROR; });
        EXPECT_TRUE(returned) << "loading the defaults blocked";
    }
}

// People keep dotfiles elsewhere and link them in: a config folder that is
// the user's link to the user's folder is followed and the settings are
// saved there; a link to someone else's folder or to a file is not.
TEST_F(StoreTest, AConfigFolderLinkedToTheUsersOwnFolderIsFollowed) {
    std::string dotfiles = root_ + "/dotfiles/tavik";
    ASSERT_TRUE(AtomicFile::makeDir(dotfiles, 0700));
    ASSERT_TRUE(AtomicFile::makeDir(root_ + "/config", 0700));
    ASSERT_EQ(0, symlink(dotfiles.c_str(), (root_ + "/config/tavik").c_str()));
    // standardPath() is built from this variable, so the stores below go through the link.
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    {
        UserDefaults defaults(UserDefaults::standardPath());
        defaults.load();
        defaults.setBool("Local_WifiNotificate", false);
        EXPECT_TRUE(defaults.synchronize());
    }
    // Read through the real folder, not the link: the file is found there only if the link was
    // followed and not replaced by a new folder.
    EXPECT_NE(std::string::npos, readFile(dotfiles + "/defaults.json").find("Local_WifiNotificate"));
    UserDefaults reread(UserDefaults::standardPath());
    EXPECT_TRUE(reread.load());
    EXPECT_TRUE(reread.hasKey("Local_WifiNotificate"));

    // A link to a file, and a link to a folder of another user.
    ASSERT_EQ(0, system(("echo x > '" + root_ + "/file'").c_str()));
    ASSERT_EQ(0, symlink((root_ + "/file").c_str(), (root_ + "/to-file").c_str()));
    EXPECT_FALSE(AtomicFile::makeDir(root_ + "/to-file", 0700));
    // Giving a folder to another user needs root, so this part runs only then. The refused makeDir
    // must not apply its 0700 through the link either, hence the check for 0755.
    if (geteuid() == 0) {
        ASSERT_TRUE(AtomicFile::makeDir(root_ + "/theirs", 0755));
        ASSERT_EQ(0, chown((root_ + "/theirs").c_str(), 65534, 65534));
        ASSERT_EQ(0, symlink((root_ + "/theirs").c_str(), (root_ + "/to-theirs").c_str()));
        EXPECT_FALSE(AtomicFile::makeDir(root_ + "/to-theirs", 0700));
        EXPECT_EQ(0755, modeOf(root_ + "/theirs")) << "someone else's folder is left alone";
    }
    unsetenv("XDG_CONFIG_HOME");
}

// The attributes are the same on every call and only the data differs, so adding two of these to
// one keychain makes a duplicate.
Keychain::Item deviceIdItem(const std::string& id) {
    Keychain::Item item;
    item.attributes = {{"service", "MY_APP_CREDENTIALS"}, {"description", "UUID"}, {"generic", "UUID"},
                       {"account", ""}, {"label", ""}};
    item.data = id;
    return item;
}

// Names two of the item's five attributes; the others play no part in the match.
const Keychain::Attributes kUuidQuery = {{"description", "UUID"}, {"generic", "UUID"}};

TEST_F(StoreTest, KeychainItemSurvivesARestartInAPrivateFile) {
    std::string folder = root_ + "/data/tavik/keychain";
    int rc = inChildProcess([&] {
        Keychain keychain(folder);
        return keychain.add(deviceIdItem("2F0C6B1E-AAAA-4BBB-8CCC-1234567890AB")) == Keychain::STATUS_OK ? 0 : 1;
    });
    ASSERT_EQ(0, rc);
    Keychain keychain(folder);
    Keychain::Item found;
    ASSERT_EQ(Keychain::STATUS_OK, keychain.copyMatching(kUuidQuery, &found));
    EXPECT_EQ("2F0C6B1E-AAAA-4BBB-8CCC-1234567890AB", found.data);
    EXPECT_EQ(0600u, modeOf(keychain.filePath()));
    EXPECT_EQ(0700u, modeOf(folder));
    EXPECT_EQ(1, entriesIn(folder));
}

TEST_F(StoreTest, KeychainTightensAFolderThatExistedWithLooseModes) {
    std::string folder = root_ + "/keychain";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    Keychain keychain(folder);
    ASSERT_EQ(Keychain::STATUS_OK, keychain.add(deviceIdItem("id")));
    EXPECT_EQ(0700u, modeOf(folder));
    EXPECT_EQ(0600u, modeOf(keychain.filePath()));
}

TEST_F(StoreTest, KeychainFindsUpdatesAndRemovesByAttributes) {
    Keychain keychain(root_ + "/kc");
    Keychain::Item found;
    // No store file exists yet, which counts as an empty keychain and not as an I/O error.
    EXPECT_EQ(Keychain::STATUS_ITEM_NOT_FOUND, keychain.copyMatching(kUuidQuery, &found));
    ASSERT_EQ(Keychain::STATUS_OK, keychain.add(deviceIdItem("first")));
    EXPECT_EQ(Keychain::STATUS_DUPLICATE_ITEM, keychain.add(deviceIdItem("second")));

    // Matching ignores ASCII case, as the item's queries ask.
    EXPECT_EQ(Keychain::STATUS_OK, keychain.copyMatching({{"generic", "uuid"}}, &found));
    EXPECT_EQ("first", found.data);
    // Values must match as a whole: UUID is only the start of UUIDX.
    EXPECT_EQ(Keychain::STATUS_ITEM_NOT_FOUND, keychain.copyMatching({{"generic", "UUIDX"}}, &found));

    // The length 14 is given because the text holds a zero byte; without it the string would end
    // after "id". The update must carry the zero and the 0xff byte through the store unchanged.
    std::string binary("id\0with\xff bytes", 14);
    ASSERT_EQ(Keychain::STATUS_OK, keychain.update(kUuidQuery, {{"description", "UUID"}}, &binary));
    ASSERT_EQ(Keychain::STATUS_OK, keychain.copyMatching(kUuidQuery, &found));
    EXPECT_EQ(binary, found.data);
    EXPECT_EQ(Keychain::STATUS_ITEM_NOT_FOUND, keychain.update({{"generic", "none"}}, {}, &binary));

    EXPECT_EQ(Keychain::STATUS_OK, keychain.remove(kUuidQuery));
    EXPECT_EQ(Keychain::STATUS_ITEM_NOT_FOUND, keychain.remove(kUuidQuery));
    EXPECT_EQ(Keychain::STATUS_ITEM_NOT_FOUND, keychain.copyMatching(kUuidQuery, &found));
}

// A store that does not read as one answers queries with an error; the
// next change keeps it aside, whole and under a name of its own, and
// starts a new file that is read back from then on. Faults that hold as
// root too: contents, size, a folder or FIFO in the file's place, a file in
// the folder's place.
TEST_F(StoreTest, ADamagedKeychainIsKeptAsideAndANewOneStarted) {
    struct Case {
        const char* name;
        // An ASSERT_ that fails in one of these returns from that function alone, and the loop
        // over the cases goes on.
        std::function<void(const std::string& folder)> damage;
        bool folderKeptAside;  // else the file
    } cases[] = {
        {"empty", [](const std::string& f) { std::ofstream(f + "/keychain.json"); }, false},
        {"not JSON", [](const std::string& f) { std::ofstream(f + "/keychain.json") << "not json"; }, false},
        {"no item list",
         [](const std::string& f) { std::ofstream(f + "/keychain.json") << "{\"items\": 5}"; }, false},
        {"data not hex",
         [](const std::string& f) {
             std::ofstream(f + "/keychain.json") << "{\"items\": [{\"attributes\": {}, \"data\": \"zz\"}]}";
         },
         false},
        {"attribute not text",
         [](const std::string& f) {
             std::ofstream(f + "/keychain.json")
                 << "{\"items\": [{\"attributes\": {\"a\": 1}, \"data\": \"00\"}]}";
         },
         false},
        {"larger than its limit",
         [](const std::string& f) {
             std::ofstream(f + "/keychain.json") << std::string(Keychain::kMaxFileBytes + 1, ' ');
         },
         false},
        {"a folder in the file's place",
         [](const std::string& f) {
             ASSERT_EQ(0, mkdir((f + "/keychain.json").c_str(), 0700));
             std::ofstream(f + "/keychain.json/inside") << "x";
         },
         false},
        {"a FIFO in the file's place",
         [](const std::string& f) { ASSERT_EQ(0, mkfifo((f + "/keychain.json").c_str(), 0600)); }, false},
        {"a file in the folder's place",
         [](const std::string& f) {
             // A file can take the name only once the folder, still empty here, is gone.
             ASSERT_EQ(0, rmdir(f.c_str()));
             std::ofstream(f) << "x";
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that a .damaged name left by one cannot push the next to
        // another name.
        std::string folder = root_ + "/kc" + std::to_string(n++);
        ASSERT_TRUE(AtomicFile::makeDir(folder, 0700));
        c.damage(folder);
        std::string damaged = c.folderKeptAside ? folder : folder + "/keychain.json";
        struct stat before;
        // Taken before the keychain touches anything, and with lstat, which neither opens nor
        // follows what is there.
        ASSERT_EQ(0, lstat(damaged.c_str(), &before));

        Keychain keychain(folder);
        Keychain::Item found;
        EXPECT_EQ(Keychain::STATUS_IO, keychain.copyMatching(kUuidQuery, &found));
        ASSERT_EQ(Keychain::STATUS_OK, keychain.add(deviceIdItem("kept")));
        // Kept aside as it was: the same file, folder or FIFO.
        struct stat aside;
        // The suffix goes on whatever was damaged: keychain.json.damaged inside the folder, or
        // kc8.damaged beside it for the last case.
        ASSERT_EQ(0, lstat((damaged + ".damaged").c_str(), &aside));
        // An equal inode number means the object was renamed, not copied.
        EXPECT_EQ(before.st_ino, aside.st_ino);
        EXPECT_EQ(before.st_mode & S_IFMT, aside.st_mode & S_IFMT);
        // The new store reads back, in a new run too.
        EXPECT_EQ(0600u, modeOf(keychain.filePath()));
        EXPECT_EQ(0700u, modeOf(folder));
        EXPECT_EQ(0, inChildProcess([&] {
                      Keychain again(folder);
                      Keychain::Item item;
                      return again.copyMatching(kUuidQuery, &item) == Keychain::STATUS_OK &&
                                     item.data == "kept"
                                 ? 0
                                 : 1;
                  }));
        // Damaged again: the first copy kept aside stays, the next gets a
        // name of its own.
        if (!c.folderKeptAside) {
            // Written behind the back of a keychain object that has already stored an item, so
            // add() has to look at the file again. It then succeeds instead of reporting a
            // duplicate, since the new store starts empty.
            std::ofstream(keychain.filePath()) << "damaged again";
            ASSERT_EQ(Keychain::STATUS_OK, keychain.add(deviceIdItem("next")));
            EXPECT_EQ(before.st_ino, inodeOf(damaged + ".damaged"));
            EXPECT_EQ("damaged again", readFile(damaged + ".damaged.1"));
        }
    }
}

// An I/O error is no damage: a store that could not be read is not
// replaced (a file in a parent's place: no folder can be made).
TEST_F(StoreTest, AKeychainThatCannotBeReachedIsLeftAlone) {
    // With a file as its parent the folder can be neither opened nor made, so unlike with the
    // damaged stores above, add() fails too.
    std::ofstream(root_ + "/parent") << "x";
    Keychain keychain(root_ + "/parent/kc");
    Keychain::Item found;
    EXPECT_EQ(Keychain::STATUS_IO, keychain.copyMatching(kUuidQuery, &found));
    EXPECT_EQ(Keychain::STATUS_IO, keychain.add(deviceIdItem("x")));
    EXPECT_EQ("x", readFile(root_ + "/parent"));
    // Only parent itself: nothing was set aside or created beside it.
    EXPECT_EQ(1, entriesIn(root_));
}

}  // namespace
