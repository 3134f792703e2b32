/*
 * Reads the bundled helper's two version texts from a JSON file beside the executable, giving
 * empty texts for whatever cannot be read.
 */
#include "host/helper/crvxpc.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/bundle/appbundle.h"

namespace corvalen::host {

CRVXPC CRVXPC::read(const QString &bundleDir)
{
    QFile file(bundleDir + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Malformed JSON gives a null document, whose object is empty, so both lookups then return
    // empty texts.
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    const auto text = [&info](const char *key) {
        const QJsonValue value = info.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    return {text("HelperCFBundleShortVersionString"), text("HelperCFBundleVersion")};
}

CRVXPC CRVXPC::fromBundle()
{
    return read(platform::AppBundle::instance().executableDir());
}

} // namespace corvalen::host
