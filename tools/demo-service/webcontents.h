#pragma once

#include <QString>
#include <QStringList>

namespace corvalen::demo {

// Web contents: "/api/v3/web-contents" answers the records of the file
// <folder>/<content_type>.<language>.json (language written with "_", as the app names it:
// "en", "zh_hans"; a hyphenated request finds the same file), a JSON array, as one line;
// no file gives "[]". "/proxy/web-content/[<language>/]<path>" serves <folder>/pictures/<path>.
// The folder is "--web-contents=DIR", else the source tree's tools/demo-service/webcontents.
QString webContentsFolder(const QStringList &arguments);

// Requests as they arrived, oldest first: "<content_type>|<content_language>" and the
// picture paths after "/proxy/web-content/".
QStringList &webContentsRequests();
QStringList &webContentPictureRequests();

// The newest change of any file of a content type, in milliseconds since the epoch; 0 when
// it has none. The configuration's "last_modified" map carries it.
qint64 webContentsLastModified(const QString &folder, const QString &contentType);

} // namespace corvalen::demo
