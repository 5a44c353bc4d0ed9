// Small files written whole and atomically: the new content goes to a
// temporary file in the same folder (created with the final mode), is
// flushed to disk, and is renamed over the old file, so a reader or a crash
// sees the old content or the new, never a mix. Also the folders of the
// XDG base-directory rules that hold them.
//
// Any thread; calls on different paths do not interfere. Concurrent writers
// of one path each leave a whole file (the last rename wins).
#ifndef TAVIK_ATOMICFILE_H
#define TAVIK_ATOMICFILE_H

#include <sys/types.h>

#include <string>

class AtomicFile {
public:
    enum ReadResult { READ_OK, READ_MISSING, READ_TOO_BIG, READ_ERROR };

    // Replaces `path` with `data`; the file gets `mode` (umask aside, it is
    // set explicitly). False (logged) when any step fails; the old file is
    // then left as it was and no temporary file remains.
    static bool write(const std::string& path, const std::string& data, mode_t mode);
    // Reads a whole regular file of at most `maxBytes`. Anything else in
    // its place (a FIFO, a device, a folder) is READ_ERROR, found without
    // blocking.
    static ReadResult read(const std::string& path, size_t maxBytes, std::string* out);

    // Moves whatever is at `path` (a damaged file, a folder, a FIFO) out of
    // the way, renamed to "<path>.damaged" (".damaged.1", ... when that is
    // taken: nothing kept aside before is replaced), so that a new file can
    // take its place. False when nothing could be renamed; `keptAs` gets the
    // new name.
    static bool setAside(const std::string& path, std::string* keptAs);

    // Creates `dir` and its missing parents with `mode` and sets `mode` on
    // `dir` itself when it already exists. False when it cannot, or when
    // `dir` is not a directory. A symbolic link to a directory is followed
    // only when the link and the directory both belong to the user.
    static bool makeDir(const std::string& dir, mode_t mode);

    // $XDG_CONFIG_HOME, else $HOME/.config; $XDG_DATA_HOME, else
    // $HOME/.local/share. Relative values are ignored, as the rules say.
    // Empty when neither variable gives an absolute path.
    static std::string configHome();
    static std::string dataHome();
};

#endif
