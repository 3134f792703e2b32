#pragma once

#include <QString>

namespace corvalen::platform::detail {

// Makes sure `path` is a folder only this user can enter: created with mode 0700 when
// missing; an existing one must be a real folder (no symbolic link) owned by this user,
// and loses group and other access bits. Returns the reason when it cannot be made so.
QString ensurePrivateDir(const QString &path);

// Whether `path` is a folder owned by this user that nobody else may write to.
bool isOwnPrivateDir(const QString &path);

} // namespace corvalen::platform::detail
