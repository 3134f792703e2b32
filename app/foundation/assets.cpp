/*
 * Turns asset paths with placeholders into paths that exist, and existing paths into files and
 * pictures. Resolution fills in the placeholders, looks in a process-wide cache and otherwise
 * tries a fixed list of candidates, storing the outcome under the filled-in path. The synchronous
 * lookup reads the same cache and starts a resolution on a miss. Loading does no fallback search:
 * it maps one literal path to a file, so placeholders must be resolved first.
 */
#include "app/foundation/assets.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "corvalen_paths.h"
#include "platform/bundle/appbundle.h"
#include "platform/settings/settings.h"
#include "toolkit/async/spawn.h"
#include "toolkit/image/imagefile.h"

namespace corvalen::app {

namespace {

const QString kSourceMark = QStringLiteral("{{source}}");
const QString kLangMark = QStringLiteral("{{lang}}");
const QString kThemeMark = QStringLiteral("{{theme}}");

// A stored nullopt means "looked for and not found", which differs from a missing entry. Nothing
// locks the table, so its users must stay on one thread.
QHash<QString, std::optional<QString>> &cache()
{
    static QHash<QString, std::optional<QString>> entries;
    return entries;
}

AssetProbe &installedProbe()
{
    static AssetProbe probe;
    return probe;
}

// An installed probe replaces the file check for resolution only; the image loaders still go to
// the real files.
bool exists(const QString &assetPath)
{
    if (installedProbe())
        return installedProbe()(assetPath);
    return !assetFile(assetPath).isEmpty();
}

QString aliasIcon(const QString &source)
{
    return QStringLiteral("assets/images/alias/") + source + QStringLiteral("/icon.png");
}

QString aliasFile(const QString &source)
{
    return QStringLiteral("assets/images/alias/") + source + QStringLiteral(".png");
}

// The candidates after the filled-in key itself, in the order they are tried.
QStringList fallbacks(const QString &path, const QString &theme, const QString &source,
                      const QString &language)
{
    // For "assets/images/{{source}}/logo{{lang}}.png" with source "a|b" and language "en", the
    // list starts with "assets/images/a|b/logo.png", goes on to the alias files of "a|b", then
    // gives "a", "b" and the product key four candidates each, and ends with
    // "assets/images/logo_en.png" and "assets/images/logo.png".
    QStringList out;
    const bool hasLang = path.contains(kLangMark);
    if (hasLang)
        out << fillAssetPlaceholders(path, theme, source, std::nullopt);
    if (path.contains(kSourceMark)) {
        out << aliasIcon(source) << aliasFile(source);
        QStringList parts = source.split(QLatin1Char('|'));
        parts << QString::fromLatin1(kProductAppKey);
        // The full source was tried above, so it is skipped here; a source without "|" is its own
        // only part and adds nothing but the product key. Repeated names are dropped, keeping the
        // first position.
        QStringList names;
        for (const QString &name : parts)
            if (name != source && !names.contains(name))
                names << name;
        for (const QString &name : names) {
            out << fillAssetPlaceholders(path, theme, name, language);
            if (hasLang)
                out << fillAssetPlaceholders(path, theme, name, std::nullopt);
            out << aliasIcon(name) << aliasFile(name);
        }
    }
    // Without a slash lastIndexOf gives -1, so the segment is the whole path.
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The bare file name keeps any source placeholder: only language and theme apply here.
    out << QStringLiteral("assets/images/") +
               fillAssetPlaceholders(segment, theme, kSourceMark, language);
    if (hasLang)
        out << QStringLiteral("assets/images/") +
                   fillAssetPlaceholders(segment, theme, kSourceMark, std::nullopt);
    return out;
}

// Country flags are the system's ISO flag set, drawn through Qt SVG: "flag/xx.png" is the
// set's "xx.svg" unless the assets carry an image of their own for it.
QString systemFlagFile(const QString &assetPath)
{
    // Only two lower-case letters match, so the captured code cannot add a folder to the file name
    // built below.
    static const QRegularExpression flag(QStringLiteral("^assets/images/flag/([a-z]{2})\\.png$"));
    const auto match = flag.match(assetPath);
    if (!match.hasMatch())
        return QString();
    const QString dir = platform::Settings::instance().string(
        "flags_dir", QStringLiteral("/usr/share/iso-flags-svg/country-4x3"));
    const QFileInfo info(dir + QLatin1Char('/') + match.captured(1) + QStringLiteral(".svg"));
    return info.isFile() && info.isReadable() ? info.filePath() : QString();
}

// Takes the path by value so that the coroutine owns it beyond the caller's return. The result is
// dropped; what counts is the entry left in the cache.
QCoro::Task<void> resolveInBackground(QString path)
{
    co_await resolveAssetOrIcon(std::move(path));
}

} // namespace

QString fillAssetPlaceholders(const QString &path, const QString &theme, const QString &source,
                              const std::optional<QString> &language)
{
    // The replacements run one after another on the same text, so a mark inside an inserted source
    // is filled by the later steps. An empty language still leaves its "_"; only nullopt removes
    // the mark entirely.
    QString out = path;
    out.replace(kSourceMark, source);
    out.replace(kLangMark, language ? QStringLiteral("_") + *language : QString());
    out.replace(kThemeMark, theme);
    return out;
}

QImage loadAssetImage(const QString &assetPath)
{
    const QString file = assetFile(assetPath);
    return file.isEmpty() ? QImage() : toolkit::readImageFile(file);
}

QPixmap loadAssetPixmap(const QString &assetPath)
{
    const QString file = assetFile(assetPath);
    return file.isEmpty() ? QPixmap() : toolkit::readPixmapFile(file);
}

QString brandSource()
{
    const QString source = appSource();
    return source == QLatin1String("corvalen") ? brandTheme()->folderName() : source;
}

QCoro::Task<std::optional<QString>> resolveAssetPath(QString path, std::optional<QString> theme,
                                                     std::optional<QString> source,
                                                     std::optional<QString> language)
{
    const QString t = theme.value_or(brandTheme()->folderName());
    const QString s = source.value_or(brandSource());
    const QString l = language.value_or(currentLanguage());
    // The key holds the values in force, so a path with a theme mark gets a separate entry for
    // each theme.
    const QString key = fillAssetPlaceholders(path, t, s, l);
    const auto hit = cache().constFind(key);
    if (hit != cache().constEnd())
        co_return *hit;
    QStringList candidates{key};
    candidates << fallbacks(path, t, s, l);
    for (const QString &candidate : candidates) {
        if (exists(candidate)) {
            cache().insert(key, candidate);
            co_return candidate;
        }
    }
    // The failure is stored too, so an asset that appears later stays unfound until the cache is
    // cleared.
    cache().insert(key, std::nullopt);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> resolveAsset(QString path)
{
    return resolveAssetPath(std::move(path));
}

QCoro::Task<QString> resolveAssetOrIcon(QString path, std::optional<QString> theme,
                                        std::optional<QString> source,
                                        std::optional<QString> language)
{
    const std::optional<QString> found = co_await resolveAssetPath(
        std::move(path), std::move(theme), std::move(source), std::move(language));
    co_return found.value_or(QString::fromLatin1(kIconAsset));
}

QString resolveAssetCached(const QString &path)
{
    // Must be built from the same defaults as in resolveAssetPath, or the entry stored by the
    // background resolution would not be found here.
    const QString key =
        fillAssetPlaceholders(path, brandTheme()->folderName(), brandSource(), currentLanguage());
    const auto hit = cache().constFind(key);
    if (hit != cache().constEnd())
        return hit->value_or(QString::fromLatin1(kIconAsset));
    // Even if the resolution finishes at once, this call returns the icon; a later call picks up
    // the stored answer.
    toolkit::spawn(resolveInBackground(path));
    return QString::fromLatin1(kIconAsset);
}

QString flagAssetPath(const QString &country, const QSet<QString> &aliasCodes, bool regionMasking)
{
    // "DE_de" gives "de" and "TW" ends as "cn". The alias set is checked after this mapping, so
    // its codes must be lower case and "cn" also covers "tw".
    QString code = country.section(QLatin1Char('_'), 0, 0).toLower();
    if (code == QLatin1String("tw"))
        code = QStringLiteral("cn");
    if (aliasCodes.contains(code) || regionMasking)
        return resolveAssetCached(QStringLiteral("assets/images/alias/{{source}}/flag.png"));
    // Returned without checking that it exists; assetFile() later picks the app's own image or the
    // system flag.
    return QStringLiteral("assets/images/flag/") + code + QStringLiteral(".png");
}

QString assetsRoot()
{
    // A configured root is taken as it is, with no check that the folder exists. The setting is
    // read again on each call, but answers already cached do not follow a change.
    const QString configured = platform::Settings::instance().string("assets_root", QString());
    if (!configured.isEmpty())
        return configured;
    const QString bundle = platform::AppBundle::instance().executableDir();
    if (QFileInfo(bundle + QStringLiteral("/assets/images")).isDir())
        return bundle;
    return QStringLiteral(CORVALEN_SOURCE_DIR);
}

QString assetFile(const QString &assetPath)
{
    // Asset paths are the app's own; refuse anything that climbs out of the assets folder.
    if (!assetPath.startsWith(QLatin1String("assets/")) || assetPath.contains(QLatin1String("..")))
        return QString();
    const QString file = assetsRoot() + QLatin1Char('/') + assetPath;
    const QFileInfo info(file);
    if (info.isFile() && info.isReadable())
        return file;
    // Reached only when the assets hold no readable file, so the app's own flag image wins over
    // the system's. The result then lies outside assetsRoot().
    return systemFlagFile(assetPath);
}

void setAssetProbeForTesting(AssetProbe probe)
{
    // Answers already cached stay in force, so a test that swaps the probe must clear the cache as
    // well. An empty probe brings the file check back.
    installedProbe() = std::move(probe);
}

void clearAssetCacheForTesting()
{
    cache().clear();
}

} // namespace corvalen::app
