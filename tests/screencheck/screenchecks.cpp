/*
 * Checks a grabbed screen for drawing faults and returns them as a list, and builds contact sheets
 * of grabs. checkScreen first brings the grab to the root widget's size, so that widget
 * coordinates index its pixels, then runs one Walk: it goes down the widget tree, works out where
 * each text and icon is drawn, and afterwards judges those places by their pixels and by the
 * translation tables. The file calls defined here run during the whole process and collect missing
 * relative pictures in one list behind a mutex; checkScreen empties that list after its walk. The
 * tables come from expectationsFrom, which has to run before the check.
 */
#include "tests/screencheck/screenchecks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemDelegate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>

#include "tests/support/drawnpixels.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

// --- pictures asked for relative to the working directory ----------------------------------
//
// A picture opened by a relative path ("assets/images/x.png") is found only while the working
// directory is the bundle: elsewhere it comes back null and its widget draws without it, with
// nothing on screen telling that a picture was due. The file calls the process makes are
// watched here; each relative picture path that was not there is a fault of the next screen
// checked.

namespace corvalen::testing::screencheck {
namespace {

// A local static is built on first use. The file calls below may run while other static objects
// are still being set up, when a mutex at namespace scope might not exist yet.
std::mutex &missedMutex()
{
    static std::mutex m;
    return m;
}

// The paths noted since the last checkScreen emptied the list, duplicates included. Hold
// missedMutex for every access: file calls may come from any thread.
std::vector<std::string> &missedPictures()
{
    static std::vector<std::string> v;
    return v;
}

// Compares each suffix from its end and lower-cases only the path's side, so "a/b.PNG" matches
// ".png". The suffixes in the list must therefore stay lower-case. The path has to be longer than
// the suffix: a file called just ".png" is no picture here. A null or empty path gives false.
bool isRelativePicture(const char *path)
{
    if (!path || !*path || path[0] == '/')
        return false;
    const std::string_view p(path);
    for (const std::string_view suffix : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".svg", ".bmp"})
        if (p.size() > suffix.size() &&
            std::equal(suffix.rbegin(), suffix.rend(), p.rbegin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    return false;
}

// Takes the outcome of a file call just made, so it must run before anything else can change
// errno. A result of 0 or more is a success, for a descriptor as for a status. A path looked up
// from another directory descriptor than AT_FDCWD does not depend on the working directory and is
// passed over.
void noteFileCall(int dirfd, const char *path, int result)
{
    if (result >= 0 || errno != ENOENT || dirfd != AT_FDCWD || !isRelativePicture(path))
        return;
    // Taking the lock and growing the list may set errno, but the caller of open64 or statx still
    // has to read the error of its own call, so the value is put back at the end.
    const int saved = errno;
    {
        std::lock_guard lock(missedMutex());
        // A loop that keeps asking for the same missing picture must not grow the list without
        // end: past 64 entries further paths are dropped until the next screen check empties it.
        if (missedPictures().size() < 64)
            missedPictures().emplace_back(path);
    }
    errno = saved;
}

// RTLD_NEXT finds the next definition of the symbol after this one in the load order, normally the
// C library's. A plain call by name from the functions below would come back to themselves and
// recurse.
template <typename F> F nextSymbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace
} // namespace corvalen::testing::screencheck

extern "C" {

// Stands in front of the library's function of the same name, hence the C linkage and the exact
// signature. It hands the call on, notes the result and returns it unchanged, so callers see no
// difference. The three functions after it follow the same pattern.
int open64(const char *path, int flags, ...)
{
    using Fn = int (*)(const char *, int, ...);
    // Looked up once, at the first call; later calls go straight through the stored pointer.
    static const Fn next = corvalen::testing::screencheck::nextSymbol<Fn>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const int fd = next(path, flags, mode);
    corvalen::testing::screencheck::noteFileCall(AT_FDCWD, path, fd);
    return fd;
}

int stat64(const char *path, struct stat64 *buf) noexcept
{
    using Fn = int (*)(const char *, struct stat64 *);
    static const Fn next = corvalen::testing::screencheck::nextSymbol<Fn>("stat64");
    const int r = next(path, buf);
    corvalen::testing::screencheck::noteFileCall(AT_FDCWD, path, r);
    return r;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *buf) noexcept
{
    using Fn = int (*)(int, const char *, int, unsigned int, struct statx *);
    static const Fn next = corvalen::testing::screencheck::nextSymbol<Fn>("statx");
    const int r = next(dirfd, path, flags, mask, buf);
    // The caller's own dirfd is handed over here, not AT_FDCWD as in the other calls: only
    // noteFileCall decides whether the path was meant from the working directory.
    corvalen::testing::screencheck::noteFileCall(dirfd, path, r);
    return r;
}

int access(const char *path, int mode) noexcept
{
    using Fn = int (*)(const char *, int);
    static const Fn next = corvalen::testing::screencheck::nextSymbol<Fn>("access");
    const int r = next(path, mode);
    corvalen::testing::screencheck::noteFileCall(AT_FDCWD, path, r);
    return r;
}

} // extern "C"

namespace corvalen::testing::screencheck {

namespace {

// Contrast a control's graphic needs (an icon, a painted control whose text cannot be
// told from its drawing), and what a disabled control's text still needs: the app's own
// disabled colours reach 3.4:1 on white, and below 3:1 a label is hard to make out at all.
constexpr qreal kGraphicContrast = 3.0;
// A disabled control's icon is greyed out on purpose; it must only still be seen.
constexpr qreal kDisabledGraphicContrast = 1.3;
// The smallest font a text may be drawn in and still be read.
constexpr int kReadablePixels = 10;
// Pixels a box may miss its mark by: text advances are fractional, boxes whole.
constexpr int kSlack = 1;

// The kind decides which checks apply: only Text has its font size checked and a contrast demand
// taken from its font, while Painted and Icon need kGraphicContrast. Two Icon items are never
// reported as overlapping.
enum class Kind {
    Text,    // a text whose font and box are known
    Painted, // a named painted control: text and graphics in one box
    Icon,    // a glyph of the icon font
};

// One drawn thing found by the walk and judged after it. An empty text leaves out the key,
// language and value checks and keeps the contrast check, which is how icons and masked passwords
// are handled.
struct Item {
    QWidget *widget = nullptr;
    Kind kind = Kind::Text;
    QString text;
    QRect box;    // where it is drawn, in root coordinates
    QRegion seen; // the part of the widget not cut away nor covered
    QFont font;
    bool enabled = true;
    bool placeholder = false;
};

// Cuts the namespaces off: in "toolkit::IconView" the last colon is at index 8, so the name starts
// at 9. Without a colon the whole name is returned.
QString className(const QObject *o)
{
    QString name = QString::fromLatin1(o->metaObject()->className());
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon >= 0 ? name.mid(colon + 1) : name;
}

// Names starting with "qt_" are given by Qt to its own inner widgets, such as a scroll area's
// viewport. They count as no name, so a fault's path is built from the names the screen itself
// gives.
QString nameOf(const QWidget *w)
{
    const QString own = w->objectName();
    return own.isEmpty() || own.startsWith(QLatin1String("qt_")) ? QString() : own;
}

// Gives a button or tab text as it is drawn. The pattern takes an ampersand that no other follows:
// "&Save" becomes "Save", and of the pair in "A && B" the second goes and the first stays, which
// leaves "A & B".
QString stripMnemonic(QString text)
{
    static const QRegularExpression single(QStringLiteral("&(?!&)"));
    return text.remove(single).replace(QLatin1String("&&"), QLatin1String("&"));
}

// The pixel readers take a rectangle, while what is seen of a widget may be any region, so its
// largest piece stands for it. An empty region gives an empty rectangle, which callers sort out by
// size. The areas are compared in 64 bits so that a product cannot overflow.
QRect largestRect(const QRegion &region)
{
    QRect best;
    for (const QRect &r : region)
        if (qint64(r.width()) * r.height() > qint64(best.width()) * best.height())
            best = r;
    return best;
}

QString sizeText(const QSize &s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Puts a text on one line for a fault's detail. Longer than 60 characters, it keeps 57 and gets
// three dots, so it is 60 again.
QString quoted(const QString &text)
{
    QString t = text.simplified();
    if (t.size() > 60)
        t = t.left(57) + QStringLiteral("...");
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// Covers more than Chinese characters: kana, Hangul, CJK punctuation and the full-width forms
// count too. A text whose only such sign is a full-width colon is therefore CJK to the callers.
bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool hasCjk(const QString &text)
{
    // Converted to UCS-4 first: characters from 0x20000 up take two QChars, and neither half alone
    // would fall in the ranges of isCjk.
    for (const char32_t c : text.toUcs4())
        if (isCjk(c))
            return true;
    return false;
}

// The runs of Latin words in a text ("Check in" in "Check in 签到"), lower-cased, one
// space between words; placeholders ({{name}}) are no words.
QList<QStringList> latinRuns(const QString &text)
{
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{[^}]*\}\})"));
    // Spaces and commas join words to one run; any other sign, a digit or a CJK character ends it.
    // "Check in 签到 Sign up" gives two runs, [check, in] and [sign, up].
    static const QRegularExpression run(
        QStringLiteral(R"([A-Za-z][A-Za-z'’\-]*(?:[ ,]+[A-Za-z][A-Za-z'’\-]*)*)"));
    static const QRegularExpression word(QStringLiteral(R"([A-Za-z][A-Za-z'’\-]*)"));
    QString plain = text;
    // The bar is no joining sign, so words on either side of a value stay in separate runs: "Check
    // {{name}} in" must not read as the phrase "check in".
    plain.replace(placeholder, QStringLiteral(" | "));
    QList<QStringList> out;
    for (auto m = run.globalMatch(plain); m.hasNext();) {
        QStringList words;
        for (auto w = word.globalMatch(m.next().captured()); w.hasNext();)
            words << w.next().captured().toLower();
        out << words;
    }
    return out;
}

// A table text with its values put in ("Copied: {{text}}"), as a pattern that gives each
// value back.
struct FilledText {
    QString lead; // the literal start, to pass over most texts cheaply
    QRegularExpression pattern;
    // One name for each capture group of the pattern, in order: names[0] belongs to group 1.
    // checkFilled counts on this when it says which value is missing.
    QStringList names;
};

// The tables of one language prepared for comparing with shown texts. The phrases are lower-cased
// with one space between words, the form latinRuns produces, so both sides must go through it.
struct LanguageTables {
    QSet<QString> phrases; // English phrases no table value of the language uses
    QList<FilledText> filled;
};

// Turns each value with placeholders into an anchored pattern. "Copied: {{text}}" gets the lead
// "Copied:", the name "text" and in effect the pattern ^\s*Copied:\s*(.*?)\s*$, which gives "abc"
// back from "Copied: abc" and an empty group from "Copied:".
QList<FilledText> filledTexts(const QSet<QString> &values)
{
    // Placeholders with only spaces between them are taken as one hit. No literal text parts their
    // values, so a pattern could not tell them apart; they share one group, named after the last
    // of them because a repeated group keeps its last match.
    static const QRegularExpression placeholder(QStringLiteral(R"((?:\{\{\s*(\w+)\s*\}\}\s*)+)"));
    // A literal piece, its spaces as loose as the shown text's (simplified) ones.
    auto literal = [](const QString &piece) {
        // Each word is escaped, so that signs like "?" or "(" in a table text are matched as
        // themselves and not read as part of the pattern.
        QStringList words;
        for (const QString &w : piece.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words << QRegularExpression::escape(w);
        return words.join(QStringLiteral("\\s+"));
    };
    QList<FilledText> out;
    for (const QString &value : values) {
        // Values without a placeholder are compared whole elsewhere. Those with markup are left
        // out, since the shown text no longer holds the tags that the pattern would ask for.
        if (!value.contains(QLatin1String("{{")) || value.contains(QLatin1Char('<')))
            continue;
        FilledText f;
        QString re = QStringLiteral("^\\s*");
        qsizetype at = 0;
        bool said = false;
        for (auto m = placeholder.globalMatch(value); m.hasNext();) {
            const auto hit = m.next();
            const QString piece = value.mid(at, hit.capturedStart() - at);
            // True for the first placeholder only, as `at` then moves past it. A value that begins
            // with its placeholder gets an empty lead, which every text starts with, so the
            // pattern alone decides there.
            if (at == 0)
                f.lead = piece.simplified();
            said = said || !piece.trimmed().isEmpty();
            re += literal(piece) + QStringLiteral("\\s*(.*?)\\s*");
            f.names << hit.captured(1);
            at = hit.capturedEnd();
        }
        const QString tail = value.mid(at);
        said = said || !tail.trimmed().isEmpty();
        if (!said)
            continue; // a text that is all values says nothing of its own
        f.pattern = QRegularExpression(re + literal(tail) + QStringLiteral("\\s*$"));
        out << f;
    }
    return out;
}

// What the language check reads from the tables, worked out once per set of tables.
const LanguageTables &languageTables(const Expectations &expect)
{
    static QHash<quint64, LanguageTables> cache;
    // A set has no fixed order, so the hashes are combined with xor and addition, which give the
    // same key in whatever order the texts come. The multiplier makes an English text count
    // differently from the same text in the language's own table.
    quint64 key = qHash(expect.language);
    for (const QString &s : expect.englishTexts)
        key ^= qHash(s) * 0x9E3779B97F4A7C15ULL;
    for (const QString &s : expect.languageTexts + expect.names)
        key += qHash(s);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    LanguageTables t;
    // Whole runs of Latin words that the language's own texts or the allowed names contain. An
    // English phrase equal to one of them proves nothing and is kept out of the phrases below.
    QSet<QString> meant;
    for (const QString &value : expect.languageTexts + expect.names)
        for (const QStringList &words : latinRuns(value))
            meant.insert(words.join(QLatin1Char(' ')));
    // Tags are cut out as placeholders are. Both become line breaks, and the split after them
    // keeps a phrase from running across a value or a tag.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{[^}]*\}\}|<[^>]*>)"));
    for (const QString &value : expect.englishTexts) {
        // The literal pieces between placeholders: "Time left" of "Time left: {{time}}".
        for (const QString &piece :
             QString(value).replace(placeholder, QStringLiteral("\n")).split(QLatin1Char('\n'))) {
            for (const QStringList &words : latinRuns(piece)) {
                const QString phrase = words.join(QLatin1Char(' '));
                // A single letter or a word the language's own texts use ("VPN") is no sign.
                if (phrase.size() < 2 || meant.contains(phrase))
                    continue;
                t.phrases.insert(phrase);
            }
        }
    }
    t.filled = filledTexts(expect.languageTexts);
    return *cache.insert(key, t);
}

// Whether the pixels of `box` are the ring the icon painter draws for a code point it lacks,
// at some size and a sub-pixel place: the ring drawn again over the background, compared.
bool matchesRing(const QImage &image, const QRect &box, const QColor &background)
{
    // Two pixels are added on every side, for the soft edge and for candidates that are a little
    // larger or shifted; at the border of the image the patch is cut. The centre below is
    // therefore counted from the patch, not from the image.
    const QRect patch = box.adjusted(-2, -2, 2, 2) & image.rect();
    // Both pictures are in RGB32, so the comparison can read their scan lines as QRgb.
    const QImage seen = image.copy(patch).convertToFormat(QImage::Format_RGB32);
    const TextReading ink = readText(image, box);
    if (!ink.ink.isValid())
        return false;
    // For a ring 18 pixels across the icon side is tried from 16.5 / 0.75 = 22 to 19.5 / 0.75 = 26
    // in half-pixel steps. That makes 9 sizes at 9 sub-pixel places each, so up to 81 drawings:
    // findEmptyRing calls this last, for shapes that passed its cheaper tests.
    const int d = std::max(box.width(), box.height());
    const QPointF centre = QRectF(box).center() - QPointF(patch.topLeft());
    QImage drawn(patch.size(), QImage::Format_RGB32);
    // The outer diameter is three quarters of the icon box: a circle of two thirds and a
    // pen of a twelfth; the ring's pixels span it give or take their anti-aliased edge.
    for (qreal side = std::floor((d - 1.5) / 0.75); side <= std::ceil((d + 1.5) / 0.75);
         side += 0.5)
        for (const qreal dx : {-0.5, 0.0, 0.5})
            for (const qreal dy : {-0.5, 0.0, 0.5}) {
                drawn.fill(background);
                {
                    // The painter lives in a block of its own so that it has finished with the
                    // image before the scan lines are read.
                    QPainter p(&drawn);
                    toolkit::paintMaterialIcon(
                        p,
                        QRectF(centre.x() + dx - side / 2, centre.y() + dy - side / 2, side, side),
                        0, ink.ink);
                }
                // One pixel in fifty may differ; a candidate is dropped at the first one more.
                const int allowed = drawn.width() * drawn.height() / 50;
                // Counts the pixels where any one colour channel is more than 64 off. A ring of 18
                // pixels in a full patch of 22 by 22 may have 484 / 50 = 9 of them.
                int off = 0;
                for (int y = 0; y < drawn.height() && off <= allowed; ++y) {
                    const auto *a = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
                    const auto *b = reinterpret_cast<const QRgb *>(seen.constScanLine(y));
                    for (int x = 0; x < drawn.width(); ++x)
                        if (std::max({std::abs(qRed(a[x]) - qRed(b[x])),
                                      std::abs(qGreen(a[x]) - qGreen(b[x])),
                                      std::abs(qBlue(a[x]) - qBlue(b[x]))}) > 64)
                            ++off;
                }
                if (off <= allowed)
                    return true;
            }
    return false;
}

// An empty ring where an icon should be: the icon painter's stand-in for a code point the
// table lacks (a circle two thirds of the icon box, its pen a twelfth). Found in `area` as
// an isolated, hollow, closed ring of one ink, square within a pixel. Returns its box.
std::optional<QRect> findEmptyRing(const QImage &image, const QRect &area)
{
    // From here on coordinates count from the corner of this rectangle; the box is moved back to
    // image coordinates on return. Less than 9 pixels either way cannot hold the smallest ring
    // looked for.
    const QRect r = area.intersected(image.rect());
    if (r.width() < 9 || r.height() < 9)
        return std::nullopt;
    const TextReading bg = readText(image, r);
    const QRgb back = bg.background.rgb();
    const int w = r.width();
    const int h = r.height();
    // Adds up the differences of the three channels. On white, 0xE0E0E0 is 3 x 31 = 93 away and
    // counts as ink, 0xE1E1E1 is exactly 90 away and does not, which leaves out the faintest edge
    // pixels.
    auto far = [back](QRgb c) {
        return std::abs(qRed(c) - qRed(back)) + std::abs(qGreen(c) - qGreen(back)) +
                   std::abs(qBlue(c) - qBlue(back)) >
               90;
    };
    // One label per pixel: 0 is background, -1 is ink not reached yet, and a positive number is
    // the connected shape the pixel belongs to.
    std::vector<int> label(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        // Reads the image as 32-bit pixels, so it has to be in one of the formats checkScreen
        // converts to.
        const auto *line =
            reinterpret_cast<const QRgb *>(image.constScanLine(r.top() + y)) + r.left();
        for (int x = 0; x < w; ++x)
            label[size_t(y) * w + x] = far(line[x]) ? -1 : 0;
    }
    int next = 0;
    std::vector<QPoint> stack;
    std::vector<QPoint> pixels;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (label[size_t(y0) * w + x0] != -1)
                continue;
            ++next;
            pixels.clear();
            // Collects one connected shape, diagonal neighbours included. The explicit stack keeps
            // a large filled area from causing deep recursion, and a pixel is labelled when it is
            // pushed, so none is pushed twice.
            stack.assign(1, QPoint(x0, y0));
            label[size_t(y0) * w + x0] = next;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                pixels.push_back(p);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int x = p.x() + dx;
                        const int y = p.y() + dy;
                        if (x < 0 || y < 0 || x >= w || y >= h || label[size_t(y) * w + x] != -1)
                            continue;
                        label[size_t(y) * w + x] = next;
                        stack.emplace_back(x, y);
                    }
            }
            QRect box;
            for (const QPoint &p : pixels)
                box |= QRect(p, QSize(1, 1));
            const int d = std::max(box.width(), box.height());
            // Only shapes 9 to 72 pixels across and square within one pixel go on; bars, most
            // letters and large frames end here at little cost.
            if (d < 9 || d > 72 || std::abs(box.width() - box.height()) > 1)
                continue;
            const QPointF centre = QRectF(box).center();
            const qreal outer = d / 2.0;
            // The painter's proportions give the pen as (1/12) / (3/4) = 1/9 of the outer
            // diameter, and never less than one pixel. A ring 18 across has an outer radius of 9
            // and a pen of 2.
            const qreal pen = std::max<qreal>(1, d / 9.0);
            // Every ink pixel on the ring, the ring closed all round, nothing inside.
            bool onRing = true;
            int sectors = 0;
            for (const QPoint &p : pixels) {
                const QPointF v = QPointF(p) + QPointF(0.5, 0.5) - centre;
                const qreal dist = std::hypot(v.x(), v.y());
                // With those numbers every pixel must lie between 5.5 and 9.75 from the centre.
                // One pixel outside that band, such as a glyph's stroke joined to the ring,
                // rejects the shape.
                if (dist < outer - pen - 1.5 || dist > outer + 0.75) {
                    onRing = false;
                    break;
                }
                // Divides the circle into 16 sectors. An angle of exactly pi gives 16, which the
                // mask turns back to sector 0. All 16 bits set below means that the ring has no
                // gap as wide as a sector.
                const int sector = int((std::atan2(v.y(), v.x()) + std::numbers::pi) /
                                       (2 * std::numbers::pi) * 16) &
                                   15;
                sectors |= 1 << sector;
            }
            if (!onRing || sectors != 0xFFFF)
                continue;
            // The ink must fill at least half of the ideal ring's area: for 18 across that is 0.5
            // x 2 x pi x 8 x 2, about 50 pixels. A dotted or very thin circle falls short.
            if (qreal(pixels.size()) < 0.5 * 2 * std::numbers::pi * (outer - pen / 2) * pen)
                continue;
            // Drawn as the icon painter draws its ring: a letter "O" is no such circle.
            if (matchesRing(image, box.translated(r.topLeft()), bg.background))
                return box.translated(r.topLeft());
        }
    return std::nullopt;
}

// The check of one screen, made for a single run. visit goes down the tree and inspect sends each
// widget to the method for its class, which reports what geometry alone shows and adds an Item for
// what is drawn. The items are judged by pixels and tables afterwards. Image and expectations are
// held by reference and must outlive the object.
class Walk {
public:
    Walk(QWidget *root, const QImage &image, const Expectations &expect)
        : m_root(root)
        , m_image(image)
        , m_expect(expect)
        , m_tables(languageTables(expect))
    {}

    QList<Fault> run()
    {
        // The walk begins with the whole root as clip, nothing covered and no scroll area around
        // it.
        visit(m_root, m_root->rect(), QRegion(), false);
        for (const Item &item : m_items)
            checkItem(item);
        // Comes last because it compares every item with those after it, so the list has to be
        // complete.
        checkOverlaps();
        return m_faults;
    }

private:
    // --- the faults ----------------------------------------------------------------------

    QString pathOf(const QWidget *w) const
    {
        // Up to three named ancestors, outermost first, then the widget's own name or, without
        // one, its class. Unnamed ancestors are passed over and the root is the last one looked
        // at.
        QStringList names;
        for (const QWidget *p = w->parentWidget(); p && names.size() < 3; p = p->parentWidget()) {
            if (const QString n = nameOf(p); !n.isEmpty())
                names.prepend(n);
            if (p == m_root)
                break;
        }
        const QString own = nameOf(w);
        names << (own.isEmpty() ? className(w) : own);
        return names.join(QLatin1Char('/'));
    }

    void fault(const QString &check, const QWidget *w, const QString &detail)
    {
        // The same check, path and detail are reported once only. Two equal widgets with the same
        // path and the same fault thus give one entry.
        Fault f{check, pathOf(w), detail};
        const QString key = f.check + QLatin1Char('\n') + f.widget + QLatin1Char('\n') + f.detail;
        if (m_reported.contains(key))
            return;
        m_reported.insert(key);
        m_faults << f;
    }

    // Moves a rectangle from a widget's coordinates to the root's, in which all items, clips and
    // covers are kept. The widget must be the root or lie below it, as mapTo requires.
    QRect inRoot(const QWidget *w, const QRect &local) const
    {
        return QRect(w->mapTo(m_root, local.topLeft()), local.size());
    }

    // --- the walk ------------------------------------------------------------------------

    // A later sibling drawn over `w`'s siblings hides them where it lies (a sheet, a bar),
    // unless it is a text control of the same layer or laid out beside them: two labels over
    // one another are an overlap, not a cover.
    static bool inLayout(const QLayout *layout, const QWidget *w)
    {
        // The pages of a stacked layout share one place on purpose, so being in one does not count
        // as lying side by side. The test also ends the recursion for layout items that are
        // widgets or spacers and have no layout.
        if (!layout || qobject_cast<const QStackedLayout *>(layout))
            return false;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (item->widget() == w || inLayout(item->layout(), w))
                return true;
        }
        return false;
    }

    static bool covers(const QWidget *w)
    {
        // Siblings a layout places side by side never lie over one another by design:
        // where they do, their texts overlap.
        if (w->parentWidget() && inLayout(w->parentWidget()->layout(), w))
            return false;
        const bool content =
            qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w) ||
            qobject_cast<const QLineEdit *>(w) || qobject_cast<const toolkit::IconView *>(w);
        // Any other sibling outside a layout counts as a cover for its whole rectangle, whether or
        // not it paints a background.
        if (!content)
            return true;
        // A label, button, input or icon covers only if it fills its own background. Otherwise
        // what lies beneath shows through, and both stay in view for the overlap check.
        return w->autoFillBackground() || w->testAttribute(Qt::WA_OpaquePaintEvent);
    }

    // `clip` is what the ancestors leave visible and `covered` what siblings drawn later hide,
    // both in root coordinates. A widget with nothing left to see ends its branch, so hidden parts
    // produce neither items nor faults.
    void visit(QWidget *w, const QRect &clip, const QRegion &covered, bool scrolled)
    {
        const QRect mine = inRoot(w, w->rect());
        const QRect shown = mine & clip;
        if (shown.isEmpty())
            return;
        const QRegion seen = QRegion(shown) - covered;
        if (seen.isEmpty())
            return;
        // The root only frames the screen; judging starts with its children.
        if (w != m_root)
            inspect(w, mine, clip, seen, scrolled);

        // Children come in stacking order, the last one on top. Dialogs and popups are windows of
        // their own and no part of this picture; hidden or empty widgets draw nothing.
        QList<QWidget *> kids;
        for (QObject *o : w->children()) {
            auto *child = qobject_cast<QWidget *>(o);
            if (child && !child->isWindow() && !child->isHidden() && !child->size().isEmpty())
                kids << child;
        }
        if (kids.isEmpty() || !descends(w))
            return;
        // Goes from the top child down, so each gets the covers above it and not itself. With
        // children A, B and C, of which only C covers, C gets what was covered before, and B and A
        // get that plus C's rectangle.
        QList<QRegion> coverOf(kids.size());
        QRegion above = covered;
        for (qsizetype i = kids.size() - 1; i >= 0; --i) {
            coverOf[i] = above;
            if (covers(kids[i]))
                above += inRoot(kids[i], kids[i]->rect()) & shown;
        }
        // Once below a scroll area's viewport, everything counts as scrolled. Text cut there can
        // be brought into view, so checkWhole reports nothing for it.
        auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget());
        const bool inScroll = scrolled || (area && area->viewport() == w);
        // The second pass runs in stacking order, so m_items lists lower things before upper ones.
        // checkOverlaps relies on this to name the upper one as drawn over the other.
        for (qsizetype i = 0; i < kids.size(); ++i)
            visit(kids[i], shown, coverOf[i], inScroll);
    }

    // Whether the children of `w` are the screen's (not a control's own parts).
    static bool descends(const QWidget *w)
    {
        // The inner widgets of these controls are left out of the walk. What they show is read
        // through the control itself: inspectCombo, for one, calls inspectLineEdit for the field
        // of an editable combo box.
        return !qobject_cast<const QTabBar *>(w) && !qobject_cast<const QComboBox *>(w) &&
               !qobject_cast<const QLineEdit *>(w) && !qobject_cast<const QScrollBar *>(w) &&
               !qobject_cast<const QHeaderView *>(w);
    }

    // Unlike the walk it does not look at a child's size, so a child with no extent yet still
    // makes its parent a container.
    static bool hasShownChildren(const QWidget *w)
    {
        for (QObject *o : w->children())
            if (auto *c = qobject_cast<QWidget *>(o); c && !c->isWindow() && !c->isHidden())
                return true;
        return false;
    }

    // A text cut down to nothing has no pixels to judge, so an empty box adds no item.
    void add(Item item)
    {
        if (item.box.isEmpty())
            return;
        m_items << std::move(item);
    }

    // Takes font and enabled state from the widget. Callers whose text has a font of its own, a
    // list cell or a document block, replace the font before they add the item.
    Item itemFor(QWidget *w, const QRegion &seen, Kind kind, const QString &text,
                 const QRect &box) const
    {
        Item it;
        it.widget = w;
        it.kind = kind;
        it.text = text;
        it.box = box;
        it.seen = seen;
        it.font = w->font();
        it.enabled = w->isEnabled();
        return it;
    }

    // A text drawn in `box` (root coordinates) must lie within what the ancestors show.
    void checkWhole(QWidget *w, const QRect &textBox, const QRect &clip, bool scrolled)
    {
        // Inside a scroll area a cut is normal, and an empty box cannot be cut.
        if (scrolled || textBox.isEmpty())
            return;
        const QRect shown = textBox & clip;
        if (shown == textBox)
            return;
        // Name the ancestor that cuts it.
        const QWidget *cutter = m_root;
        // Does not stop at the first ancestor that fails to hold the box: where several cut the
        // text, the outermost one is named.
        for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
            if (!inRoot(p, p->rect()).contains(textBox)) {
                cutter = p;
            }
            if (p == m_root)
                break;
        }
        fault(
            QStringLiteral("clipped"), w,
            QStringLiteral("text %1 drawn in %2 cut by %3 to %4")
                .arg(quoted(textOfWidget(w)), rectText(textBox), pathOf(cutter), rectText(shown)));
    }

    // checkWhole is called before the widget's item is added, so for a widget's first text the
    // list has no answer yet and its own text, or its accessible text, is used.
    QString textOfWidget(QWidget *w) const
    {
        for (const Item &it : m_items)
            if (it.widget == w && !it.text.isEmpty())
                return it.text;
        if (auto *l = qobject_cast<QLabel *>(w))
            return l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            return b->text();
        return toolkit::accessibleTextOf(w);
    }

    // The order of the casts matters: the first match decides. A label, for one, has to be caught
    // before the general case at the end, which would read it as a painted control.
    void inspect(QWidget *w, const QRect &mine, const QRect &clip, const QRegion &seen,
                 bool scrolled)
    {
        if (auto *label = qobject_cast<QLabel *>(w))
            return inspectLabel(label, mine, clip, seen, scrolled);
        if (qobject_cast<QTabBar *>(w->parentWidget()))
            return; // the tab bar's own scroll and close buttons
        if (auto *button = qobject_cast<toolkit::StyledButton *>(w))
            return inspectStyledButton(button, clip, seen, scrolled);
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            return inspectButton(button, mine, clip, seen, scrolled);
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            return inspectLineEdit(edit, seen);
        if (auto *combo = qobject_cast<QComboBox *>(w))
            return inspectCombo(combo, clip, seen, scrolled);
        if (auto *tabs = qobject_cast<QTabBar *>(w))
            return inspectTabs(tabs, seen);
        if (auto *icon = qobject_cast<toolkit::IconView *>(w))
            return inspectIcon(icon, mine, seen);
        if (auto *snack = qobject_cast<toolkit::SnackBarHost *>(w))
            return inspectSnackBar(snack, seen);
        if (auto *header = qobject_cast<QHeaderView *>(w))
            return inspectHeader(header, seen);
        // Views and text edits paint their content on the viewport, so they are read when the walk
        // reaches that child. `seen` then describes the viewport, without the frame and scroll
        // bars around it.
        if (auto *view = qobject_cast<QAbstractItemView *>(w->parentWidget());
            view && view->viewport() == w)
            return inspectItems(view, seen);
        if (auto *text = qobject_cast<QTextEdit *>(w->parentWidget());
            text && text->viewport() == w)
            return inspectDocument(text, seen);
        inspectOther(w, mine, clip, seen, scrolled);
    }

    // --- labels --------------------------------------------------------------------------

    static bool namedLike(const QWidget *w, const QRegularExpression &re)
    {
        // Goes by the object name alone. A widget without a name matches none of the patterns used
        // with it.
        return re.match(w->objectName()).hasMatch();
    }

    static bool looksLikeTitle(const QWidget *w)
    {
        static const QRegularExpression re(QStringLiteral("(?i)(title|heading|headline)"));
        return namedLike(w, re);
    }

    static bool looksLikeImage(const QWidget *w)
    {
        static const QRegularExpression re(QStringLiteral(
            "(?i)(image|picture|logo|icon|badge|avatar|crown|flag|banner|photo|qr)"));
        return namedLike(w, re);
    }

    void inspectLabel(QLabel *label, const QRect &mine, const QRect &clip, const QRegion &seen,
                      bool scrolled)
    {
        // A label that plays a movie has neither text nor pixmap, so it would be taken for a
        // missing picture below.
        if (label->movie())
            return;
        const int m = label->margin();
        const QRect cr = label->contentsRect().adjusted(m, m, -m, -m);
        if (label->text().isEmpty()) {
            const QPixmap pixmap = label->pixmap();
            if (!pixmap.isNull())
                return inspectPicture(label, pixmap, cr, seen);
            // An empty label is reported only if something was due in it: a title by its name, a
            // picture by its name or by a fixed size of at least 8 by 8. A fixed label of 24 by 24
            // is reported, a strip of 24 by 4 with a neutral name is not.
            if (looksLikeTitle(label)) {
                fault(QStringLiteral("empty"), label,
                      QStringLiteral("title shows no text (%1)").arg(sizeText(label->size())));
            } else if (looksLikeImage(label) || (label->minimumSize() == label->maximumSize() &&
                                                 label->width() >= 8 && label->height() >= 8)) {
                fault(QStringLiteral("image"), label,
                      QStringLiteral("no picture: null pixmap and no text in %1")
                          .arg(sizeText(label->size())));
            }
            return;
        }
        // With AutoText a label guesses the format from the text; the same guess is made here, so
        // that tags are neither measured nor compared as words.
        const bool rich =
            label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        const QFontMetricsF fm(label->font());
        QString shown;
        QRectF need; // the text's lines, placed in the label
        // Lays the text out as HTML in the label's font without a document margin, wrapped at the
        // content width if the label wraps. toPlainText then gives the text without its tags.
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(label->text());
            if (label->wordWrap())
                doc.setTextWidth(cr.width());
            const QSizeF size(label->wordWrap() ? doc.idealWidth() : doc.idealWidth(),
                              doc.size().height());
            need = QStyle::alignedRect(label->layoutDirection(), label->alignment(), size.toSize(),
                                       cr);
            shown = doc.toPlainText();
        } else {
            shown = label->text();
            const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0) |
                              Qt::TextExpandTabs;
            // Wrapped text is measured in a rectangle of practically unlimited height, without
            // vertical alignment; otherwise the alignment would shift the lines far down.
            // alignedRect then puts the measured size where the label draws it.
            const QRectF br = fm.boundingRect(
                label->wordWrap() ? QRectF(cr.x(), cr.y(), cr.width(), 1e6) : QRectF(cr),
                flags & ~(label->wordWrap() ? Qt::AlignVertical_Mask : 0), shown);
            need = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                       QSizeF(br.width(), br.height()).toSize(), cr);
            // alignedRect worked with whole pixels, so the measured left edge and, for a single
            // line, the fractional width are put back. Otherwise the width test below would
            // compare a rounded number.
            need.moveLeft(br.left());
            if (!label->wordWrap())
                need.setWidth(br.width());
        }
        // The ink rows: the lines' box without the empty leading above the first glyphs and
        // below the last.
        const QRectF tight = fm.tightBoundingRect(rich ? shown : shown.simplified());
        // tight.top() counts from the baseline and is negative. With an ascent of 15 and a tight
        // top of -11 the ink starts 4 pixels below the line box. At the bottom, a descent of 4 and
        // a "g" reaching 3 below the baseline end the ink 1 pixel above the box; without
        // descenders it ends at the baseline.
        const qreal top = need.top() + fm.ascent() + tight.top();
        const qreal bottom = need.bottom() - fm.descent() + std::max<qreal>(0, tight.bottom());
        QRect ink = QRectF(need.left(), std::min(top, need.bottom()), need.width(),
                           std::max<qreal>(1, bottom - top))
                        .toAlignedRect();

        // Elided without the whole text anywhere: cut, however well the rest fits. ("…" that
        // ends a table text, "Connecting…", is no cut.)
        if ((shown.endsWith(QChar(0x2026)) || shown.endsWith(QLatin1String("..."))) &&
            label->toolTip().isEmpty() && !fromTable(shown.simplified()))
            fault(QStringLiteral("clipped"), label,
                  QStringLiteral(
                      "elided to %1 without the whole text as tool tip and accessible name")
                      .arg(quoted(shown)));
        // Elided on purpose: the whole text as tool tip and accessible name.
        const bool elided =
            (shown.endsWith(QChar(0x2026)) || shown.endsWith(QLatin1String("..."))) &&
            !label->toolTip().isEmpty() && label->toolTip().simplified() != shown.simplified();
        // A cut text is accepted if the tool tip holds the whole of it, but then the accessible
        // name has to say the same, or a screen reader would not get the full text.
        if (elided && label->accessibleName().simplified() != label->toolTip().simplified()) {
            fault(
                QStringLiteral("clipped"), label,
                QStringLiteral(
                    "elided %1 without the whole text as accessible name (tool tip %2, name %3)")
                    .arg(quoted(shown), quoted(label->toolTip()), quoted(label->accessibleName())));
        }
        const QRect lr = label->rect();
        // Width is compared with the content rectangle, height with the whole label and by the ink
        // only: losing empty leading harms no glyph. Only one of the two is reported, width first.
        if (need.width() > cr.width() + kSlack) {
            fault(QStringLiteral("clipped"), label,
                  QStringLiteral("%1 needs %2 px wide, has %3 (label %4)")
                      .arg(quoted(shown))
                      .arg(std::ceil(need.width()))
                      .arg(cr.width())
                      .arg(sizeText(label->size())));
        } else if (ink.top() < lr.top() - kSlack || ink.bottom() > lr.bottom() + kSlack) {
            fault(QStringLiteral("clipped"), label,
                  QStringLiteral("%1 needs %2 px high, has %3 (label %4)")
                      .arg(quoted(shown))
                      .arg(std::ceil(bottom - top))
                      .arg(label->height())
                      .arg(sizeText(label->size())));
        }
        // What overflows has just been reported. Cut to the label, the box holds only pixels the
        // label can have drawn, so the contrast check does not read a neighbour.
        ink &= lr;
        const QRect box = inRoot(label, ink);
        checkWhole(label, box, clip, scrolled);
        Item it = itemFor(label, seen, Kind::Text, shown, box);
        add(it);
        Q_UNUSED(mine);
    }

    void inspectPicture(QWidget *w, const QPixmap &pixmap, const QRect &cr, const QRegion &seen)
    {
        auto *label = qobject_cast<QLabel *>(w);
        // Scaled contents fill the whole content rectangle. Otherwise the picture keeps its
        // device-independent size, so 48 pixels at a ratio of 2 take 24, and is aligned as the
        // label says.
        QRect at = cr;
        if (!label || !label->hasScaledContents()) {
            const QSize size = (pixmap.deviceIndependentSize().toSize()).boundedTo(cr.size());
            at = QStyle::alignedRect(w->layoutDirection(),
                                     label ? label->alignment() : Qt::AlignCenter, size, cr);
        }
        // Judges the largest piece in view; under 4 pixels either way it is too small to say
        // anything of the picture.
        const QRect drawn = largestRect(QRegion(inRoot(w, at)) & seen);
        if (drawn.width() < 4 || drawn.height() < 4)
            return;
        // Catches a picture that loaded but left a single colour on the screen, which a test for a
        // null pixmap would miss.
        if (distinctColours(m_image, drawn, 2) < 2) {
            const TextReading r = readText(m_image, drawn);
            fault(QStringLiteral("image"), w,
                  QStringLiteral("picture drawn blank: one colour %1 over %2")
                      .arg(r.background.name(), sizeText(drawn.size())));
        }
    }

    // --- buttons -------------------------------------------------------------------------

    void inspectStyledButton(toolkit::StyledButton *b, const QRect &clip, const QRegion &seen,
                             bool scrolled)
    {
        const QString text = b->text();
        const char32_t icon = b->iconCodePoint();
        // A button with shown child widgets may carry its text or icon in them; the walk reaches
        // them and they are judged there.
        if (text.trimmed().isEmpty() && !icon && !hasShownChildren(b)) {
            fault(
                QStringLiteral("empty"), b,
                QStringLiteral("button shows neither text nor icon (%1)").arg(sizeText(b->size())));
            return;
        }
        const QMargins pad = b->buttonStyle().padding.value_or(QMargins(16, 8, 16, 8));
        QRect content = b->rect().marginsRemoved(pad);
        const QFontMetricsF fm(b->font());
        const int labelWidth = text.isEmpty() ? 0 : int(std::ceil(fm.horizontalAdvance(text)));
        // The icon's size is not exposed; the glyph box is square in the content's height.
        if (icon) {
            // An estimate: what the size hint leaves without the padding, at least 16, and no more
            // than the content's height. With a content height of 24, a hint of 40 and 8 pixels of
            // padding above and below, the side is 24.
            const int side = std::min(
                content.height(), std::max(16, b->sizeHint().height() - pad.top() - pad.bottom()));
            const int textWidth = std::min(labelWidth, content.width());
            // Icon, a gap of 8 and text are centred as one group. In a content width of 100, a
            // side of 20 and a text of 52 make 80, so the icon starts 10 pixels in and the text 28
            // pixels after that.
            const int total = side + (textWidth ? 8 + textWidth : 0);
            const int x = content.left() + std::max(0, (content.width() - total) / 2);
            const QRect iconBox(x, content.center().y() - side / 2, side, side);
            if (!toolkit::materialIconAvailable(icon))
                fault(QStringLiteral("image"), b,
                      QStringLiteral("icon 0x%1 is not in the icon table: drawn as an empty ring")
                          .arg(quint32(icon), 0, 16));
            // The icon is added even when it is missing from the table: the contrast of what is
            // drawn in its place is judged all the same.
            add(itemFor(b, seen, Kind::Icon, QString(), inRoot(b, iconBox & b->rect())));
            content.setLeft(x + side + 8);
            // Must follow setLeft, which moves the left edge and so changes the width; setWidth
            // then fixes the width and leaves that edge alone.
            content.setWidth(textWidth);
        }
        if (text.isEmpty())
            return;
        const QString shown = b->shownText();
        QRect area = content;
        // A text wider than its room is looked for over the whole width of the button, not only
        // between the paddings.
        if (labelWidth > content.width())
            area = QRect(b->rect().left(), content.top(), b->rect().width(), content.height());
        const QRect textBox =
            fm.boundingRect(QRectF(area), Qt::AlignCenter, shown).toAlignedRect() & b->rect();
        // An elided text is accepted as long as the tool tip gives the whole of it.
        if (shown != text && b->toolTip().simplified() != text.simplified())
            fault(QStringLiteral("clipped"), b,
                  QStringLiteral("%1 elided to %2: needs %3 px wide, has %4")
                      .arg(quoted(text), quoted(shown))
                      .arg(labelWidth)
                      .arg(b->width()));
        const QRect box = inRoot(b, textBox);
        checkWhole(b, box, clip, scrolled);
        add(itemFor(b, seen, Kind::Text, shown, box));
    }

    // Whether `b` is drawn by Qt's own button: its class is one of Qt's (a subclass without
    // a meta-object of its own names Qt's class too) and it keeps that class's painting. A
    // subclass that paints itself (the ad's close control) is read as a painted control.
    static bool isQtButton(const QAbstractButton *b)
    {
        using PaintFn = void (*)(QWidget *, QPaintEvent *);
        struct Plain {
            const QMetaObject *meta;
            PaintFn paint;
        };
        // Filled at the first call, once for the process. It creates widgets, so an application
        // object has to exist by then.
        static const std::vector<Plain> plain = [] {
            // One widget of each kind, only to read its class and its painting; the class's
            // meta-object and handler outlive the widget.
            std::vector<std::unique_ptr<QAbstractButton>> kinds;
            kinds.push_back(std::make_unique<QPushButton>());
            kinds.push_back(std::make_unique<QToolButton>());
            kinds.push_back(std::make_unique<QCheckBox>());
            kinds.push_back(std::make_unique<QRadioButton>());
            kinds.push_back(std::make_unique<QCommandLinkButton>());
            std::vector<Plain> out;
            for (const auto &w : kinds)
                out.push_back({w->metaObject(), paintOf(w.get())});
            return out;
        }();
        // A subclass with a meta-object of its own matches none of the entries and counts as
        // painted, even if it keeps Qt's painting. One without shares Qt's meta-object, and there
        // the handler tells them apart.
        for (const Plain &p : plain)
            if (b->metaObject() == p.meta)
                return paintOf(b) == p.paint;
        return false;
    }

    // The paint handler `w`'s class uses (its own override or an inherited one).
    static auto paintOf(const QWidget *w) -> void (*)(QWidget *, QPaintEvent *)
    {
        // paintEvent is protected in QWidget; only a derived class may name it, which is all this
        // type is for. No Peek object is made.
        struct Peek : QWidget {
            static auto handler() { return &Peek::paintEvent; }
        };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#pragma GCC diagnostic ignored "-Wpedantic"
        return reinterpret_cast<void (*)(QWidget *, QPaintEvent *)>(
            const_cast<QWidget *>(w)->*(Peek::handler()));
#pragma GCC diagnostic pop
    }

    void inspectButton(QAbstractButton *b, const QRect &mine, const QRect &clip,
                       const QRegion &seen, bool scrolled)
    {
        const QString text = stripMnemonic(b->text());
        if (!isQtButton(b)) {
            // A painted button: its children are judged on their own; a leaf must draw something.
            if (hasShownChildren(b)) {
                // A tile built from child widgets is empty only if none of the three is there: an
                // accessible text, an icon of its own or a picture somewhere inside.
                if (toolkit::accessibleTextOf(b).isEmpty() && b->icon().isNull() && !hasPicture(b))
                    fault(QStringLiteral("empty"), b,
                          QStringLiteral("tile shows no text (%1)").arg(sizeText(b->size())));
                return;
            }
            return inspectPainted(b, mine, clip, seen, scrolled);
        }
        const bool check = qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b);
        auto *tool = qobject_cast<QToolButton *>(b);
        if (text.trimmed().isEmpty()) {
            // A check box or radio button without a text still shows its mark, and a tool button
            // may show an arrow instead of an icon; neither is empty.
            if (!check && b->icon().isNull() && !(tool && tool->arrowType() != Qt::NoArrow))
                fault(QStringLiteral("empty"), b,
                      QStringLiteral("button shows neither text nor icon (%1)")
                          .arg(sizeText(b->size())));
            if (!b->icon().isNull())
                add(itemFor(b, seen, Kind::Icon, QString(), mine));
            return;
        }
        const QFontMetricsF fm(b->font());
        // Allows for the frame with 4 pixels at the sides and 2 above and below. Check boxes and
        // radio buttons replace this with the rectangle their style reserves for the text.
        QRect area = b->rect().adjusted(4, 2, -4, -2);
        int flags = Qt::AlignCenter;
        if (check) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            // initFrom fills in the widget's general state only; the text has to be set by hand.
            opt.text = b->text();
            area = b->style()->subElementRect(qobject_cast<QCheckBox *>(b)
                                                  ? QStyle::SE_CheckBoxContents
                                                  : QStyle::SE_RadioButtonContents,
                                              &opt, b);
            flags = Qt::AlignLeft | Qt::AlignVCenter;
        } else if (!b->icon().isNull()) {
            area.setLeft(area.left() + b->iconSize().width() + 4);
        }
        // Measured without the mnemonic's ampersand, which is not drawn as a character and would
        // make the text look wider than it is.
        const qreal advance = fm.horizontalAdvance(text);
        if (advance > area.width() + kSlack && b->toolTip().simplified() != text.simplified())
            fault(QStringLiteral("clipped"), b,
                  QStringLiteral("%1 needs %2 px wide, has %3 (button %4)")
                      .arg(quoted(text))
                      .arg(std::ceil(advance))
                      .arg(area.width())
                      .arg(sizeText(b->size())));
        const QRect textBox =
            fm.boundingRect(QRectF(area), flags, text).toAlignedRect() & b->rect();
        const QRect box = inRoot(b, textBox);
        checkWhole(b, box, clip, scrolled);
        add(itemFor(b, seen, Kind::Text, text, box));
    }

    // Searches at any depth. An icon view counts as a picture whatever its code point; inspectIcon
    // reports one that is missing from the table. isHidden tells only whether the widget itself
    // was hidden, not whether one of its parents was.
    static bool hasPicture(const QWidget *w)
    {
        for (const QLabel *l : w->findChildren<QLabel *>())
            if (!l->isHidden() && !l->pixmap().isNull())
                return true;
        for (const toolkit::IconView *v : w->findChildren<toolkit::IconView *>())
            if (!v->isHidden())
                return true;
        return false;
    }

    // --- inputs, lists, tabs -------------------------------------------------------------

    void inspectLineEdit(QLineEdit *edit, const QRegion &seen)
    {
        const bool placeholder = edit->text().isEmpty();
        // displayText gives what the field draws, so a masked password is measured by its mask
        // characters.
        const QString text = placeholder ? edit->placeholderText() : edit->displayText();
        if (text.isEmpty())
            return;
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->hasFrame()
                            ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit)
                            : 0;
        // The style's content rectangle less the text margins and a further 2 pixels at the sides
        // and 1 above and below, which leaves the room the text line itself has.
        const QRect cr = edit->style()
                             ->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
                             .marginsRemoved(edit->textMargins())
                             .adjusted(2, 1, -2, -1);
        const QFontMetricsF fm(edit->font());
        const qreal advance = fm.horizontalAdvance(text);
        // Only a hint is tested for its width. Typed text longer than the field scrolls with the
        // cursor, so it is not lost.
        if (placeholder && advance > cr.width() + kSlack)
            fault(QStringLiteral("clipped"), edit,
                  QStringLiteral("hint %1 needs %2 px wide, has %3")
                      .arg(quoted(text))
                      .arg(std::ceil(advance))
                      .arg(cr.width()));
        const QSize size(int(std::ceil(std::min<qreal>(advance, cr.width()))),
                         int(std::ceil(fm.height())));
        QRect textBox = QStyle::alignedRect(edit->layoutDirection(), edit->alignment(), size, cr) &
                        edit->rect();
        // The text cursor of a focused field is no text.
        if (edit->hasFocus())
            textBox.adjust(edit->cursorPosition() == 0 ? 3 : 0, 0, -3, 0);
        // A masked text is added as an empty string: its contrast is still checked, but mask
        // characters are not looked up as keys or words.
        Item it = itemFor(edit, seen, Kind::Text,
                          edit->echoMode() == QLineEdit::Normal || placeholder ? text : QString(),
                          inRoot(edit, textBox));
        // Changes the wording of a contrast fault only; a hint has to meet the same demand as
        // typed text.
        it.placeholder = placeholder;
        add(it);
    }

    void inspectCombo(QComboBox *combo, const QRect &clip, const QRegion &seen, bool scrolled)
    {
        if (combo->isEditable()) {
            // The text of an editable combo box is drawn by its line edit, so what is seen is
            // narrowed to that field and the work is left to inspectLineEdit.
            if (QLineEdit *edit = combo->lineEdit(); edit && !edit->isHidden())
                inspectLineEdit(edit, seen & QRegion(inRoot(edit, edit->rect())));
            return;
        }
        const QString text = combo->currentText();
        if (text.isEmpty())
            return;
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = false;
        opt.currentText = text;
        // Asks the style for the text field, which leaves out the arrow, so a text running under
        // the arrow counts as too wide.
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const QFontMetricsF fm(combo->font());
        const qreal advance =
            fm.horizontalAdvance(text) +
            (combo->itemIcon(combo->currentIndex()).isNull() ? 0 : combo->iconSize().width() + 4);
        if (advance > field.width() + kSlack)
            fault(QStringLiteral("clipped"), combo,
                  QStringLiteral("%1 needs %2 px wide, has %3")
                      .arg(quoted(text))
                      .arg(std::ceil(advance))
                      .arg(field.width()));
        const QRect textBox =
            fm.boundingRect(QRectF(field), Qt::AlignLeft | Qt::AlignVCenter, text).toAlignedRect() &
            field;
        const QRect box = inRoot(combo, textBox);
        checkWhole(combo, box, clip, scrolled);
        add(itemFor(combo, seen, Kind::Text, text, box));
    }

    void inspectTabs(QTabBar *tabs, const QRegion &seen)
    {
        const QFontMetricsF fm(tabs->font());
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i))
                continue;
            const QRect r = tabs->tabRect(i);
            const QString text = stripMnemonic(tabs->tabText(i));
            // Tabs scrolled out of the bar draw nothing; their boxes would lie over the neighbours
            // of the bar.
            if (text.isEmpty() || !tabs->rect().intersects(r))
                continue;
            const qreal advance = fm.horizontalAdvance(text) +
                                  (tabs->tabIcon(i).isNull() ? 0 : tabs->iconSize().width() + 4);
            // One pixel is left at either side, then the slack is added: a tab 80 wide takes a
            // text of up to 79.
            if (advance > r.width() - 2 + kSlack)
                fault(QStringLiteral("clipped"), tabs,
                      QStringLiteral("tab %1 needs %2 px wide, has %3")
                          .arg(quoted(text))
                          .arg(std::ceil(advance))
                          .arg(r.width()));
            const QRect textBox =
                fm.boundingRect(QRectF(r), Qt::AlignCenter, text).toAlignedRect() & r;
            Item it = itemFor(tabs, seen, Kind::Text, text, inRoot(tabs, textBox));
            add(it);
        }
    }

    void inspectHeader(QHeaderView *header, const QRegion &seen)
    {
        QAbstractItemModel *model = header->model();
        if (!model)
            return;
        const QFontMetricsF fm(header->font());
        for (int v = 0; v < header->count(); ++v) {
            // The loop runs in the order the sections are shown, but the model and the section
            // functions want the logical index. The two differ once sections have been moved.
            const int logical = header->logicalIndex(v);
            if (header->isSectionHidden(logical))
                continue;
            // Counted from the viewport and already shifted by scrolling, which is why the box is
            // brought to the root from the viewport and not from the header.
            const int pos = header->sectionViewportPosition(logical);
            const int size = header->sectionSize(logical);
            const QRect r = header->orientation() == Qt::Horizontal
                                ? QRect(pos, 0, size, header->viewport()->height())
                                : QRect(0, pos, header->viewport()->width(), size);
            if (!header->viewport()->rect().intersects(r))
                continue;
            const QString text = model->headerData(logical, header->orientation()).toString();
            if (text.isEmpty())
                continue;
            const QRect textBox =
                fm.boundingRect(QRectF(r.adjusted(4, 0, -4, 0)), Qt::AlignCenter, text)
                    .toAlignedRect() &
                r;
            add(itemFor(header, seen, Kind::Text, text, inRoot(header->viewport(), textBox)));
        }
    }

    // Whether the cell is drawn by a delegate of the view's own (neither Qt's styled nor
    // its plain item delegate, whose layout the style gives).
    static bool paintsOwnCells(QAbstractItemView *view, const QModelIndex &index)
    {
        QAbstractItemDelegate *delegate = view->itemDelegateForIndex(index);
        // The casts accept subclasses too: a delegate derived from either Qt class is measured by
        // the standard layout, even if it overrides the painting.
        return delegate && !qobject_cast<QStyledItemDelegate *>(delegate) &&
               !qobject_cast<QItemDelegate *>(delegate);
    }

    void inspectItems(QAbstractItemView *view, const QRegion &seen)
    {
        QAbstractItemModel *model = view->model();
        if (!model)
            return;
        QWidget *port = view->viewport();
        const QRect area = port->rect();
        const bool tree = qobject_cast<QTreeView *>(view) != nullptr;
        const QModelIndex root = view->rootIndex();
        // The row at the top left corner saves reading the rows scrolled away above it. In a tree
        // that cell may be a child whose row counts within its own parent, so trees start at row
        // 0.
        QModelIndex first = view->indexAt(QPoint(1, 1));
        int row = first.isValid() && !tree ? first.row() : 0;
        int count = 0;
        // A long list is read from its first shown row until past the bottom; the cap only
        // keeps a view whose rows never show from costing a pass over every row.
        const int last = std::min(model->rowCount(root), row + 2000);
        for (; row < last && count < 400; ++row) {
            // Stays true if no cell of the row begins at or above the bottom edge, which ends the
            // loop further down.
            bool below = true;
            for (int col = 0; col < model->columnCount(root); ++col) {
                const QModelIndex index = model->index(row, col, root);
                const QRect r = view->visualRect(index);
                if (r.isEmpty())
                    continue;
                if (r.top() <= area.bottom())
                    below = false;
                // A cell with a widget set on it is skipped, since that widget is a child of the
                // viewport and the walk judges it by itself.
                if (!area.intersects(r) || view->indexWidget(index))
                    continue;
                ++count;
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                // A delegate of its own lays its cell out as it likes (a flag, an indent,
                // margins) and fits its text itself: the cell's shown part is judged whole,
                // as a painted control is.
                if (paintsOwnCells(view, index)) {
                    add(itemFor(view, seen, Kind::Painted, text, inRoot(port, r & area)));
                    continue;
                }
                // A model may give single cells a font of their own. It has to be used for
                // measuring here and for the size and contrast checks later, hence it.font below.
                QFont font = view->font();
                if (const QVariant f = index.data(Qt::FontRole); f.canConvert<QFont>())
                    font = f.value<QFont>();
                const QFontMetricsF fm(font);
                QRect textArea = r.adjusted(3, 0, -3, 0);
                if (!index.data(Qt::DecorationRole).isNull())
                    textArea.setLeft(textArea.left() + view->iconSize().width() + 4);
                // Only the first line of a cell with several is tested for width. The test is left
                // out for trees and for views that do not elide.
                const qreal advance = fm.horizontalAdvance(text.split(QLatin1Char('\n')).value(0));
                if (!tree && view->textElideMode() != Qt::ElideNone &&
                    advance > textArea.width() + kSlack)
                    fault(QStringLiteral("clipped"), view,
                          QStringLiteral("item %1 needs %2 px wide, has %3")
                              .arg(quoted(text))
                              .arg(std::ceil(advance))
                              .arg(textArea.width()));
                const QVariant align = index.data(Qt::TextAlignmentRole);
                const int flags =
                    align.isValid() ? align.toInt() : int(Qt::AlignLeft | Qt::AlignVCenter);
                const QRect textBox =
                    fm.boundingRect(QRectF(textArea), flags, text).toAlignedRect() & r;
                Item it = itemFor(view, seen, Kind::Text, text, inRoot(port, textBox));
                it.font = font;
                add(it);
            }
            if (below && row > (first.isValid() ? first.row() : 0))
                break;
        }
    }

    void inspectDocument(QTextEdit *edit, const QRegion &seen)
    {
        QTextDocument *doc = edit->document();
        QWidget *port = edit->viewport();
        // The layout works in document coordinates; taking off the scroll position gives the place
        // in the viewport.
        const QPoint scroll(edit->horizontalScrollBar()->value(),
                            edit->verticalScrollBar()->value());
        QAbstractTextDocumentLayout *layout = doc->documentLayout();
        int blocks = 0;
        for (QTextBlock block = doc->begin(); block.isValid() && blocks < 200;
             block = block.next()) {
            const QString text = block.text().trimmed();
            if (text.isEmpty() || !block.isVisible())
                continue;
            const QRect r = layout->blockBoundingRect(block).toAlignedRect().translated(-scroll);
            if (!port->rect().intersects(r))
                continue;
            // Counts the blocks in view only, so the limit of 200 does not keep the end of a long,
            // scrolled document from being read.
            ++blocks;
            // The block's lines, as wide as their text: the rest of the block is background.
            QRectF lines;
            if (QTextLayout *tl = block.layout())
                for (int i = 0; i < tl->lineCount(); ++i)
                    lines |= tl->lineAt(i).naturalTextRect();
            // Line rectangles count from their block, and `r` already has the scroll position
            // taken off, so its corner brings them into the viewport. A block without laid out
            // lines is taken whole.
            QRect textBox = lines.isEmpty() ? r : lines.translated(r.topLeft()).toAlignedRect();
            textBox &= port->rect();
            Item it = itemFor(edit, seen, Kind::Text, text, inRoot(port, textBox));
            it.font = block.charFormat().font();
            // The first piece of text stands for the whole block, so a block with mixed fonts is
            // judged by the font it begins with. The block's own format serves only where there is
            // no piece.
            if (block.begin() != block.end())
                it.font = block.begin().fragment().charFormat().font();
            add(it);
        }
    }

    // --- icons and painted controls -------------------------------------------------------

    void inspectIcon(toolkit::IconView *icon, const QRect &mine, const QRegion &seen)
    {
        if (!toolkit::materialIconAvailable(icon->codePoint()))
            fault(QStringLiteral("image"), icon,
                  QStringLiteral("icon 0x%1 is not in the icon table: drawn as an empty ring")
                      .arg(quint32(icon->codePoint()), 0, 16));
        add(itemFor(icon, seen, Kind::Icon, QString(), mine));
    }

    // A snack bar paints its message; no label carries it.
    void inspectSnackBar(toolkit::SnackBarHost *snack, const QRegion &seen)
    {
        // currentText is empty while the bar has nothing to say; no item is added then.
        const QString text = snack->currentText();
        if (text.trimmed().isEmpty())
            return;
        // Laid out as the bar paints it: 16 px in from either side, centred in its height.
        const QRect area = snack->rect().adjusted(16, 0, -16, 0);
        const QRect textBox =
            QFontMetricsF(snack->font())
                .boundingRect(QRectF(area), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                              text)
                .toAlignedRect() &
            snack->rect();
        add(itemFor(snack, seen, Kind::Text, text.simplified(), inRoot(snack, textBox)));
    }

    void inspectPainted(QWidget *w, const QRect &mine, const QRect &clip, const QRegion &seen,
                        bool scrolled)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        // Runs before the early returns below: a ring in place of an icon needs no accessible name
        // to be a fault.
        checkRing(w, iface, seen);
        if (!iface)
            return;
        bool any = false;
        // A control that paints several cells describes them as accessible children without an
        // object. Each becomes an item with its own name and box; only if there are none is the
        // control judged as a whole.
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface *cell = iface->child(i);
            if (!cell || cell->object() != nullptr)
                continue; // a child widget, judged on its own
            const QString name = cell->text(QAccessible::Name).simplified();
            const QRect global = cell->rect();
            if (name.isEmpty() || global.isEmpty())
                continue;
            any = true;
            // Accessible rectangles are in screen coordinates and may reach beyond the control, so
            // they are brought to the root and cut to it.
            const QRect box = QRect(m_root->mapFromGlobal(global.topLeft()), global.size()) & mine;
            add(itemFor(w, seen, Kind::Painted, name, box));
        }
        if (any)
            return;
        const QString name = iface->text(QAccessible::Name).simplified();
        if (name.isEmpty() &&
            (looksLikeImage(w) || className(w).endsWith(QLatin1String("Image")))) {
            const QRect drawn = largestRect(seen);
            if (drawn.width() >= 4 && drawn.height() >= 4 && distinctColours(m_image, drawn, 2) < 2)
                fault(QStringLiteral("image"), w,
                      QStringLiteral("picture drawn blank: one colour %1 over %2")
                          .arg(readText(m_image, drawn).background.name(), sizeText(drawn.size())));
            return;
        }
        // A widget without a name is reported only where something was due: a picture above, a
        // button here, and only if it shows a single colour. Separators and other decoration pass.
        if (name.isEmpty()) {
            if (qobject_cast<QAbstractButton *>(w) &&
                distinctColours(m_image, largestRect(seen), 2) < 2)
                fault(QStringLiteral("empty"), w,
                      QStringLiteral("button draws nothing (%1)").arg(sizeText(w->size())));
            return;
        }
        // The name stands for the drawn text, whose exact place is not known, so the whole control
        // has to be in view.
        checkWhole(w, mine, clip, scrolled);
        add(itemFor(w, seen, Kind::Painted, name, mine));
    }

    // A painted control's icons: a radio mark or a check box draws its ring on purpose.
    void checkRing(QWidget *w, QAccessibleInterface *iface, const QRegion &seen)
    {
        const auto ring = findEmptyRing(m_image, largestRect(seen));
        if (!ring)
            return;
        // The mark of a radio row is painted by a part of the row.
        for (QWidget *p = w; p; p = p->parentWidget()) {
            // The interface of the widget itself was already fetched by the caller; only the
            // ancestors are asked anew. A parent without one is passed over and the climb goes on
            // up to the root.
            QAccessibleInterface *a = p == w ? iface : QAccessible::queryAccessibleInterface(p);
            if (a) {
                const QAccessible::Role role = a->role();
                if (role == QAccessible::RadioButton || role == QAccessible::CheckBox ||
                    a->state().checkable)
                    return;
            }
            if (p == m_root)
                break;
        }
        {
            fault(
                QStringLiteral("image"), w,
                QStringLiteral(
                    "an empty ring %1 where an icon should be: a code point outside the icon table")
                    .arg(rectText(*ring)));
        }
    }

    void inspectOther(QWidget *w, const QRect &mine, const QRect &clip, const QRegion &seen,
                      bool scrolled)
    {
        // Takes "tile" as a part between underscores or as a capitalised ending: "photo_tile_2"
        // and "shareTile" match, "projectile" does not.
        static const QRegularExpression tile(QStringLiteral("(^|_)tile(_|$)|[a-z]Tile$"));
        // A container is not judged by its pixels, as they belong to its children, which the walk
        // visits next. Only a tile with no text and no picture anywhere inside is reported.
        if (hasShownChildren(w)) {
            if (tile.match(w->objectName()).hasMatch() && toolkit::accessibleTextOf(w).isEmpty() &&
                !hasPicture(w))
                fault(QStringLiteral("empty"), w,
                      QStringLiteral("tile shows no text (%1)").arg(sizeText(w->size())));
            return;
        }
        // Qt's own leaves that draw no text of ours.
        if (qobject_cast<QAbstractScrollArea *>(w) || qobject_cast<QScrollBar *>(w))
            return;
        inspectPainted(w, mine, clip, seen, scrolled);
    }

    // --- the checks of one item -----------------------------------------------------------

    // Whether `text` is a text of the screen language's table, as it is or with its values.
    bool fromTable(const QString &text) const
    {
        if (m_expect.languageTexts.contains(text))
            return true;
        // The lead is compared first because it is cheap; the pattern then has to fit the whole
        // text. The text must come simplified, as the table values are.
        for (const FilledText &f : m_tables.filled)
            if (text.startsWith(f.lead) && f.pattern.match(text).hasMatch())
                return true;
        return false;
    }

    void checkItem(const Item &item)
    {
        // Contrast and size apply to any item and sort out for themselves what they cannot judge.
        // The other three compare words, so they need a text.
        checkContrast(item);
        checkSize(item);
        if (!item.text.isEmpty()) {
            checkKey(item);
            checkLanguage(item);
            checkFilled(item);
        }
    }

    // A table text whose value came empty ("Copied:" of "Copied: {{text}}").
    void checkFilled(const Item &item)
    {
        const QString text = item.text.simplified();
        if (m_expect.languageTexts.contains(text))
            return; // a text of its own ("地区"), not "地区 {{index}}" left without its value
        for (const FilledText &f : m_tables.filled) {
            if (!text.startsWith(f.lead))
                continue;
            const auto m = f.pattern.match(text);
            if (!m.hasMatch())
                continue;
            // For "Copied:" the pattern of "Copied: {{text}}" matches with an empty group 1, and
            // the fault says that it shows no "text". Group i belongs to names[i - 1].
            for (int i = 1; i <= m.lastCapturedIndex(); ++i)
                if (m.captured(i).trimmed().isEmpty()) {
                    fault(QStringLiteral("empty"), item.widget,
                          QStringLiteral("%1 shows no %2").arg(quoted(text), f.names.value(i - 1)));
                    return;
                }
            // The first pattern that matches decides; no others are tried once its values are all
            // there.
            return;
        }
    }

    void checkContrast(const Item &item)
    {
        // The box is where the text should be, `seen` what can be looked at; the largest piece
        // they share is read. Below 3 pixels either way there is nothing to judge.
        const QRect area = largestRect(QRegion(item.box) & item.seen);
        if (area.width() < 3 || area.height() < 3)
            return;
        const TextReading r = readText(m_image, area);
        // Partly scrolled away or under a bar: mostly hidden, a sliver too low for a glyph's
        // core, or one that shows none of its glyphs says nothing of how the text reads (the
        // cut is the clip check's to report).
        if (area != item.box) {
            const qreal rows =
                item.kind == Kind::Icon ? item.box.height() : QFontMetricsF(item.font).ascent();
            // A partly hidden text is judged only if at least half its area and half its glyph
            // height are in view. Of a box of 100 by 20 with 9 rows showing, 2 x 900 is less than
            // 2000, so it is passed over.
            if (2 * qint64(area.width()) * area.height() <
                    qint64(item.box.width()) * item.box.height() ||
                2 * area.height() < rows || !holdsGlyphInk(area, r.background))
                return;
        }
        qreal need = item.kind == Kind::Text ? requiredContrast(item.font) : kGraphicContrast;
        // Being disabled can only lower the demand, never raise it: to 3.0 for text and painted
        // controls, to 1.3 for icons.
        if (!item.enabled)
            need = std::min(need,
                            item.kind == Kind::Icon ? kDisabledGraphicContrast : kGraphicContrast);
        // No ink at all: the text is drawn in its background's colour.
        const qreal ratio = r.ink.isValid() ? r.ratio() : 1.0;
        // Matches the two decimals printed in the fault: 4.496 passes a demand of 4.5, as it would
        // be shown as 4.50, while 4.494 is shown as 4.49 and fails.
        if (ratio + 0.005 >= need)
            return;
        if (item.kind == Kind::Text && antialiasedInk(item, r, need))
            return;
        const QString what = item.kind == Kind::Icon ? QStringLiteral("icon")
                             : item.placeholder      ? QStringLiteral("hint ") + quoted(item.text)
                                                     : quoted(item.text);
        fault(QStringLiteral("contrast"), item.widget,
              QStringLiteral("%1: %2:1 (%3 on %4), needs %5:1; %6 ink pixels in %7")
                  .arg(what)
                  .arg(ratio, 0, 'f', 2)
                  .arg(r.ink.isValid() ? r.ink.name() : r.background.name(), r.background.name())
                  .arg(need, 0, 'f', 1)
                  .arg(r.inkPixels)
                  .arg(rectText(area)));
    }

    // Whether `area` holds enough pixels that stand out from `background` as glyph ink
    // does: a faint second shade (a bar's edge, a fill's rounding) is none.
    bool holdsGlyphInk(const QRect &area, const QColor &background) const
    {
        // The exact comparison with the background comes first, as it is much cheaper than a
        // contrast ratio. Counting stops as soon as kMinInkPixels are found.
        int n = 0;
        const QRect a = area & m_image.rect();
        for (int y = a.top(); y <= a.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(m_image.constScanLine(y));
            for (int x = a.left(); x <= a.right(); ++x)
                if (line[x] != background.rgb() &&
                    toolkit::contrastRatio(QColor::fromRgb(line[x]), background) >= 1.2 &&
                    ++n >= kMinInkPixels)
                    return true;
        }
        return false;
    }

    // A text in a font smaller than can be read at the window's scale (an 8 px caption).
    void checkSize(const Item &item)
    {
        if (item.kind != Kind::Text || item.text.trimmed().isEmpty())
            return;
        // QFontInfo tells the size of the font really used. QFont::pixelSize would give -1 for a
        // font set in points. With the limit at 10, a 10 px text passes and a 9 px one is
        // reported.
        const int px = QFontInfo(item.font).pixelSize();
        if (px < kReadablePixels)
            fault(QStringLiteral("small"), item.widget,
                  QStringLiteral("%1 in a %2 px font, needs %3 px")
                      .arg(quoted(item.text))
                      .arg(px)
                      .arg(kReadablePixels));
    }

    // A thin glyph or two ("0") may have no pixel of their full colour: what is read is the
    // widget's own text colour blended toward the background. With so little ink, the text
    // is judged by that colour where the ink lies on its way to the background.
    static bool antialiasedInk(const Item &item, const TextReading &r, qreal need)
    {
        constexpr int kThinGlyphInk = 20;
        // The excuse holds only for fewer than 20 ink pixels and a ratio close to the demand: for
        // 4.5 it has to reach 3.825. Anything weaker stays a fault.
        if (!r.ink.isValid() || r.inkPixels >= kThinGlyphInk || r.ratio() < need * 0.85)
            return false;
        const QColor own = item.widget->palette().color(item.widget->foregroundRole());
        // The widget's own colour must meet the demand in full; otherwise thin ink is not what
        // makes the text faint.
        if (toolkit::contrastRatio(own, r.background) < need)
            return false;
        // Each channel of the ink has to lie between the two colours, give or take 6. Ink outside
        // that range was drawn in some other colour, so the palette says nothing about it.
        auto between = [](int ink, int a, int b) {
            return ink >= std::min(a, b) - 6 && ink <= std::max(a, b) + 6;
        };
        return between(r.ink.red(), own.red(), r.background.red()) &&
               between(r.ink.green(), own.green(), r.background.green()) &&
               between(r.ink.blue(), own.blue(), r.background.blue());
    }

    // Goes from the surest sign to the weakest: the whole text as a key, an unset value, a
    // placeholder left in, then single words. It returns at the first find, so a text gets at most
    // one fault here.
    void checkKey(const Item &item)
    {
        const QString text = item.text.simplified();
        if (m_expect.translationKeys.contains(text)) {
            fault(QStringLiteral("key"), item.widget,
                  QStringLiteral("shows the translation key %1").arg(quoted(text)));
            return;
        }
        static const QSet<QString> unset{QStringLiteral("null"), QStringLiteral("undefined"),
                                         QStringLiteral("NaN"), QStringLiteral("[object Object]")};
        // Only as the whole text: "null" within a sentence may be a word that belongs there.
        if (unset.contains(text)) {
            fault(QStringLiteral("key"), item.widget, QStringLiteral("shows %1").arg(quoted(text)));
            return;
        }
        // Finds "%1", "%s", "{{name}}" and "{name}", and date patterns such as "HH:mm" or
        // "YYYY-MM-DD". A date part has to be joined to another, so a lone "mm" for millimetres
        // passes.
        static const QRegularExpression placeholder(QStringLiteral(
            R"(%[0-9]|%[sd]\b|\{\{?\s*[A-Za-z_][A-Za-z0-9_.]*\s*\}\}?|\b(?:HH|hh|MM|mm|SS|ss|YYYY|yyyy|YY|DD|dd)(?:[:/.\-](?:HH|hh|MM|mm|SS|ss|YYYY|yyyy|YY|DD|dd))+\b)"));
        if (const auto m = placeholder.match(text); m.hasMatch()) {
            fault(QStringLiteral("key"), item.widget,
                  QStringLiteral("shows the placeholder %1 in %2")
                      .arg(quoted(m.captured()), quoted(text)));
            return;
        }
        static const QRegularExpression snake(
            QStringLiteral("^[a-z]{2,}[a-z0-9]*(?:_[a-z0-9]+)+$"));
        static const QRegularExpression screaming(
            QStringLiteral("^[A-Z]{2,}[A-Z0-9]*(?:_[A-Z0-9]+)+$"));
        static const QRegularExpression edge(
            QStringLiteral(R"(^[\s"'“”‘’(\[<:;,.!?…]+|[\s"'“”‘’)\]>:;,.!?…]+$)"));
        for (QString token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Quotes, brackets and punctuation at either end would hide a key from the lookup and
            // from the anchored patterns: "(save_button)," becomes "save_button".
            token.remove(edge);
            // Addresses and paths hold underscores of their own.
            if (token.contains(QLatin1Char('@')) || token.contains(QLatin1Char('/')) ||
                token.contains(QLatin1Char('.')) || token.contains(QLatin1Char('=')))
                continue;
            // The underscore is asked for because keys can be plain words: a key "share" inside a
            // sentence would otherwise make every use of that word a fault.
            if (token.contains(QLatin1Char('_')) && m_expect.translationKeys.contains(token)) {
                fault(QStringLiteral("key"), item.widget,
                      QStringLiteral("shows the translation key %1 in %2")
                          .arg(quoted(token), quoted(text)));
                return;
            }
            // The user's own name may have underscores ("Hello, vip_tester").
            if (m_expect.names.contains(token))
                continue;
            // The patterns want one case throughout and at least two letters before the first
            // underscore: "save_button" and "SAVE_BUTTON" match, "Save_as" and "a_b" do not.
            if (snake.match(token).hasMatch() || screaming.match(token).hasMatch()) {
                fault(QStringLiteral("key"), item.widget,
                      QStringLiteral("shows the key-shaped word %1 in %2")
                          .arg(quoted(token), quoted(text)));
                return;
            }
        }
    }

    void checkLanguage(const Item &item)
    {
        const QString text = item.text.simplified();
        if (m_expect.languageTexts.contains(text))
            return;
        // On an English screen any CJK character is a sign, unless the whole text is one of the
        // allowed names, such as a language offered in its own script.
        if (m_expect.language.startsWith(QLatin1String("en"))) {
            if (hasCjk(text) && !m_expect.names.contains(text))
                fault(QStringLiteral("language"), item.widget,
                      QStringLiteral("Chinese text on an English screen: %1").arg(quoted(text)));
            return;
        }
        // Without English texts to compare with, nothing can be called English.
        if (m_expect.englishTexts.isEmpty())
            return;
        const LanguageTables &tables = m_tables;
        const QList<QStringList> runs = latinRuns(text);
        for (const QStringList &words : runs) {
            const QString whole = words.join(QLatin1Char(' '));
            // One word is English only where it is the whole text ("Share"); inside a
            // Chinese sentence it is a name.
            if (words.size() == 1) {
                if (runs.size() == 1 && !hasCjk(text) && tables.phrases.contains(whole)) {
                    fault(QStringLiteral("language"), item.widget,
                          QStringLiteral("English %1 on a %2 screen")
                              .arg(quoted(text), m_expect.language));
                    return;
                }
                continue;
            }
            // Tries every start and, from each, the longest phrase first, down to two words. In
            // "tap check in now" nothing fits from "tap"; from "check" the phrase "check in now"
            // fails and "check in" is found.
            for (qsizetype from = 0; from < words.size(); ++from)
                for (qsizetype n = words.size() - from; n >= 2; --n) {
                    const QString phrase = words.mid(from, n).join(QLatin1Char(' '));
                    if (tables.phrases.contains(phrase)) {
                        fault(QStringLiteral("language"), item.widget,
                              QStringLiteral("English %1 on a %2 screen in %3")
                                  .arg(quoted(phrase), m_expect.language, quoted(text)));
                        return;
                    }
                }
            Q_UNUSED(whole);
        }
    }

    // Two texts (or a text and an icon) drawn over one another. Only where both are seen
    // and the shared box holds ink: line boxes of stacked labels may touch without harm.
    void checkOverlaps()
    {
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const Item &a = m_items[i];
            for (qsizetype j = i + 1; j < m_items.size(); ++j) {
                const Item &b = m_items[j];
                // The icon and text of one button belong to the same widget and are laid out
                // together, and two icons may be layers of one picture.
                if (a.widget == b.widget || (a.kind == Kind::Icon && b.kind == Kind::Icon))
                    continue;
                const QRect both = a.box & b.box;
                if (both.width() < 3 || both.height() < 3)
                    continue;
                // A child lies within its parent by nature, so an item of each sharing some space
                // is no overlap.
                if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget))
                    continue;
                // Both must be seen at the shared place. Where one is covered by a sheet or cut
                // away, the eye meets only the other.
                const QRect shown = largestRect(QRegion(both) & a.seen & b.seen);
                if (shown.width() < 3 || shown.height() < 3)
                    continue;
                const TextReading r = readText(m_image, shown);
                // Asks for at least 3 ink pixels with a contrast of 1.5, so that empty line space
                // or a faint shade in the shared box does not count as one text over another.
                if (r.inkPixels < 3 || !r.ink.isValid() || r.ratio() < 1.5)
                    continue;
                const QString an =
                    a.kind == Kind::Icon ? QStringLiteral("an icon") : quoted(a.text);
                const QString bn =
                    b.kind == Kind::Icon ? QStringLiteral("an icon") : quoted(b.text);
                // Reported on the later item, since the walk's order puts it on top.
                fault(QStringLiteral("overlap"), b.widget,
                      QStringLiteral("%1 (%2) drawn over %3 of %4 (%5): %6 shared")
                          .arg(bn, rectText(b.box), an, pathOf(a.widget), rectText(a.box),
                               sizeText(shown.size())));
            }
        }
    }

    QWidget *m_root;
    // The grab in the root's size and a 32-bit format, as checkScreen prepares it. It is never
    // written to.
    const QImage &m_image;
    const Expectations &m_expect;
    // Worked out once per screen: finding them in the cache hashes every table text.
    const LanguageTables &m_tables;
    // Filled during the walk in stacking order and only read by the checks after it.
    QList<Item> m_items;
    QList<Fault> m_faults;
    // Check, path and detail of each fault already listed, by which `fault` drops repeats.
    QSet<QString> m_reported;
};

// A file that cannot be opened or holds no JSON object gives an empty table and no error, so the
// sets built from it stay empty and the checks that need them find nothing.
QJsonObject readTable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// Reads English next to the wanted language, as its table supplies keys, app names and the texts
// that would betray a missing translation. Values are stored simplified because the checks
// simplify a shown text before they look it up.
Expectations expectationsFrom(const QString &folder, const QString &language)
{
    Expectations e;
    e.language = language;
    const QJsonObject en = readTable(folder + QStringLiteral("/en.json"));
    const QJsonObject own =
        readTable(folder + QLatin1Char('/') + language + QStringLiteral(".json"));
    for (auto it = en.begin(); it != en.end(); ++it) {
        e.translationKeys.insert(it.key());
        // The app's name may appear on a screen in any language, so it joins the allowed names.
        if (it.key().startsWith(QLatin1String("app_name")))
            e.names.insert(it.value().toString().simplified());
    }
    for (auto it = own.begin(); it != own.end(); ++it) {
        e.translationKeys.insert(it.key());
        e.languageTexts.insert(it.value().toString().simplified());
    }
    // Each language is offered in its own words ("简体中文" on an English screen).
    const QString l10n = folder;
    for (const QFileInfo &table :
         QDir(l10n).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString code = table.completeBaseName();
        // Each table is asked for the key that equals its own file name: "zh" in zh.json would
        // give that language's name for itself. Tables without such a key add nothing.
        if (const QString own = readTable(table.filePath()).value(code).toString(); !own.isEmpty())
            e.names.insert(own.simplified());
    }
    // A text that reads the same in both tables is meant that way and left out. For English itself
    // the set stays empty.
    if (language != QLatin1String("en"))
        for (auto it = en.begin(); it != en.end(); ++it)
            if (const QString v = it.value().toString().simplified(); !e.languageTexts.contains(v))
                e.englishTexts.insert(v);
    return e;
}

QString describe(const Fault &fault)
{
    return QStringLiteral("%1 %2: %3").arg(fault.check, fault.widget, fault.detail);
}

QList<Fault> checkScreen(QWidget *root, const QImage &grab, const Expectations &expect)
{
    // Without a root or a grab nothing is checked, and the missing pictures noted so far stay in
    // the list for the next call.
    if (!root || grab.isNull())
        return {};
    QImage image = grab;
    // Widget positions are used directly as pixel positions, so both sizes must agree. A root of
    // 400 by 800 grabbed at a ratio of 2 comes as 800 by 1600 and is brought back to 400 by 800.
    if (image.size() != root->size())
        image = image.scaled(root->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The walk reads scan lines as QRgb, four bytes a pixel. A picture in another format would be
    // misread or read past its end.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    QList<Fault> faults = Walk(root, image, expect).run();
    std::vector<std::string> missed;
    {
        // The swap takes the paths and leaves the list empty in one step, so the next screen
        // starts fresh. The slower work on them is done after the lock is released, so that file
        // calls in other threads do not wait.
        std::lock_guard lock(missedMutex());
        missed.swap(missedPictures());
    }
    // Several calls may ask for the same picture, so one missing file is often noted more than
    // once; it is reported once for each screen.
    QSet<QString> said;
    for (const std::string &path : missed) {
        const QString name = QString::fromStdString(path);
        if (said.contains(name))
            continue;
        said.insert(name);
        const QString why =
            QStringLiteral("picture %1 asked for relative to the working directory (%2): not there")
                .arg(quoted(name), QDir::currentPath());
        // A null picture the walk found is this same fault: said once, with its cause.
        auto null = std::find_if(faults.begin(), faults.end(), [](const Fault &f) {
            return f.check == QLatin1String("image") &&
                   f.detail.contains(QLatin1String("null pixmap")) &&
                   !f.detail.contains(QLatin1String("working directory"));
        });
        // Each null-pixmap fault takes one cause: once its detail names the working directory, the
        // next path goes to the next such fault. Paths left over become faults of their own below,
        // under the root's name.
        if (null != faults.end()) {
            null->detail += QStringLiteral("; ") + why;
            continue;
        }
        faults << Fault{QStringLiteral("image"),
                        root->objectName().isEmpty() ? className(root) : root->objectName(),
                        QStringLiteral("picture %1 asked for relative to the working directory "
                                       "(%2): not there, drawn without it")
                            .arg(quoted(name), QDir::currentPath())};
    }
    return faults;
}

// --- the contact sheet ---------------------------------------------------------------------

void ContactSheet::add(const QImage &grab, const QString &caption)
{
    // The order of adding gives the numbers on the sheet and in the file names. A null grab may be
    // added; save keeps its place and caption and draws no picture.
    m_items.append({grab, caption});
}

namespace {

// The file of grab `index` (from 0) in the folder beside the sheet: its number and caption.
QString grabFileName(int index, QString caption)
{
    // A caption is free text; a file name keeps to what every file system takes.
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    caption.replace(unsafe, QStringLiteral("_"));
    // Index 4 with the caption "Log in: error" becomes "005 Log in_ error.png". The padding keeps
    // files in order up to 999. The caption is put in last, so a "%1" inside it is not taken for a
    // place to fill.
    return QStringLiteral("%1 %2.png")
        .arg(index + 1, 3, 10, QLatin1Char('0'))
        .arg(caption.left(120));
}

// QSaveFile writes to a temporary file and puts it in place on commit. A return before that
// discards it, so an earlier file at the path survives a failed save.
bool saveImageAtomically(const QImage &image, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.save(&file, "PNG"))
        return false;
    return file.commit();
}

} // namespace

bool ContactSheet::save(const QString &path) const
{
    constexpr int kThumbWidth = 140;
    constexpr int kColumns = 8;
    constexpr int kGap = 8;
    constexpr int kCaptionLines = 3;
    QFont font;
    font.setPixelSize(10);
    const QFontMetrics fm(font);
    const int captionHeight = kCaptionLines * fm.lineSpacing() + 4;
    // The tallest thumbnail sets the height of every cell, which keeps the rows straight. A grab
    // of 390 by 844 is 844 x 140 / 390 = 302 high. Starting at 1 keeps the cell valid if there is
    // no picture at all.
    int thumbHeight = 1;
    for (const auto &[image, caption] : m_items)
        if (!image.isNull())
            thumbHeight =
                std::max(thumbHeight, image.height() * kThumbWidth / std::max(1, image.width()));
    // An empty sheet counts as one cell; with a count of 0 there would be 0 columns and the row
    // count would divide by zero.
    const int count = std::max<int>(1, int(m_items.size()));
    const int columns = std::min(kColumns, count);
    // Rounds up: 17 grabs in 8 columns need (17 + 7) / 8 = 3 rows.
    const int rows = (count + columns - 1) / columns;
    const int cellW = kThumbWidth + kGap;
    const int cellH = thumbHeight + captionHeight + kGap;
    QImage sheet(kGap + columns * cellW, kGap + rows * cellH, QImage::Format_RGB32);
    sheet.fill(QColor(0x60, 0x60, 0x60));
    {
        // The painter ends with this block, before the sheet is written to its file.
        QPainter p(&sheet);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setFont(font);
        for (int i = 0; i < int(m_items.size()); ++i) {
            const auto &[image, caption] = m_items[i];
            // Counts along the row first. The outer gap is added once, and each cell brings its
            // own gap at the right and below.
            const QPoint at(kGap + (i % columns) * cellW, kGap + (i / columns) * cellH);
            if (!image.isNull()) {
                const QImage thumb = image.scaledToWidth(kThumbWidth, Qt::SmoothTransformation);
                p.drawImage(at, thumb);
            }
            const QRect captionBox(at.x(), at.y() + thumbHeight + 2, kThumbWidth, captionHeight);
            p.fillRect(captionBox, Qt::white);
            p.setPen(Qt::black);
            p.drawText(captionBox.adjusted(2, 1, -2, -1),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
                       QStringLiteral("%1 ").arg(i + 1, 3, 10, QLatin1Char('0')) + caption);
        }
    }
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // On the thumbnails no text can be read: each grab is kept whole beside the sheet.
    QDir grabs(info.absolutePath() + QLatin1Char('/') + info.completeBaseName());
    if (!grabs.mkpath(QStringLiteral(".")))
        return false;
    // Removes every PNG in the folder before writing, so a run with fewer grabs or other captions
    // leaves no old ones behind. Nothing else should be kept there as PNG.
    for (const QString &old : grabs.entryList({QStringLiteral("*.png")}, QDir::Files))
        grabs.remove(old);
    // Null grabs are skipped but still take their index, so a file's number is the number on the
    // sheet. The first write that fails ends the save.
    for (int i = 0; i < int(m_items.size()); ++i)
        if (!m_items[i].first.isNull() &&
            !saveImageAtomically(m_items[i].first,
                                 grabs.filePath(grabFileName(i, m_items[i].second))))
            return false;
    // Written last, so a new sheet appears only once all its grabs are in place.
    return saveImageAtomically(sheet, path);
}

} // namespace corvalen::testing::screencheck
