#include "app/content/state/htmlprepass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QStringList>

#include "app/content/state/htmlprepass_p.h"

#include <dlfcn.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

namespace corvalen::app {

namespace {

// libxml2 comes in with the first HTML turned to text, not with the app: linked, it was
// loaded and relocated at every start and kept about a megabyte resident. Its functions are
// looked up then; without the library every markup reads as unparsable. Any thread.
struct LibXml2 {
    decltype(&::htmlReadMemory) readMemory = nullptr;
    decltype(&::xmlFreeDoc) freeDoc = nullptr;
    decltype(&::xmlDocGetRootElement) rootElement = nullptr;
    decltype(&::xmlNodeGetContent) nodeContent = nullptr;
    decltype(&::xmlGetProp) getProp = nullptr;
    decltype(&::xmlStrlen) length = nullptr;
    decltype(&::xmlStrcasecmp) compareNoCase = nullptr;
    decltype(&::xmlIsBlankNode) isBlank = nullptr;
    xmlFreeFunc *release = nullptr;
};

const LibXml2 *libXml2()
{
    static const LibXml2 *const loaded = []() -> const LibXml2 * {
        // Kept loaded for the process: documents and strings it made may outlive any caller.
        void *library = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qWarning("HTML shows as text: libxml2 cannot be loaded: %s", dlerror());
            return nullptr;
        }
        static LibXml2 api;
        const auto bind = [library](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
            return slot != nullptr;
        };
        if (bind(api.readMemory, "htmlReadMemory") && bind(api.freeDoc, "xmlFreeDoc") &&
            bind(api.rootElement, "xmlDocGetRootElement") &&
            bind(api.nodeContent, "xmlNodeGetContent") && bind(api.getProp, "xmlGetProp") &&
            bind(api.length, "xmlStrlen") && bind(api.compareNoCase, "xmlStrcasecmp") &&
            bind(api.isBlank, "xmlIsBlankNode") && bind(api.release, "xmlFree"))
            return &api;
        qWarning("HTML shows as text: libxml2 lacks a function the view needs");
        return nullptr;
    }();
    return loaded;
}

// The calls below are reached only with a parsed document, so the library is there.
const LibXml2 &libXml()
{
    return *libXml2();
}

void libXmlFree(void *memory)
{
    if (memory)
        (*libXml().release)(memory);
}

struct LibXmlDocFree {
    void operator()(xmlDoc *doc) const { libXml().freeDoc(doc); }
};

// Deeper markup is shown as its text: the walk is recursive, and so is Qt's layout.
constexpr int kPrepassMaxDepth = 96;
// Qt lays out a table cell's content once to measure it and once more to place it, so each
// level of nested tables doubles the time of all it holds. Boxes (our filled or bordered
// blocks and the markup's own tables) nest at most this deep...
constexpr int kPrepassMaxBoxDepth = 8;
// ...and within a budget of layout work, in units of about a character's layout. A box at
// level L costs its content's weight times 2^(L-1) (the extra passes it adds) and a fixed
// cost per box or table cell (about a tenth of a millisecond), which doubles with each
// level past the fourth. Boxes are granted in document order; one over the budget is drawn
// flat.
constexpr qint64 kPrepassBoxBudget = 48 * 1024;
constexpr qint64 kPrepassBoxCost = 300;
// Qt makes a block for each block element that holds text, and a block costs about as much
// as forty characters; other elements add little.
constexpr qint64 kPrepassBlockWeight = 40;
constexpr qint64 kPrepassElementWeight = 1;
// Qt's import and layout cost most per element and per line break (each about as much as
// forty characters): past this many elements the rest shows as text, a line per block for
// a few hundred more blocks, then run on.
constexpr int kPrepassMaxElements = 1000;
constexpr int kPrepassMaxTextBreaks = 300;
// Qt makes a column for each one a cell spans, however many (100,000 took 1.3 s).
constexpr int kPrepassMaxSpan = 64;

const char *const kPrepassDropped[] = {"script", "style",    "iframe", "object", "embed",
                                       "form",   "link",     "base",   "frame",  "frameset",
                                       "applet", "template", "meta",   "noembed"};
// Void in HTML, but libxml2's older table gives them what follows as content: that content
// is written after them (or in their place when they are dropped).
const char *const kPrepassEmptyInHtml[] = {"br",     "img",   "hr",     "input", "area",
                                           "col",    "wbr",   "source", "param", "track",
                                           "keygen", "embed", "link",   "meta",  "base"};
// A table drawn flat: its parts become plain blocks.
const char *const kPrepassTableParts[] = {"tr", "td", "th", "thead", "tbody", "tfoot", "caption"};
const char *const kPrepassTableColumns[] = {"col", "colgroup"};
const char *const kPrepassBlocks[] = {
    "p",   "div",  "li",    "ul",     "ol",         "td",      "th",     "blockquote",
    "pre", "dt",   "dd",    "center", "section",    "article", "header", "footer",
    "nav", "main", "aside", "figure", "figcaption", "address", "dl"};
const char *const kPrepassUrlAttributes[] = {"href",       "src",    "background", "action",
                                             "formaction", "poster", "cite",       "longdesc"};

struct PrepassSimple {
    QString tag; // empty: any
    QString cls; // empty: none required
    bool valid = true;
};

struct PrepassSelector {
    std::optional<PrepassSimple> parent;
    PrepassSimple self;
};

struct PrepassRule {
    std::vector<PrepassSelector> selectors;
    const HtmlStyle *style;
};

struct PrepassElement {
    QString tag;
    QStringList classes;
};

PrepassSimple prepassParseSimple(QStringView text)
{
    PrepassSimple simple;
    text = text.trimmed();
    if (text.isEmpty() || text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('[')) ||
        text.contains(QLatin1Char(':'))) {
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
    return (simple.tag.isEmpty() || simple.tag == element.tag) &&
           (simple.cls.isEmpty() || element.classes.contains(simple.cls));
}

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
    take(into.fontSizePx, from.fontSizePx);
    take(into.fontWeight, from.fontWeight);
    take(into.lineHeight, from.lineHeight);
    take(into.textAlign, from.textAlign);
    into.displayNone = into.displayNone || from.displayNone;
}

QString prepassName(const xmlChar *name)
{
    return name ? QString::fromUtf8(reinterpret_cast<const char *>(name)).toLower() : QString();
}

enum PrepassTagFlag : unsigned {
    kPrepassTagDropped = 1,
    kPrepassTagEmptyInHtml = 2,
    kPrepassTagBlock = 4,
    kPrepassTagTablePart = 8,
    kPrepassTagTableColumn = 16,
};

unsigned prepassTagFlags(const QString &tag)
{
    static const QHash<QString, unsigned> flags = [] {
        QHash<QString, unsigned> out;
        auto mark = [&out](const auto &list, unsigned flag) {
            for (const char *name : list)
                out[QString::fromLatin1(name)] |= flag;
        };
        mark(kPrepassDropped, kPrepassTagDropped);
        mark(kPrepassEmptyInHtml, kPrepassTagEmptyInHtml);
        mark(kPrepassBlocks, kPrepassTagBlock);
        mark(kPrepassTableParts, kPrepassTagTablePart);
        mark(kPrepassTableColumns, kPrepassTagTableColumn);
        return out;
    }();
    return flags.value(tag);
}

bool prepassIsOneOf(const QString &name, const auto &list)
{
    for (const char *item : list)
        if (name == QLatin1String(item))
            return true;
    return false;
}

// Appends `text` escaped; runs without a character to escape go in whole.
void prepassAppendEscaped(QString &out, QStringView text, bool attribute)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QLatin1String entity;
        switch (text[i].unicode()) {
        case '&':
            entity = QLatin1String("&amp;");
            break;
        case '<':
            entity = QLatin1String("&lt;");
            break;
        case '>':
            entity = QLatin1String("&gt;");
            break;
        case '"':
            if (attribute)
                entity = QLatin1String("&quot;");
            break;
        default:
            break;
        }
        if (entity.isEmpty())
            continue;
        out += text.mid(run, i - run);
        out += entity;
        run = i + 1;
    }
    out += text.mid(run);
}

QString prepassEscape(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    prepassAppendEscaped(out, text, attribute);
    return out;
}

bool prepassHoldsText(const xmlNode *node)
{
    for (const xmlNode *child = node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content && !libXml().isBlank(child))
            return true;
    return false;
}

int prepassSpan(const QString &value)
{
    bool ok = false;
    const int span = value.trimmed().toInt(&ok);
    return ok ? std::clamp(span, 1, kPrepassMaxSpan) : 1;
}

int prepassSpanOf(xmlNode *node, const char *name)
{
    xmlChar *raw = libXml().getProp(node, reinterpret_cast<const xmlChar *>(name));
    const int span = raw ? prepassSpan(QString::fromUtf8(reinterpret_cast<const char *>(raw))) : 1;
    libXmlFree(raw);
    return span;
}

bool prepassIsScriptUrl(const QString &value)
{
    QString compact;
    for (QChar c : value)
        if (c.unicode() > 0x20)
            compact += c.toLower();
    return compact.startsWith(QLatin1String("javascript:")) ||
           compact.startsWith(QLatin1String("vbscript:"));
}

QString prepassAlign(Qt::Alignment align)
{
    if (align & Qt::AlignHCenter)
        return QStringLiteral("center");
    if (align & Qt::AlignRight)
        return QStringLiteral("right");
    return QStringLiteral("left");
}

// Shorthand where all four sides are set: Qt parses every declaration of every element.
void prepassBox(QStringList &out, const char *property, const HtmlBox &box)
{
    const auto add = [&out, property](const char *side, std::initializer_list<int> values) {
        QString declaration = QLatin1String(property);
        if (side) {
            declaration += QLatin1Char('-');
            declaration += QLatin1String(side);
        }
        declaration += QLatin1Char(':');
        for (const int value : values) {
            declaration += QLatin1Char(' ');
            declaration += QString::number(value);
            declaration += QLatin1String("px");
        }
        out << declaration;
    };
    if (box.top && box.right && box.bottom && box.left) {
        if (*box.top == *box.right && *box.top == *box.bottom && *box.top == *box.left)
            add(nullptr, {*box.top});
        else
            add(nullptr, {*box.top, *box.right, *box.bottom, *box.left});
        return;
    }
    const std::pair<const char *, std::optional<int>> sides[] = {
        {"top", box.top}, {"right", box.right}, {"bottom", box.bottom}, {"left", box.left}};
    for (const auto &[side, value] : sides)
        if (value)
            add(side, {*value});
}

// Each element's weight for the box budget: its text and elements, and its table cells.
struct PrepassWeight {
    qint64 weight = 0;
    qint64 cells = 0;
};

class PrepassWriter {
public:
    PrepassWriter(const HtmlStyleTable &table, int basePx)
        : m_rules(prepassRules(table))
        , m_basePx(basePx)
    {
        for (const PrepassRule &rule : m_rules)
            for (const PrepassSelector &selector : rule.selectors)
                m_hidesByName =
                    m_hidesByName || (rule.style->displayNone && selector.self.cls.isEmpty());
    }

    QString run(xmlNode *body)
    {
        const PrepassElement bodyElement{QStringLiteral("body"), {}};
        const HtmlStyle bodyStyle = styleOf(bodyElement, nullptr);
        m_out += QStringLiteral("<html><body>");
        if (!bodyStyle.displayNone) {
            weigh(body, 1);
            // The body's text declarations go on one block around everything, so that text
            // outside any block gets them too; its box is the view's.
            Inherited inherited{fontPxOf(bodyStyle, double(m_basePx)), bodyStyle.lineHeight};
            m_bodyLineHeight = bodyStyle.lineHeight;
            HtmlStyle wrapperStyle = bodyStyle;
            wrapperStyle.margin = {};
            wrapperStyle.padding = {};
            m_out += QStringLiteral("<div style=\"") +
                     prepassEscape(declarations(wrapperStyle, inherited, true, true), true) +
                     QStringLiteral("\">");
            children(body, &bodyElement, inherited, Context{1, 0, false, false});
            m_out += QStringLiteral("</div>");
        }
        m_out += QStringLiteral("</body></html>");
        return m_out;
    }

    HtmlStyle styleOf(const PrepassElement &element, const PrepassElement *parent) const
    {
        HtmlStyle style;
        for (const PrepassRule &rule : m_rules) {
            for (const PrepassSelector &selector : rule.selectors) {
                if (!prepassMatchesSimple(selector.self, element))
                    continue;
                if (selector.parent &&
                    (!parent || !prepassMatchesSimple(*selector.parent, *parent)))
                    continue;
                prepassMerge(style, *rule.style);
                break;
            }
        }
        return style;
    }

private:
    struct Inherited {
        double fontPx;
        std::optional<double> lineHeight;
    };

    struct Context {
        int depth;
        // Boxes drawn around this point.
        int boxDepth;
        // Inside a table drawn flat.
        bool flatTable;
        // Past the element budget: text only, a line break for each block.
        bool asText;
    };

    static double fontPxOf(const HtmlStyle &style, double parentPx)
    {
        if (style.fontSizePx)
            return *style.fontSizePx;
        return style.fontSizeEm ? parentPx * *style.fontSizeEm : parentPx;
    }

    // `boxed`: margins, padding, border and background are drawn by the wrapping table.
    QString declarations(const HtmlStyle &style, const Inherited &inherited, bool boxed,
                         bool block) const
    {
        QStringList out;
        if (!boxed) {
            // Qt draws no padding around a block; without a background it reads as margin.
            HtmlBox margin = style.margin;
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
        if (style.fontSizeEm || style.fontSizePx)
            out << QStringLiteral("font-size: %1px").arg(qRound(inherited.fontPx));
        if (style.fontWeight)
            out << QStringLiteral("font-weight: %1").arg(*style.fontWeight);
        // Qt reads line height on blocks only; the view gives the body's to every block
        // that has none of its own, and turns each proportion into pixels.
        if (inherited.lineHeight && block && inherited.lineHeight != m_bodyLineHeight)
            out << QStringLiteral("line-height: %1%").arg(qRound(*inherited.lineHeight * 100));
        if (style.textAlign)
            out << QStringLiteral("text-align: ") + prepassAlign(*style.textAlign);
        return out.join(QStringLiteral("; "));
    }

    // Fills m_weights for the elements the walk will write.
    PrepassWeight weigh(xmlNode *node, int depth)
    {
        PrepassWeight total;
        for (xmlNode *child = node->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                total.weight += child->content ? qint64(libXml().length(child->content)) : 0;
            } else if (child->type == XML_ELEMENT_NODE) {
                if (depth > kPrepassMaxDepth) {
                    // Written as its text.
                    xmlChar *content = libXml().nodeContent(child);
                    total.weight += content ? qint64(libXml().length(content)) : 0;
                    libXmlFree(content);
                    continue;
                }
                PrepassWeight inner = weigh(child, depth + 1);
                const QString tag = prepassName(child->name);
                inner.weight += (prepassTagFlags(tag) & kPrepassTagBlock) && prepassHoldsText(child)
                                    ? kPrepassBlockWeight
                                    : kPrepassElementWeight;
                if (tag == QLatin1String("td") || tag == QLatin1String("th"))
                    inner.cells +=
                        qint64(prepassSpanOf(child, "colspan")) * prepassSpanOf(child, "rowspan");
                m_weights.emplace(child, inner);
                total.weight += inner.weight;
                // A nested table's cells are its own cost.
                if (tag != QLatin1String("table"))
                    total.cells += inner.cells;
            }
        }
        return total;
    }

    // Whether a box may be drawn around `node` at `level` (1: outermost), and if so takes
    // its cost from the budget.
    bool grantBox(const xmlNode *node, int level, bool table)
    {
        if (level > kPrepassMaxBoxDepth)
            return false;
        const auto it = m_weights.find(node);
        const PrepassWeight weight = it == m_weights.end() ? PrepassWeight{} : it->second;
        const qint64 boxes = table ? std::max<qint64>(1, weight.cells) : 1;
        const qint64 fixed = kPrepassBoxCost * boxes * (level <= 4 ? 1 : qint64(1) << (level - 4));
        const qint64 cost = fixed + weight.weight * (qint64(1) << (level - 1));
        if (m_spent + cost > kPrepassBoxBudget)
            return false;
        m_spent += cost;
        return true;
    }

    void children(xmlNode *node, const PrepassElement *self, const Inherited &inherited,
                  const Context &context)
    {
        for (xmlNode *child = node->children; child; child = child->next)
            writeNode(child, self, inherited, context);
    }

    void text(xmlNode *node)
    {
        // A text node's own content is its text; an element's is gathered from beneath it.
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                prepassAppendEscaped(
                    m_out, QString::fromUtf8(reinterpret_cast<const char *>(node->content)), false);
            return;
        }
        xmlChar *content = libXml().nodeContent(node);
        if (!content)
            return;
        prepassAppendEscaped(m_out, QString::fromUtf8(reinterpret_cast<const char *>(content)),
                             false);
        libXmlFree(content);
    }

    void writeNode(xmlNode *node, const PrepassElement *parent, const Inherited &inherited,
                   const Context &context)
    {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            text(node);
            return;
        }
        if (node->type != XML_ELEMENT_NODE)
            return;
        const QString tag = prepassName(node->name);
        const unsigned flags = prepassTagFlags(tag);
        const bool empty = flags & kPrepassTagEmptyInHtml;
        if ((flags & kPrepassTagDropped) ||
            (context.flatTable && (flags & kPrepassTagTableColumn))) {
            if (empty)
                children(node, parent, inherited, context);
            return;
        }
        if (context.depth > kPrepassMaxDepth) {
            text(node);
            return;
        }

        PrepassElement element{tag, {}};
        QString inlineStyle;
        QString attributes;
        // Past the element budget only the classes matter (what is hidden stays hidden).
        const bool asText = context.asText || m_written >= kPrepassMaxElements;
        for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
            if (asText &&
                libXml().compareNoCase(attr->name, reinterpret_cast<const xmlChar *>("class")) != 0)
                continue;
            const QString name = prepassName(attr->name);
            xmlChar *raw = libXml().getProp(node, attr->name);
            const QString value =
                raw ? QString::fromUtf8(reinterpret_cast<const char *>(raw)) : QString();
            libXmlFree(raw);
            if (name.startsWith(QLatin1String("on")) || name.isEmpty())
                continue;
            if (prepassIsOneOf(name, kPrepassUrlAttributes) && prepassIsScriptUrl(value))
                continue;
            if (name == QLatin1String("class"))
                element.classes = value.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (name == QLatin1String("style")) {
                inlineStyle = value;
                continue;
            }
            if (name == QLatin1String("colspan") || name == QLatin1String("rowspan")) {
                attributes += QStringLiteral(" %1=\"%2\"").arg(name).arg(prepassSpan(value));
                continue;
            }
            attributes += QLatin1Char(' ') + name + QLatin1String("=\"");
            prepassAppendEscaped(attributes, value, true);
            attributes += QLatin1Char('"');
        }

        // As text, only whether it is hidden counts, and only a class can hide it unless the
        // table hides an element by its name.
        if (asText && element.classes.isEmpty() && !m_hidesByName) {
            const Context inner{context.depth + 1, context.boxDepth, context.flatTable, true};
            if ((flags & kPrepassTagBlock) || tag == QLatin1String("br") ||
                tag == QLatin1String("tr") ||
                (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1] >= QLatin1Char('1') &&
                 tag[1] <= QLatin1Char('6')))
                m_out += m_written++ < kPrepassMaxElements + kPrepassMaxTextBreaks
                             ? QStringLiteral("<br>")
                             : QStringLiteral(" ");
            children(node, &element, inherited, inner);
            return;
        }
        HtmlStyle style = styleOf(element, parent);
        if (style.displayNone)
            return;
        Inherited own = inherited;
        own.fontPx = fontPxOf(style, inherited.fontPx);
        if (style.lineHeight)
            own.lineHeight = style.lineHeight;

        // Qt's headings keep their own size steps whatever the sheet says; as paragraphs
        // they take the table's sizes, with Bootstrap's weight and spacing.
        QString shownTag = tag;
        if (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1] >= QLatin1Char('1') &&
            tag[1] <= QLatin1Char('6')) {
            shownTag = QStringLiteral("p");
            if (!style.margin.top)
                style.margin.top = 0;
            if (!style.margin.bottom)
                style.margin.bottom = 8;
            inlineStyle = QStringLiteral("font-weight: 600") +
                          (inlineStyle.isEmpty() ? QString() : QStringLiteral("; ") + inlineStyle);
        }

        Context inner{context.depth + 1, context.boxDepth, context.flatTable, context.asText};
        if (asText) {
            inner.asText = true;
            // Line breaks cost Qt about as much as elements: a few more, then spaces.
            if ((flags & kPrepassTagBlock) || shownTag != tag || tag == QLatin1String("br") ||
                tag == QLatin1String("tr"))
                m_out += m_written++ < kPrepassMaxElements + kPrepassMaxTextBreaks
                             ? QStringLiteral("<br>")
                             : QStringLiteral(" ");
            children(node, &element, own, inner);
            return;
        }
        ++m_written;
        bool boxed = false;
        if (tag == QLatin1String("table")) {
            // The markup's own table is a box too; refused, its rows and cells are blocks.
            inner.flatTable = !grantBox(node, context.boxDepth + 1, true);
            if (inner.flatTable) {
                shownTag = QStringLiteral("div");
                attributes.clear();
            } else {
                ++inner.boxDepth;
            }
        } else if (context.flatTable && (flags & kPrepassTagTablePart)) {
            shownTag = QStringLiteral("div");
            attributes.clear();
            if (tag == QLatin1String("th") && !style.fontWeight)
                style.fontWeight = 700;
        }
        if (style.background || style.borderWidth) {
            boxed = grantBox(node, inner.boxDepth + 1, false);
            if (boxed) {
                ++inner.boxDepth;
                m_written += 3;
                openBox(style);
            } else {
                // Drawn flat: no box to pad at the sides, which would only narrow the text.
                style.padding.left.reset();
                style.padding.right.reset();
            }
        }
        // A list item's side margins would move it off its bullet.
        if (tag == QLatin1String("li"))
            style.margin.left.reset(), style.margin.right.reset();
        const bool block = prepassTagFlags(shownTag) & kPrepassTagBlock;
        QString css = declarations(style, own, boxed, block);
        if (!inlineStyle.isEmpty())
            css += (css.isEmpty() ? QString() : QStringLiteral("; ")) + inlineStyle;
        m_out += QLatin1Char('<') + shownTag + attributes;
        if (!css.isEmpty()) {
            m_out += QLatin1String(" style=\"");
            prepassAppendEscaped(m_out, css, true);
            m_out += QLatin1Char('"');
        }
        m_out += QLatin1Char('>');
        if (empty) {
            if (boxed)
                m_out += QStringLiteral("</td></tr></table>");
            // What libxml2 put inside follows it.
            children(node, parent, inherited, context);
            return;
        }
        children(node, &element, own, inner);
        m_out += QStringLiteral("</") + shownTag + QLatin1Char('>');
        if (boxed)
            m_out += QStringLiteral("</td></tr></table>");
    }

    // Qt draws borders and backgrounds with padding only around table cells.
    void openBox(const HtmlStyle &style)
    {
        const QString border = style.borderWidth
                                   ? QStringLiteral("border: %1px solid %2")
                                         .arg(*style.borderWidth)
                                         .arg(style.borderColor.value_or(QColor(Qt::black)).name())
                                   : QString();
        QStringList table;
        prepassBox(table, "margin", style.margin);
        if (!border.isEmpty())
            table << border;
        table << QStringLiteral("border-collapse: collapse");
        QStringList cell;
        if (!border.isEmpty())
            cell << border;
        prepassBox(cell, "padding", style.padding);
        if (style.background)
            cell << QStringLiteral("background-color: ") + style.background->name();
        m_out += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                                "border=\"%1\" style=\"%2\"><tr><td style=\"%3\">")
                     .arg(style.borderWidth.value_or(0))
                     .arg(prepassEscape(table.join(QStringLiteral("; ")), true),
                          prepassEscape(cell.join(QStringLiteral("; ")), true));
    }

    std::vector<PrepassRule> m_rules;
    int m_basePx;
    QString m_out;
    std::unordered_map<const xmlNode *, PrepassWeight> m_weights;
    qint64 m_spent = 0;
    int m_written = 0;
    std::optional<double> m_bodyLineHeight;
    // Whether an entry hides elements by their name (or all), not only by a class.
    bool m_hidesByName = false;
};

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

std::unique_ptr<xmlDoc, LibXmlDocFree> prepassParse(const QString &html)
{
    const QByteArray utf8 = detail::boundedHtmlMarkup(html);
    const LibXml2 *xml = utf8.isEmpty() ? nullptr : libXml2();
    if (!xml)
        return nullptr;
    const int options =
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    return std::unique_ptr<xmlDoc, LibXmlDocFree>(
        xml->readMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options));
}

} // namespace

QString htmlToPlainText(const QString &html)
{
    if (html.isEmpty())
        return {};
    const auto doc = prepassParse(html);
    if (!doc)
        return {};
    xmlNode *root = libXml().rootElement(doc.get());
    if (!root)
        return {};
    xmlChar *content = libXml().nodeContent(root);
    if (!content)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    libXmlFree(content);
    return text;
}

QString prepareHtmlForView(const QString &html, const HtmlStyleTable &table, int basePx)
{
    const auto doc = prepassParse(html);
    xmlNode *body = doc ? prepassFindBody(libXml().rootElement(doc.get())) : nullptr;
    PrepassWriter writer(table, basePx);
    if (!body) {
        // Nothing but head content (or nothing at all): an empty body still carries the
        // body's look.
        static xmlNode emptyBody{};
        return writer.run(&emptyBody);
    }
    return writer.run(body);
}

HtmlStyleTable htmlStylesLeftToRenderer(const HtmlStyleTable &table)
{
    HtmlStyleTable left;
    for (const auto &entry : table) {
        bool applied = true;
        for (const QString &part : entry.first.split(QLatin1Char(','))) {
            const QStringList chain = part.split(QLatin1Char('>'));
            applied = applied && chain.size() <= 2 && prepassParseSimple(chain.last()).valid &&
                      (chain.size() == 1 || prepassParseSimple(chain.first()).valid);
        }
        if (!applied)
            left.push_back(entry);
    }
    return left;
}

HtmlStyle htmlBodyStyle(const HtmlStyleTable &table)
{
    return PrepassWriter(table, 16).styleOf(PrepassElement{QStringLiteral("body"), {}}, nullptr);
}

} // namespace corvalen::app
