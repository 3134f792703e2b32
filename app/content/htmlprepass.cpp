/*
 * Turns server HTML into markup that Qt's text renderer can draw, and separately extracts plain
 * text from HTML. The style table is first parsed into rules; libxml2 builds a tree, and a
 * recursive writer walks its body, matching each element against the rules and appending cleaned
 * tags with inline styles to one output string. Font size and line height are passed down the walk
 * as values, so siblings do not affect each other. The rules point into the caller's table, and
 * the nodes belong to the parsed document, so both must stay alive until the writer has finished.
 */
#include "app/content/htmlprepass.h"

#include <memory>
#include <optional>
#include <vector>

#include <QStringList>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "app/content/webcontents.h"

namespace corvalen::app {

namespace {

// Deeper markup is shown as its text: the walk is recursive, and so is Qt's layout.
constexpr int kPrepassMaxDepth = 96;

// Elements removed together with everything inside them.
const char *const kPrepassDropped[] = {"script", "style", "iframe", "object", "embed", "form", "link",
                                       "base", "frame", "frameset", "applet", "template", "meta", "noembed"};
// Elements that hold no content and are written without a closing tag.
const char *const kPrepassVoid[] = {"br", "img", "hr", "input", "area", "col", "wbr", "source", "param", "track"};
// Elements that get a line height written inline. Headings need no entry, as they are written as
// "p" before this list is consulted.
const char *const kPrepassBlocks[] = {"p", "div", "li", "ul", "ol", "td", "th", "blockquote", "pre", "dt", "dd",
                                      "center", "section", "article", "header", "footer", "nav", "main", "aside",
                                      "figure", "figcaption", "address", "dl"};
// Attributes that are left out when their value is a script URL.
const char *const kPrepassUrlAttributes[] = {"href", "src", "background", "action", "formaction", "poster", "cite", "longdesc"};

// One step of a selector: a tag, a class or both. When `valid` is false the step uses syntax that
// is not supported, and the selector holding it is discarded.
struct PrepassSimple {
    QString tag; // empty: any
    QString cls; // empty: none required
    bool valid = true;
};

// A step with an optional direct parent, as in "ul > li". Longer chains are not represented.
struct PrepassSelector {
    std::optional<PrepassSimple> parent;
    PrepassSimple self;
};

// One table entry. `style` is borrowed from the table, not copied, so the table must outlive the
// rule.
struct PrepassRule {
    std::vector<PrepassSelector> selectors;
    const HtmlStyle *style;
};

struct PrepassElement {
    QString tag;
    QStringList classes;
};

// Splits at the first dot: "li.note" gives tag "li" and class "note", ".note" gives a class with
// any tag, and "*" leaves both empty, which matches everything. "p.a.b" and "p." come back
// invalid. Tags are lowercased to match prepassName(), but classes keep their case.
PrepassSimple prepassParseSimple(QStringView text)
{
    PrepassSimple simple;
    text = text.trimmed();
    // A space left after trimming means a descendant selector such as "ul li", which the matcher
    // has no way to express.
    if (text.isEmpty() || text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(':'))) {
        simple.valid = false;
        return simple;
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QStringView tag = dot < 0 ? text : text.left(dot);
    if (tag != QLatin1String("*"))
        simple.tag = tag.toString().toLower();
    if (dot >= 0)
        simple.cls = text.mid(dot + 1).toString();
    if (dot >= 0 && (simple.cls.isEmpty() || simple.cls.contains(QLatin1Char('.'))))
        simple.valid = false;
    return simple;
}

// Keeps the table's order, which later decides who wins. Each comma-separated part stands alone:
// in "p, a > b > c" the second part is skipped for its length and "p" still applies.
std::vector<PrepassRule> prepassRules(const HtmlStyleTable &table)
{
    std::vector<PrepassRule> rules;
    rules.reserve(table.size());
    for (const auto &[selectorText, style] : table) {
        PrepassRule rule{{}, &style};
        for (const QString &part : selectorText.split(QLatin1Char(','))) {
            const QStringList chain = part.split(QLatin1Char('>'));
            if (chain.size() > 2)
                continue;
            PrepassSelector selector;
            selector.self = prepassParseSimple(chain.last());
            if (chain.size() == 2)
                selector.parent = prepassParseSimple(chain.first());
            if (selector.self.valid && (!selector.parent || selector.parent->valid))
                rule.selectors.push_back(std::move(selector));
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool prepassMatchesSimple(const PrepassSimple &simple, const PrepassElement &element)
{
    return (simple.tag.isEmpty() || simple.tag == element.tag) && (simple.cls.isEmpty() || element.classes.contains(simple.cls));
}

// Merges side by side, so an entry that sets just the top leaves the other sides alone. A side set
// to 0 counts as set and overrides an earlier value.
void prepassMergeBox(HtmlBox &into, const HtmlBox &from)
{
    if (from.top)
        into.top = from.top;
    if (from.right)
        into.right = from.right;
    if (from.bottom)
        into.bottom = from.bottom;
    if (from.left)
        into.left = from.left;
}

// Lays `from` over `into`: set values replace, unset ones leave what was there. The exception is
// displayNone, which a later entry can turn on but not off again.
void prepassMerge(HtmlStyle &into, const HtmlStyle &from)
{
    prepassMergeBox(into.margin, from.margin);
    prepassMergeBox(into.padding, from.padding);
    auto take = [](auto &target, const auto &source) {
        if (source)
            target = source;
    };
    take(into.paddingInlineStart, from.paddingInlineStart);
    take(into.color, from.color);
    take(into.background, from.background);
    take(into.borderWidth, from.borderWidth);
    take(into.borderColor, from.borderColor);
    take(into.fontSizeEm, from.fontSizeEm);
    take(into.fontWeight, from.fontWeight);
    take(into.lineHeight, from.lineHeight);
    take(into.textAlign, from.textAlign);
    into.displayNone = into.displayNone || from.displayNone;
}

QString prepassName(const xmlChar *name)
{
    return name ? QString::fromUtf8(reinterpret_cast<const char *>(name)).toLower() : QString();
}

bool prepassIsOneOf(const QString &name, const auto &list)
{
    for (const char *item : list)
        if (name == QLatin1String(item))
            return true;
    return false;
}

QString prepassEscape(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            if (attribute) {
                out += QLatin1String("&quot;");
                break;
            }
            // Outside an attribute a quote needs no escaping and is copied as it is.
            Q_FALLTHROUGH();
        default: out += c;
        }
    }
    return out;
}

// Drops spaces and control characters before comparing, since URL parsers ignore tabs and line
// breaks inside a scheme. "Java", a newline and "Script:x" thus compact to "javascript:x" and are
// recognised.
bool prepassIsScriptUrl(const QString &value)
{
    QString compact;
    for (QChar c : value)
        if (c.unicode() > 0x20)
            compact += c.toLower();
    return compact.startsWith(QLatin1String("javascript:")) || compact.startsWith(QLatin1String("vbscript:"));
}

// Alignments other than centre and right, justified among them, come out as "left".
QString prepassAlign(Qt::Alignment align)
{
    if (align & Qt::AlignHCenter)
        return QStringLiteral("center");
    if (align & Qt::AlignRight)
        return QStringLiteral("right");
    return QStringLiteral("left");
}

// Writes one declaration for each side that has a value: a box with just top 4 gives "margin-top:
// 4px", and an unset box adds nothing.
void prepassBox(QStringList &out, const char *property, const HtmlBox &box)
{
    const std::pair<const char *, std::optional<int>> sides[] = {
        {"top", box.top}, {"right", box.right}, {"bottom", box.bottom}, {"left", box.left}};
    for (const auto &[side, value] : sides)
        if (value)
            out << QStringLiteral("%1-%2: %3px").arg(QLatin1String(property), QLatin1String(side)).arg(*value);
}

// Walks a node tree and appends to `m_out`. The buffer is not cleared between runs, so each writer
// serves one run() call.
class PrepassWriter {
public:
    PrepassWriter(const HtmlStyleTable &table, int basePx) : m_rules(prepassRules(table)), m_basePx(basePx) {}

    QString run(xmlNode *body)
    {
        const PrepassElement bodyElement{QStringLiteral("body"), {}};
        const HtmlStyle bodyStyle = styleOf(bodyElement, nullptr);
        m_out += QStringLiteral("<html><body>");
        // A body hidden by the table yields an empty page, because neither the wrapper nor the
        // children are written.
        if (!bodyStyle.displayNone) {
            // The body's own declarations go on one block around everything, so that text
            // outside any block gets them too.
            Inherited inherited{double(m_basePx), bodyStyle.lineHeight};
            HtmlStyle wrapperStyle = bodyStyle;
            // HtmlView applies the body's margin as the document margin, so writing it here too
            // would count it twice.
            wrapperStyle.margin = {};
            m_out += QStringLiteral("<div style=\"") + prepassEscape(declarations(wrapperStyle, inherited, false, true), true) + QStringLiteral("\">");
            children(body, &bodyElement, inherited, 1);
            m_out += QStringLiteral("</div>");
        }
        m_out += QStringLiteral("</body></html>");
        return m_out;
    }

private:
    // What an element hands down to its children: the font size already resolved to pixels, and
    // the nearest line height set above them, if there is one.
    struct Inherited {
        double fontPx;
        std::optional<double> lineHeight;
    };

    // Merges the matching rules in table order, so a later entry wins whatever its specificity:
    // "li" placed after "li.note" overrides it. `parent` is null just for the body, which
    // therefore matches no "a > b" selector.
    HtmlStyle styleOf(const PrepassElement &element, const PrepassElement *parent) const
    {
        HtmlStyle style;
        for (const PrepassRule &rule : m_rules) {
            for (const PrepassSelector &selector : rule.selectors) {
                if (!prepassMatchesSimple(selector.self, element))
                    continue;
                if (selector.parent && (!parent || !prepassMatchesSimple(*selector.parent, *parent)))
                    continue;
                prepassMerge(style, *rule.style);
                break;
            }
        }
        return style;
    }

    // `boxed`: margins, padding, border and background are drawn by the wrapping table.
    static QString declarations(const HtmlStyle &style, const Inherited &inherited, bool boxed, bool block)
    {
        // `inherited` must already be the element's own values: an em size in the style merely
        // triggers the declaration, and the number comes from fontPx.
        QStringList out;
        if (!boxed) {
            // Qt draws no padding around a block; without a background it reads as margin.
            HtmlBox margin = style.margin;
            // Adds padding to margin: 8 and 4 give 12, and with no margin set a padding of 4 gives
            // 4. Without padding an unset margin stays unset.
            auto add = [](std::optional<int> &m, std::optional<int> p) {
                if (p)
                    m = m.value_or(0) + *p;
            };
            add(margin.top, style.padding.top);
            add(margin.right, style.padding.right);
            add(margin.bottom, style.padding.bottom);
            add(margin.left, style.padding.left);
            prepassBox(out, "margin", margin);
        }
        if (style.color)
            out << QStringLiteral("color: ") + style.color->name();
        if (style.fontSizeEm)
            out << QStringLiteral("font-size: %1px").arg(qRound(inherited.fontPx));
        if (style.fontWeight)
            out << QStringLiteral("font-weight: %1").arg(*style.fontWeight);
        // Qt reads line height on blocks only.
        if (inherited.lineHeight && block)
            out << QStringLiteral("line-height: %1%").arg(qRound(*inherited.lineHeight * 100));
        if (style.textAlign)
            out << QStringLiteral("text-align: ") + prepassAlign(*style.textAlign);
        return out.join(QStringLiteral("; "));
    }

    void children(xmlNode *node, const PrepassElement *self, const Inherited &inherited, int depth)
    {
        for (xmlNode *child = node->children; child; child = child->next)
            writeNode(child, self, inherited, depth);
    }

    void text(xmlNode *node)
    {
        // For an element, this is the joined text of everything below it, which is how markup that
        // is too deep is reduced to text. The returned buffer belongs to the caller and must be
        // freed.
        xmlChar *content = xmlNodeGetContent(node);
        if (!content)
            return;
        m_out += prepassEscape(QString::fromUtf8(reinterpret_cast<const char *>(content)), false);
        xmlFree(content);
    }

    // Writes one node and, through children(), what lies below it. Each check that returns early
    // does so before an opening tag is written, so the output stays balanced.
    void writeNode(xmlNode *node, const PrepassElement *parent, const Inherited &inherited, int depth)
    {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            text(node);
            return;
        }
        if (node->type != XML_ELEMENT_NODE)
            return;
        const QString tag = prepassName(node->name);
        // Must come before the depth check, or a deeply nested script would have its source
        // printed as text.
        if (prepassIsOneOf(tag, kPrepassDropped))
            return;
        if (depth > kPrepassMaxDepth) {
            text(node);
            return;
        }

        PrepassElement element{tag, {}};
        QString inlineStyle;
        QString attributes;
        for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
            const QString name = prepassName(attr->name);
            xmlChar *raw = xmlGetProp(node, attr->name);
            const QString value = raw ? QString::fromUtf8(reinterpret_cast<const char *>(raw)) : QString();
            xmlFree(raw);
            if (name.startsWith(QLatin1String("on")) || name.isEmpty())
                continue;
            // The whole attribute goes, while the element and its text remain.
            if (prepassIsOneOf(name, kPrepassUrlAttributes) && prepassIsScriptUrl(value))
                continue;
            if (name == QLatin1String("class"))
                element.classes = value.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Held back so that it can follow the table's declarations; of two equal properties
            // the later one wins, so the element's own style takes precedence.
            if (name == QLatin1String("style")) {
                inlineStyle = value;
                continue;
            }
            attributes += QLatin1Char(' ') + name + QStringLiteral("=\"") + prepassEscape(value, true) + QLatin1Char('"');
        }

        HtmlStyle style = styleOf(element, parent);
        if (style.displayNone)
            return;
        Inherited own = inherited;
        // An em size multiplies the parent's size: from 16px, 1.5 gives 24px, and 0.5 inside that
        // gives 12px. The unrounded value is passed down, so rounding errors do not add up.
        if (style.fontSizeEm)
            own.fontPx = inherited.fontPx * *style.fontSizeEm;
        if (style.lineHeight)
            own.lineHeight = style.lineHeight;

        // Qt's headings keep their own size steps whatever the sheet says; as paragraphs
        // they take the table's sizes, with Bootstrap's weight and spacing.
        QString shownTag = tag;
        // Styles were matched with the original tag, and children still see it as their parent, so
        // selectors such as "h2" and "h2 > a" keep working after the tag is written as "p".
        if (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1] >= QLatin1Char('1') && tag[1] <= QLatin1Char('6')) {
            shownTag = QStringLiteral("p");
            if (!style.margin.top)
                style.margin.top = 0;
            if (!style.margin.bottom)
                style.margin.bottom = 8;
            // Placed ahead of the element's own style attribute, which can therefore still change
            // the weight.
            inlineStyle = QStringLiteral("font-weight: 600") + (inlineStyle.isEmpty() ? QString() : QStringLiteral("; ") + inlineStyle);
        }
        // Tests whether a value is set, so a border width of 0 also produces a box.
        const bool boxed = style.background || style.borderWidth;
        if (boxed)
            openBox(style);
        // A list item's side margins would move it off its bullet.
        if (tag == QLatin1String("li"))
            style.margin.left.reset(), style.margin.right.reset();
        // Uses the written tag, so that a heading counts as a block and gets its line height.
        QString css = declarations(style, own, boxed, prepassIsOneOf(shownTag, kPrepassBlocks));
        if (!inlineStyle.isEmpty())
            css += (css.isEmpty() ? QString() : QStringLiteral("; ")) + inlineStyle;
        m_out += QLatin1Char('<') + shownTag + attributes;
        if (!css.isEmpty())
            m_out += QStringLiteral(" style=\"") + prepassEscape(css, true) + QLatin1Char('"');
        m_out += QLatin1Char('>');
        if (!prepassIsOneOf(tag, kPrepassVoid)) {
            children(node, &element, own, depth + 1);
            m_out += QStringLiteral("</") + shownTag + QLatin1Char('>');
        }
        // Closes the table, row and cell that openBox() left open.
        if (boxed)
            m_out += QStringLiteral("</td></tr></table>");
    }

    // Qt draws borders and backgrounds with padding only around table cells.
    void openBox(const HtmlStyle &style)
    {
        // Splits the style over two elements: margins go on the table, padding and background on
        // its cell, and the border on both, collapsed into one line. A border without a colour is
        // black. The caller must write the closing tags.
        QStringList table;
        prepassBox(table, "margin", style.margin);
        if (style.borderWidth)
            table << QStringLiteral("border-width: %1px; border-style: solid; border-color: %2")
                         .arg(*style.borderWidth)
                         .arg(style.borderColor.value_or(QColor(Qt::black)).name());
        table << QStringLiteral("border-collapse: collapse");
        QStringList cell;
        if (style.borderWidth)
            cell << QStringLiteral("border-width: %1px; border-style: solid; border-color: %2")
                        .arg(*style.borderWidth)
                        .arg(style.borderColor.value_or(QColor(Qt::black)).name());
        prepassBox(cell, "padding", style.padding);
        if (style.background)
            cell << QStringLiteral("background-color: ") + style.background->name();
        m_out += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" border=\"%1\" style=\"%2\"><tr><td style=\"%3\">")
                     .arg(style.borderWidth.value_or(0))
                     .arg(prepassEscape(table.join(QStringLiteral("; ")), true), prepassEscape(cell.join(QStringLiteral("; ")), true));
    }

    std::vector<PrepassRule> m_rules;
    int m_basePx;
    QString m_out;
};

// Looks at the root and its direct children, where libxml2 places the body. Returns null for a
// missing root or a tree with no body.
xmlNode *prepassFindBody(xmlNode *root)
{
    if (!root)
        return nullptr;
    if (prepassName(root->name) == QLatin1String("body"))
        return root;
    for (xmlNode *child = root->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && prepassName(child->name) == QLatin1String("body"))
            return child;
    return nullptr;
}

} // namespace

// Joins the text nodes with nothing between them, so "<p>a</p><p>b</p>" gives "ab". Input without
// a usable tree gives an empty string.
QString htmlToPlainText(const QString &html)
{
    if (html.isEmpty())
        return {};
    const QByteArray utf8 = html.toUtf8();
    // Broken markup is repaired into a tree instead of being refused, messages are silenced, and
    // the parser may not use the network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options), &xmlFreeDoc);
    if (!doc)
        return {};
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root)
        return {};
    // The text is a separate allocation that freeing the document does not release, hence the
    // xmlFree() below.
    xmlChar *content = xmlNodeGetContent(root);
    if (!content)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return text;
}

QString prepareHtmlForView(const QString &html, const HtmlStyleTable &table, int basePx)
{
    const QByteArray utf8 = html.toUtf8();
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    // Empty input skips the parser and is handled as a missing body.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        utf8.isEmpty() ? nullptr : htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options), &xmlFreeDoc);
    xmlNode *body = doc ? prepassFindBody(xmlDocGetRootElement(doc.get())) : nullptr;
    PrepassWriter writer(table, basePx);
    if (!body) {
        // Nothing but head content (or nothing at all): an empty body still carries the
        // body's look.
        static xmlNode emptyBody{};
        // An all-zero node has no children, and run() reads nothing else from the node, so just
        // the styled wrapper is written. Nothing modifies it, so calls can share it.
        return writer.run(&emptyBody);
    }
    return writer.run(body);
}

} // namespace corvalen::app
