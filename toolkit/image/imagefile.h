#pragma once

#include <memory>

#include <QImage>
#include <QPixmap>
#include <QString>

class QImageReader;

namespace corvalen::toolkit {

// Image files read without guessing: the format comes from the file name's suffix, so that
// Qt loads that format's plugin alone instead of asking every image-format plugin whether it
// can read the file. A file whose suffix misleads is still read, as Qt guesses it.

// Sets `reader`, made for a file, to the format of the file's suffix (none when the suffix
// names no format). Any thread.
void useFormatOfSuffix(QImageReader &reader);

// The image of the file at `path`; a null image when it cannot be read. Any thread.
QImage readImageFile(const QString &path);

// The same as a pixmap, kept in Qt's pixmap cache as QPixmap::load keeps it. Main thread.
QPixmap readPixmapFile(const QString &path);

// Decoded images shared by path: every caller asking for one path while someone holds its
// image gets that same image; one that nobody holds any more is dropped. Null (an empty
// image) when the file cannot be read. Main thread; blocks while the file is decoded, or
// while the rest of a preload of it runs.
std::shared_ptr<const QImage> sharedImage(const QString &path);

// Decodes `path` on a worker thread for the first sharedImage(path), which then finds it
// decoded; the preloaded image is kept until that call. For an image that a first frame
// will show. Main thread.
void preloadImage(const QString &path);

// Whether the file's image has no transparency, from its header alone (false when the
// header cannot be read). Main thread.
bool imageFileIsOpaque(const QString &path);

} // namespace corvalen::toolkit
