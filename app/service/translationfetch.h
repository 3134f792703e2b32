#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

namespace corvalen::app {

class ApiClient;
class TranslationStore;

// Fetches the service's texts for `language` (empty: the store's current one) when due and
// lays them over the store's; completes the store's `localeReady` afterwards. A failure
// goes to handleLocaleModelError.
QCoro::Task<void>
loadRemoteTranslations(TranslationStore &store, QString language = {},
                       std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// The service's texts for a language; raises ApiException on an error map.
QCoro::Task<QHash<QString, QString>>
fetchTranslations(ApiClient &client, QString language,
                  std::optional<std::chrono::milliseconds> timeLimit);

} // namespace corvalen::app
