// Server content for the app's ads, tours, FAQ and top sites, read from files so that a
// person or a test can change it while the service runs.
#include "tools/demo-service/webcontents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

namespace {

// Serves two HTTP routes from a folder on disk: one answers the JSON records of a content type and
// language, the other a picture or help page. The files are read anew for each request, so an edit
// shows in the next answer. Parts of a path that come from a request must match a narrow pattern
// before they are joined to the folder. Both handlers note what was asked in a static list before
// they look for the file, so requests that found nothing are listed too.
constexpr qint64 kDemoWebContentsMaxFile = 4 * 1024 * 1024;

// The pattern has no dot or slash, so a type or language can't add a folder or another suffix to
// the file name. Empty text fails.
bool demoWebContentsIsName(const QString &text)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return name.match(text).hasMatch();
}

QByteArray demoWebContentsRecords(const QString &folder, const QString &type,
                                  const QString &language)
{
    if (!demoWebContentsIsName(type) || !demoWebContentsIsName(language))
        return QByteArrayLiteral("[]");
    // Type "faq" with "zh-hans" reads faq.zh_hans.json; the letter case is kept as sent.
    const QString code = QString(language).replace(QLatin1Char('-'), QLatin1Char('_'));
    QFile file(folder + QLatin1Char('/') + type + QLatin1Char('.') + code +
               QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kDemoWebContentsMaxFile)
        return QByteArrayLiteral("[]");
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Text that doesn't parse gives a null document, which is no array either, so a half-saved
    // file also answers "[]".
    if (!doc.isArray())
        return QByteArrayLiteral("[]");
    return doc.toJson(QJsonDocument::Compact);
}

QByteArray demoWebContentsPictureType(const QString &path)
{
    // Only the part after the last dot counts, in any letter case: "a.b.PNG" gives "png".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("svg"))
        return "image/svg+xml";
    // The FAQ's help pages, for the in-app web page.
    if (suffix == QLatin1String("html"))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// The picture file for a path below the proxy, with or without a leading language part.
QString demoWebContentsPicture(const QString &folder, const QString &path)
{
    // Splitting keeps empty parts, so a leading, trailing or double slash yields an empty segment,
    // which the pattern refuses. A segment can't start with a dot, which rules out "..".
    QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        static const QRegularExpression segment(
            QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$"));
        if (!segment.match(part).hasMatch())
            return {};
    }
    const QString pictures = folder + QStringLiteral("/pictures/");
    // The full path is tried first, so a picture made for one language wins over the shared one:
    // "en/tour/1.png" looks for pictures/en/tour/1.png, then for pictures/tour/1.png.
    if (QFileInfo(pictures + parts.join(QLatin1Char('/'))).isFile())
        return pictures + parts.join(QLatin1Char('/'));
    // With a single part, removing it would leave the pictures folder itself.
    if (parts.size() > 1) {
        parts.removeFirst();
        if (QFileInfo(pictures + parts.join(QLatin1Char('/'))).isFile())
            return pictures + parts.join(QLatin1Char('/'));
    }
    return {};
}

} // namespace

QString corvalen::demo::webContentsFolder(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // As the last argument, with no folder after it, the option is passed over and the default
        // applies.
        if (arguments[i] == QLatin1String("--web-contents") && i + 1 < arguments.size())
            return arguments[i + 1];
        // 15 is the length of "--web-contents=".
        if (arguments[i].startsWith(QLatin1String("--web-contents=")))
            return arguments[i].mid(15);
    }
    return QStringLiteral(CORVALEN_DEMO_WEBCONTENTS_DIR);
}

QStringList &corvalen::demo::webContentsRequests()
{
    static QStringList requests;
    return requests;
}

QStringList &corvalen::demo::webContentPictureRequests()
{
    static QStringList requests;
    return requests;
}

qint64 corvalen::demo::webContentsLastModified(const QString &folder, const QString &contentType)
{
    qint64 newest = 0;
    // The pattern takes in every language of the type, so a change to one of them moves the time
    // for all. A missing folder gives an empty list, and so 0.
    const QFileInfoList files =
        QDir(folder).entryInfoList({contentType + QStringLiteral(".*.json")}, QDir::Files);
    for (const QFileInfo &file : files)
        newest = qMax(newest, file.lastModified().toMSecsSinceEpoch());
    return newest;
}

CORVALEN_DEMO_ROUTES(webcontents)
{
    // The folder is fixed when the routes are set up, and each handler keeps its own copy.
    const QString folder = corvalen::demo::webContentsFolder(service.arguments());
    service.http().route(
        QStringLiteral("/api/v3/web-contents"), [folder](const QHttpServerRequest &request) {
            // A rejected request returns here, before it can enter the request list.
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return std::move(*rejected);
            const QString type = corvalen::demo::requestParameter(request, "content_type");
            const QString language = corvalen::demo::requestParameter(request, "content_language");
            corvalen::demo::webContentsRequests().append(type + QLatin1Char('|') + language);
            // The service answers a bare array, not the usual envelope.
            return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                       demoWebContentsRecords(folder, type, language));
        });
    service.http().route(QStringLiteral("/proxy/web-content/<arg>"), [folder](const QUrl &rest) {
        // path() leaves out a query and decodes percent escapes, so the segment check sees the
        // same name the file lookup will use.
        const QString path = rest.path();
        corvalen::demo::webContentPictureRequests().append(path);
        const QString file = demoWebContentsPicture(folder, path);
        QFile in(file);
        if (file.isEmpty() || !in.open(QIODevice::ReadOnly) || in.size() > kDemoWebContentsMaxFile)
            return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
        return QHttpServerResponse(demoWebContentsPictureType(file), in.readAll());
    });
}
