#pragma once

#include <QByteArray>
#include <QString>

namespace corvalen::platform::detail {

// Files of the app's stores: readable and writable by the user alone, replaced atomically,
// never written or read through a symbolic link. Main thread or any one thread at a time
// per file; every call blocks briefly on the local file system.

// Makes the folder of `filePath` one only this user can enter (mode 0700, parents created
// 0700 as needed). Returns the reason when it cannot, or when the folder is a shared one
// (sticky, as /tmp), which is left as it is.
QString preparePrivateFolder(const QString &filePath);

// Replaces `filePath` with `bytes`: a fresh temporary beside it (mode 0600 whatever the
// umask, created exclusively), flushed to disk, then renamed over the file, so a crash
// leaves the old or the new file and a link in its place is replaced, not followed.
// Returns the reason on failure (and the errno in `errorNumber` when given); the temporary
// is gone then.
QString writePrivateFile(const QString &filePath, const QByteArray &bytes,
                         int *errorNumber = nullptr);

struct PrivateFileRead {
    enum class Status {
        Ok,
        Missing,
        Refused, // a link, not a regular file, or larger than allowed: not ours to read
        Failed,  // the file is there but cannot be read (permissions, I/O)
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString error;
    int errorNumber = 0; // the errno behind Failed, when there is one
};

// Reads `filePath` without following a link, up to `maxBytes`.
PrivateFileRead readPrivateFile(const QString &filePath, qint64 maxBytes);

// Moves a damaged or foreign `filePath` to "<file>.bad" (replacing an earlier one) and
// restricts it to the user. Returns the new path, or the empty text when it could not.
QString moveAside(const QString &filePath);

// Removes what interrupted writes of `filePath` left behind: "<file>.XXXXXX" beside it,
// with six letters or digits, as written by this helper and by QSaveFile. Returns how many.
int removeStaleTemporaries(const QString &filePath);

} // namespace corvalen::platform::detail
