#pragma once

#include <QString>

namespace corvalen::platform::detail {

enum class PrivateStreamMode {
    Truncate, // the file starts empty
    Append,   // every write goes to the end
};

// Opens `path` for writing as a file only this user can read (mode 0600 whatever the
// umask). A missing file is created exclusively; an existing one must be a regular file of
// this user with no other link, and loses any wider mode. A symbolic link is never
// followed. Returns the open descriptor (the caller closes it), or -1 with the reason in
// `error`. Blocks briefly on the local file system; any thread.
int openPrivateStream(const QString &path, PrivateStreamMode mode, QString *error);

} // namespace corvalen::platform::detail
