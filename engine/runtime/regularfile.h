// Reads a small file whole, the one way every settings file and store is
// read: opened without blocking (a FIFO or a device in the file's place
// would otherwise hold the caller until someone writes to it), only a
// regular file, never more than the caller's limit, even when the file
// grows while it is read. Any thread.
#ifndef TAVIK_REGULARFILE_H
#define TAVIK_REGULARFILE_H

#include <stddef.h>

#include <string>

class RegularFile {
public:
    enum Result { OK, MISSING, NOT_REGULAR, TOO_BIG, FAILED };

    // Fills `out` (empty on failure). `why`, when given, gets the reason of
    // a failure in words ("a FIFO, not a regular file", "larger than N
    // bytes", the system's message).
    static Result read(const std::string& path, size_t maxBytes, std::string* out, std::string* why = nullptr);
};

#endif
