/*
 * Chooses which preferences store the process uses and where its file lives. An installed opener
 * takes precedence over the JSON file, and affects only stores opened after it was set.
 */
#include "platform/preferences/preferencesstore.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/preferences/jsonpreferencesstore.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

namespace {

// Created on first use, so it does not depend on the order of static initialisation.
PreferencesOpener &installedOpener()
{
    static PreferencesOpener opener;
    return opener;
}

} // namespace

QCoro::Task<bool> PreferencesStore::answered(bool ok)
{
    co_return ok;
}

QString preferencesFilePath()
{
    // An empty setting counts as none.
    const QString configured = Settings::instance().string("preferences_file", QString());
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/preferences.json");
}

std::shared_ptr<PreferencesStore> openPreferencesStore(QString *error)
{
    if (installedOpener())
        return installedOpener()(error);
    return JsonPreferencesStore::open(preferencesFilePath(), error);
}

void setPreferencesOpener(PreferencesOpener opener)
{
    installedOpener() = std::move(opener);
}

} // namespace corvalen::platform
