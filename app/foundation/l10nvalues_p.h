#pragma once

#include <exception>
#include <optional>

#include <QString>
#include <QVariantMap>

// What the translation store needs of the rest of the app, in one place.
namespace corvalen::app::detail {

// The placeholder table without the user's values.
QVariantMap appPlaceholderValues();
QString appSourceValue();

bool hasDefaultLanguageParameter();
void publishLanguageParameter(const QString &language);
void publishCurrentLanguage(const QString &language);

std::optional<QString> storedLanguage();
void storeLanguage(const QString &language);

QString translationFilePath(const QString &language);

} // namespace corvalen::app::detail
