// Feeds arbitrary bytes, by the first byte's choice, as server HTML to the view's pre-pass
// and the text helper, as a web-contents reply, or as a picture: nothing crashes or hangs,
// the pre-pass never lets a script, frame, form, event attribute or script link through,
// every record is an object, and a decoded picture stays within its bounds.
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>

#include "app/content/state/htmlprepass.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/webcontents.h"
#include "toolkit/json/boundedjson.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

using namespace corvalen;

namespace {

const app::HtmlStyleTable &fuzzTable()
{
    // Built at the first HTML input and kept for the whole run, so later inputs skip the merge.
    static const app::HtmlStyleTable table =
        app::mergedHtmlStyles(app::HtmlThemeColors{QColor(0x0E, 0xBA, 0x6C)});
    return table;
}

// The pre-pass output read back: no element or attribute it promises to remove.
void fuzzCheckClean(xmlNode *node, int depth)
{
    // The loop walks siblings and recursion only descends to children, so a long flat document
    // costs no stack.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char *>(node->name)).toLower();
        for (const char *banned : {"script", "iframe", "object", "embed", "form", "style", "link"})
            if (name == QLatin1String(banned))
                std::abort();
        for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
            const QString attribute =
                QString::fromUtf8(reinterpret_cast<const char *>(attr->name)).toLower();
            if (attribute.startsWith(QLatin1String("on")))
                std::abort();
            // xmlGetProp returns an allocated copy, which has to be freed here.
            xmlChar *value = xmlGetProp(node, attr->name);
            QString compact;
            // Dropping spaces and control characters and folding case keeps a broken-up scheme
            // recognisable: "Java", a tab and "Script:x" compare as "javascript:x".
            for (QChar c : QString::fromUtf8(reinterpret_cast<const char *>(value)))
                if (c.unicode() > 0x20)
                    compact += c.toLower();
            xmlFree(value);
            if (attribute == QLatin1String("href") &&
                compact.startsWith(QLatin1String("javascript:")))
                std::abort();
        }
        // The root has depth 0, so elements down to depth 400 are checked and deeper ones are not
        // visited, which bounds the recursion.
        if (depth < 400)
            fuzzCheckClean(node->children, depth + 1);
    }
}

void fuzzHtml(const QByteArray &bytes)
{
    const QString html = QString::fromUtf8(bytes);
    const QString out = app::prepareHtmlForView(html, fuzzTable());
    if (!out.startsWith(QLatin1String("<html><body>")) ||
        !out.endsWith(QLatin1String("</body></html>")))
        std::abort();
    const QByteArray utf8 = out.toUtf8();
    // Parsing the output again in recovering mode checks the elements a lenient parser makes of
    // it, not the raw text. NONET keeps the parser off the network.
    xmlDoc *doc = htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                                 HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                     HTML_PARSE_NONET);
    if (doc) {
        fuzzCheckClean(xmlDocGetRootElement(doc), 0);
        xmlFreeDoc(doc);
    }
    (void)app::htmlToPlainText(html);
}

void fuzzReply(const QByteArray &bytes)
{
    // The bytes are tried in two shapes, each with the custom flag off and on: as one string under
    // "data" and, if they parse as bounded JSON, as the whole reply.
    const std::string text = bytes.toStdString();
    const nlohmann::ordered_json asText = {{"data", text}};
    for (bool custom : {false, true}) {
        for (const app::ContentRecord &record : app::webContentRecordsOf(asText, custom))
            if (!record.data.is_object())
                std::abort();
        auto parsed = toolkit::parseBoundedJson(text);
        if (parsed)
            for (const app::ContentRecord &record :
                 app::webContentRecordsOf(*parsed.value, custom)) {
                if (!record.data.is_object())
                    std::abort();
                (void)record.text("title");
            }
    }
}

void fuzzPicture(const QByteArray &bytes)
{
    const QImage image = app::decodeNetworkImage(bytes);
    // A null image is an accepted outcome. The bound is on the area, 16777216 pixels, so 8192 by
    // 2048 passes; widening to qint64 first keeps the product from overflowing int.
    if (!image.isNull() && qint64(image.width()) * image.height() > 4096LL * 4096LL)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static, so that it outlives this call and serves every input. QCoreApplication keeps a
    // reference to argc, so it gets the caller's variable, not a local copy.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte only selects the check: 0x31 is 49, and 49 % 3 is 1, so the rest is read as a
    // reply.
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        fuzzHtml(bytes);
        break;
    case 1:
        fuzzReply(bytes);
        break;
    default:
        fuzzPicture(bytes);
        break;
    }
    return 0;
}
