#pragma once

#include <QString>

namespace corvalen::platform::detail {

// Makes sure `path` is a folder only this user can enter: created with mode 0700 when
// missing; an existing one must be a real folder (no symbolic link) owned by this user,
// and loses group and other access bits. Returns the reason when it cannot be made so.
QString ensurePrivateDir(const QString &path);

// Whether `path` is a folder owned by this user that nobody else may write to.
bool isOwnPrivateDir(const QString &path);

// ensurePrivateDir for `path`, creating each missing folder on the way with mode 0700
// (never with the umask's choice, as QDir::mkpath would). Returns the reason on failure.
QString makePrivateDirs(const QString &path);

// A new folder of this user's alone in the temporary folder, named `prefix` and six
// random characters (mkdtemp: created exclusively, mode 0700), so that nobody can have
// made it beforehand. Its path, or the empty text and `error` says why.
QString makePrivateTempDir(const QString &prefix, QString *error = nullptr);

} // namespace corvalen::platform::detail
