#pragma once

#include <vector>

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// One FAQ category: its plain-text name and its questions in the server's order.
struct FaqCategory {
    QString name;
    QList<nlohmann::ordered_json> records;
};

// The FAQ of one language, categories in the order first met.
using FaqCategories = QList<FaqCategory>;

// "field_apps" empty (after dropping empty parts) or naming appKey(), case-insensitively.
bool isFaqForThisApp(const nlohmann::ordered_json &raw);

// The record as the FAQ keeps it: "field_category" and "title" as plain text, "body" and
// "field_app_content" with their links rewritten in HTML form, "field_links" parsed from
// its "[...]"-wrapped text (object elements get "uri" rewritten and "title" as plain text;
// unparsable text is kept; anything but a non-empty text becomes null). Other members as
// received.
nlohmann::ordered_json normaliseFaqRecord(const nlohmann::ordered_json &raw);

// Appends the records this app may show, normalised, to `into` by category.
void fileFaqRecords(FaqCategories &into, const std::vector<nlohmann::ordered_json> &records);

// The answer to show: "field_app_content" when it is a non-empty text, else "body".
QString faqAnswerHtml(const nlohmann::ordered_json &record);
QString faqText(const nlohmann::ordered_json &record, const char *key);
bool faqExpanded(const nlohmann::ordered_json &record);

} // namespace corvalen::app
