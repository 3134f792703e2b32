/*
 * Turns raw FAQ records into the form the page shows and groups them by category. fileFaqRecords
 * drives it: it skips records meant for other apps, normalises the rest and appends each to its
 * category. The read helpers then work on those normalised records, where links are already
 * rewritten and the category is plain text.
 */
#include "app/content/state/faq.h"

#include <algorithm>

#include "app/content/state/webcontents.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

std::string faqPlain(const Json &record, const char *key)
{
    return htmlToPlainText(ContentRecord{record}.text(key)).toStdString();
}

// A missing member becomes an empty string, while a value the link rewriter returns nothing for
// becomes null.
Json faqRewrittenHtml(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end())
        return Json(std::string());
    const std::optional<QString> v = rewriteWebContentLinks(*it, true);
    return v ? Json(v->toStdString()) : Json(nullptr);
}

Json faqLinksOf(const Json &value)
{
    if (!value.is_string() || value.get<std::string>().empty())
        return nullptr;
    // The text may be a list without its brackets: {"uri":"a"},{"uri":"b"} parses only once
    // wrapped, as an array of two.
    const std::string wrapped = "[" + value.get<std::string>() + "]";
    toolkit::BoundedJson<Json> parsed = toolkit::parseBoundedJson(wrapped);
    if (!parsed || !parsed.value->is_array())
        return value;
    Json links = std::move(*parsed.value);
    for (Json &link : links) {
        if (!link.is_object())
            continue;
        if (const auto uri = link.find("uri"); uri != link.end()) {
            const std::optional<QString> v = rewriteWebContentLinks(*uri, false);
            *uri = v ? Json(v->toStdString()) : Json(nullptr);
        }
        if (link.contains("title"))
            link["title"] = faqPlain(link, "title");
    }
    return links;
}

} // namespace

bool isFaqForThisApp(const nlohmann::ordered_json &raw)
{
    return passesAppKey(ContentRecord{raw});
}

nlohmann::ordered_json normaliseFaqRecord(const nlohmann::ordered_json &raw)
{
    Json out = raw.is_object() ? raw : Json::object();
    out["field_category"] = faqPlain(out, "field_category");
    out["title"] = faqPlain(out, "title");
    // Looked up in `raw`, which may not be an object: find() then gives end(), and the body
    // becomes an empty string.
    out["body"] = faqRewrittenHtml(raw, "body");
    out["field_app_content"] = faqRewrittenHtml(raw, "field_app_content");
    const auto links = out.find("field_links");
    out["field_links"] = links == out.end() ? Json(nullptr) : faqLinksOf(*links);
    // The open state belongs to this run's page, never to the server.
    out.erase("expanded");
    return out;
}

void fileFaqRecords(FaqCategories &into, const std::vector<nlohmann::ordered_json> &records)
{
    for (const Json &raw : records) {
        if (!raw.is_object() || !isFaqForThisApp(raw))
            continue;
        Json record = normaliseFaqRecord(raw);
        // Taken from the normalised record, so that "<b>Billing</b>" and "Billing" share one
        // category.
        const QString category = faqText(record, "field_category");
        auto it = std::find_if(into.begin(), into.end(),
                               [&category](const FaqCategory &c) { return c.name == category; });
        if (it == into.end()) {
            into.append(FaqCategory{category, {}});
            // Appending may move the list's storage, so the iterator is taken anew.
            it = into.end() - 1;
        }
        it->records.append(std::move(record));
    }
}

QString faqText(const nlohmann::ordered_json &record, const char *key)
{
    return ContentRecord{record}.text(key);
}

QString faqAnswerHtml(const nlohmann::ordered_json &record)
{
    const auto app = record.find("field_app_content");
    // Null and the empty string, which normalising stores for an unusable or missing member, both
    // fall through to "body".
    if (app != record.end() && app->is_string() && !app->get<std::string>().empty())
        return QString::fromStdString(app->get<std::string>());
    return faqText(record, "body");
}

bool faqExpanded(const nlohmann::ordered_json &record)
{
    const auto it = record.find("expanded");
    // A missing or non-boolean member reads as closed, so a freshly normalised record starts
    // closed.
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

} // namespace corvalen::app
