#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QString>

namespace corvalen::app {

inline constexpr auto kIconAsset = "assets/images/icon.png";

// Replaces "{{source}}" with `source`, "{{lang}}" with "_" + `language` (with nothing when
// `language` is nullopt) and "{{theme}}" with `theme`, in that order.
QString fillAssetPlaceholders(const QString &path, const QString &theme, const QString &source,
                              const std::optional<QString> &language);

// The source that fills "{{source}}" by default and picks the app's name: appSource(), or,
// while no special source is set ("corvalen"), the folder name of the brand in force, so
// that the second brand shows its own logo, icon and name.
QString brandSource();

// The best existing asset of the app for an asset path with placeholders, or nullopt;
// tries the fallbacks in a fixed order (language removed, per-source icons, the other
// source names and the product's, the bare file name under "assets/images/") and caches
// the answer, also a negative one, under the filled-in path for the rest of the run.
// Defaults: the theme in force, brandSource(), currentLanguage().
QCoro::Task<std::optional<QString>> resolveAssetPath(QString path,
                                                     std::optional<QString> theme = {},
                                                     std::optional<QString> source = {},
                                                     std::optional<QString> language = {});
QCoro::Task<std::optional<QString>> resolveAsset(QString path);
// As resolveAssetPath, with kIconAsset in place of nullopt.
QCoro::Task<QString> resolveAssetOrIcon(QString path, std::optional<QString> theme = {},
                                        std::optional<QString> source = {},
                                        std::optional<QString> language = {});
// Synchronous: the cached answer (kIconAsset for a negative one); for a path not resolved
// yet, starts its resolution and returns kIconAsset at once.
QString resolveAssetCached(const QString &path);

// The flag image of a country code (the part before the first "_", lower case; "tw" as
// "cn"); the source's alias flag (resolveAssetCached) when the code is in `aliasCodes` or
// `regionMasking` (the remote configuration's region masking) is on.
QString flagAssetPath(const QString &country, const QSet<QString> &aliasCodes, bool regionMasking);

// The folder that asset paths ("assets/...") are relative to: the setting "assets_root",
// else the bundle folder when it holds "assets", else the source tree.
QString assetsRoot();
// The file of an asset path, or an empty text when it is not there. A country flag
// ("assets/images/flag/xx.png") the assets do not carry is the SVG of the system's ISO
// flag set (setting "flags_dir", default /usr/share/iso-flags-svg/country-4x3); Qt's
// image readers draw it through Qt SVG.
QString assetFile(const QString &assetPath);

// The image of an asset path ("assets/..."), read from the assets root whatever the working
// directory; null when the asset is missing or unreadable. Every picture of the app's own
// assets loads through these.
QImage loadAssetImage(const QString &assetPath);
QPixmap loadAssetPixmap(const QString &assetPath);

// Tests: replace the existence check (empty: the files under assetsRoot()), forget the cache.
using AssetProbe = std::function<bool(const QString &assetPath)>;
void setAssetProbeForTesting(AssetProbe probe);
void clearAssetCacheForTesting();

} // namespace corvalen::app
