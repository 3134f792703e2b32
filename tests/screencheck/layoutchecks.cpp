#include "tests/screencheck/layoutchecks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/page.h"

namespace corvalen::testing::screencheck {

namespace {

// Pixels two edges may miss each other by: layouts round fractional shares.
constexpr int kEdgeSlack = 2;
// A gap this much wider on one side is off-centre (a half-pixel share is not).
constexpr int kCentreSlack = 4;
// A channel apart by more than this is another colour, not a rounding of the same.
constexpr int kLineDifference = 12;
// A blend of ink and background stays this close to the line between them.
constexpr double kBlendDistance = 40.0;
// A fringe of fewer pixels is anti-aliasing's noise.
constexpr int kFringePixels = 8;
// The scale the screen is drawn again at: the common fractional one.
constexpr qreal kSecondScale = 1.5;

QString nameOf(const QWidget *w, const QWidget *root)
{
    if (w == root)
        return root->objectName().isEmpty() ? QString::fromLatin1(root->metaObject()->className())
                                            : root->objectName();
    QStringList parts;
    for (const QWidget *p = w; p && p != root; p = p->parentWidget())
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_")))
            parts.prepend(p->objectName());
    const QString own =
        w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : QString();
    if (!own.isEmpty())
        parts.append(own);
    return parts.join(u'/');
}

QRect rectIn(const QWidget *root, const QWidget *w)
{
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

QString edges(const QRect &r)
{
    return QStringLiteral("%1..%2").arg(r.left()).arg(r.right());
}

// The page a field belongs to: fields of a dialog and of the page under it are two forms.
const QWidget *formOf(const QWidget *w, const QWidget *root)
{
    for (const QWidget *p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (qobject_cast<const toolkit::Page *>(p))
            return p;
    return root;
}

bool isField(const QLineEdit *edit, const QWidget *root)
{
    const QWidget *parent = edit->parentWidget();
    if (qobject_cast<const QComboBox *>(parent) || qobject_cast<const QAbstractSpinBox *>(parent))
        return false;
    return edit->isVisibleTo(root) && edit->width() >= 100;
}

// Something else shown in the same row as `w` in its parent.
bool hasNeighbourInRow(const QWidget *w, const QWidget *root)
{
    const QRect box = w->geometry();
    for (const QWidget *sibling :
         w->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (sibling == w || !sibling->isVisibleTo(root))
            continue;
        const QRect other = sibling->geometry();
        const bool sameRow = other.top() < box.bottom() && other.bottom() > box.top();
        if (sameRow && (other.right() < box.left() || other.left() > box.right()))
            return true;
    }
    return false;
}

void checkForms(QWidget *root, QList<Fault> &out)
{
    struct Field {
        QLineEdit *edit;
        QRect box;
    };
    std::map<std::pair<const QWidget *, int>, std::vector<Field>> columns;
    for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
        if (!isField(edit, root))
            continue;
        const QRect box = rectIn(root, edit);
        // Fields whose left edges meet within the slack are one column.
        const QWidget *form = formOf(edit, root);
        auto it = std::find_if(columns.begin(), columns.end(), [&](const auto &entry) {
            return entry.first.first == form &&
                   std::abs(entry.first.second - box.left()) <= kEdgeSlack;
        });
        if (it == columns.end())
            it = columns.emplace(std::make_pair(form, box.left()), std::vector<Field>{}).first;
        it->second.push_back({edit, box});
    }
    for (auto &[key, fields] : columns) {
        if (fields.size() < 2)
            continue;
        std::sort(fields.begin(), fields.end(),
                  [](const Field &a, const Field &b) { return a.box.top() < b.box.top(); });
        int right = fields.front().box.right();
        for (const Field &f : fields)
            right = std::max(right, f.box.right());
        const QRect column(QPoint(key.second, fields.front().box.top()),
                           QPoint(right, fields.back().box.bottom()));
        for (const Field &f : fields)
            if (right - f.box.right() > kEdgeSlack)
                out.append(
                    {QStringLiteral("form"), nameOf(f.edit, root),
                     QStringLiteral(
                         "a field %1 in a column of fields %2: %3 px narrower than the others")
                         .arg(edges(f.box), edges(column))
                         .arg(right - f.box.right())});
        // The form's submit: a wide button just under a field of the column spans it, unless
        // it shares its row with something else (a check box's label).
        const QWidget *form = key.first;
        for (QAbstractButton *button : form->findChildren<QAbstractButton *>()) {
            if (!button->isVisibleTo(root))
                continue;
            const QRect box = rectIn(root, button);
            const bool wide = box.width() >= column.width() * 7 / 10;
            const bool overColumn = box.left() <= column.right() && box.right() >= column.left();
            const bool underField =
                std::any_of(fields.cbegin(), fields.cend(), [&](const Field &f) {
                    return box.top() >= f.box.bottom() && box.top() - f.box.bottom() <= 120;
                });
            if (!wide || !overColumn || !underField || hasNeighbourInRow(button, root))
                continue;
            if (std::abs(box.left() - column.left()) > kEdgeSlack ||
                std::abs(box.right() - column.right()) > kEdgeSlack)
                out.append(
                    {QStringLiteral("form"), nameOf(button, root),
                     QStringLiteral(
                         "the button %1 under a column of fields %2: not as wide as the fields")
                         .arg(edges(box), edges(column))});
        }
    }
}

bool isBox(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           w->autoFillBackground();
}

void checkCentred(QWidget *root, QList<Fault> &out)
{
    for (QWidget *w : root->findChildren<QWidget *>()) {
        QWidget *parent = w->parentWidget();
        if (!parent || !w->isVisibleTo(root) || !isBox(w) || w->isWindow())
            continue;
        if (parent->width() < 200 || w->width() < parent->width() * 6 / 10 ||
            w->width() > parent->width() - 6)
            continue;
        if (qobject_cast<QScrollBar *>(w) || qobject_cast<QAbstractScrollArea *>(parent))
            continue;
        const QRect box = w->geometry();
        const int left = box.left();
        const int right = parent->width() - 1 - box.right();
        if (std::abs(left - right) <= kCentreSlack)
            continue;
        // Something drawn in the wider gap beside it: laid out in a row, not centred.
        const QRect gap = left > right ? QRect(0, box.top(), left, box.height())
                                       : QRect(box.right() + 1, box.top(), right, box.height());
        bool beside = false;
        for (QWidget *sibling : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            beside = beside || (sibling != w && sibling->isVisibleTo(root) &&
                                sibling->geometry().intersects(gap));
        if (beside)
            continue;
        out.append(
            {QStringLiteral("centred"), nameOf(w, root),
             QStringLiteral(
                 "%1 px from the left and %2 px from the right of %3 (%4 wide), nothing beside it")
                 .arg(left)
                 .arg(right)
                 .arg(nameOf(parent, root))
                 .arg(parent->width())});
    }
}

int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Lightness in eighths of a channel's step: enough to tell a line from its surroundings.
int lightness(QRgb c)
{
    return 2 * qRed(c) + 5 * qGreen(c) + qBlue(c);
}

// A line stands out by at least this much (ten steps of a channel).
constexpr int kLineStrength = 8 * 10;

// How much each pixel stands out from the pixels two away on either side across a line
// (the rows above and below for a horizontal line, the columns beside for a vertical one):
// signed, lighter above 0.
std::vector<int> lineStrength(const QImage &image, bool columns)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<int> l(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            l[size_t(y) * w + x] = lightness(line[x]);
    }
    std::vector<int> out(l.size(), 0);
    const size_t step = columns ? 1 : size_t(w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (columns ? x < 2 || x + 2 >= w : y < 2 || y + 2 >= h)
                continue;
            const size_t i = size_t(y) * w + x;
            out[i] = l[i] - (l[i - 2 * step] + l[i + 2 * step]) / 2;
        }
    return out;
}

// A line drawn in `first` that `second` lacks: along it `first` stands out from what lies
// either side, and within a pixel of it `second` does not stand out the same way by even
// a third as much (a line drawn thinner at the other scale still does). Long runs only: a
// glyph's are short.
struct Line {
    int at = 0; // the row (or column)
    int from = 0;
    int to = 0;
};

std::vector<Line> linesMissing(const std::vector<int> &first, const std::vector<int> &second, int w,
                               int h, bool columns)
{
    const int length = columns ? h : w;
    const int across = columns ? w : h;
    const int minRun = std::max(60, length / 4);
    const auto index = [&](int along, int line) {
        return columns ? size_t(along) * w + line : size_t(line) * w + along;
    };
    std::vector<Line> out;
    for (int line = 1; line + 1 < across; ++line) {
        int start = -1;
        for (int i = 0; i <= length; ++i) {
            bool missing = false;
            if (i < length) {
                const int mine = first[index(i, line)];
                missing = std::abs(mine) >= kLineStrength;
                for (int d = -1; d <= 1 && missing; ++d) {
                    const int theirs = second[index(i, line + d)];
                    missing = (mine > 0 ? theirs : -theirs) * 3 < std::abs(mine);
                }
            }
            if (missing && start < 0)
                start = i;
            if (!missing && start >= 0) {
                if (i - start >= minRun)
                    out.push_back({line, start, i - 1});
                start = -1;
            }
        }
    }
    return out;
}

QWidget *deepestAt(QWidget *root, QPoint p)
{
    QWidget *w = root->childAt(p);
    return w ? w : root;
}

void checkTints(QWidget *root, const QImage &grab, QList<Fault> &out)
{
    const qreal scale = grab.devicePixelRatio();
    for (toolkit::IconView *icon : root->findChildren<toolkit::IconView *>()) {
        if (!icon->isVisibleTo(root) || icon->width() < 14 || !wholeOnScreen(icon, root))
            continue;
        const QRect box = rectIn(root, icon);
        const QRect device(QPoint(int(box.left() * scale), int(box.top() * scale)),
                           box.size() * scale);
        if (auto fault = oneColourFault(grab, device, nameOf(icon, root)))
            out.append(*fault);
    }
}

} // namespace

bool wholeOnScreen(const QWidget *w, const QWidget *root)
{
    const QRect box = rectIn(root, w);
    QRect seen = box;
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        seen &= rectIn(root, p);
        if (p == root)
            break;
    }
    return seen == box;
}

int offInkPixels(const QImage &image, const QRect &area, QColor *worst)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    const QImage part = image.copy(r).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(part.constScanLine(y));
        for (int x = 0; x < part.width(); ++x)
            ++counts[line[x] | 0xFF000000];
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // The ink: the most common colour clearly apart from the background.
    QRgb ink = 0;
    int inkCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (channelDifference(it.key(), background) > 60 && it.value() > inkCount) {
            inkCount = it.value();
            ink = it.key();
        }
    if (!inkCount)
        return 0;
    const double bx = qRed(background), by = qGreen(background), bz = qBlue(background);
    const double dx = qRed(ink) - bx, dy = qGreen(ink) - by, dz = qBlue(ink) - bz;
    const double length = dx * dx + dy * dy + dz * dz;
    int off = 0;
    double farthest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double px = qRed(it.key()) - bx, py = qGreen(it.key()) - by,
                     pz = qBlue(it.key()) - bz;
        // Along the ray from the background through the ink: a glyph's core may lie past
        // the colour counted most.
        const double a = std::max(0.0, (px * dx + py * dy + pz * dz) / length);
        const double distance = std::hypot(px - a * dx, py - a * dy, pz - a * dz);
        if (distance <= kBlendDistance)
            continue;
        off += it.value();
        if (distance > farthest) {
            farthest = distance;
            if (worst)
                *worst = QColor::fromRgb(it.key());
        }
    }
    return off;
}

QList<Fault> checkScale(QWidget *root, const QImage &grab)
{
    QList<Fault> out;
    if (!root || grab.isNull() || !qFuzzyCompare(grab.devicePixelRatio(), 1.0) ||
        grab.size() != root->size())
        return out;
    // Both drawings are made here, one right after the other: the grab may be older than
    // the screen, which a slow run leaves time to change (a fade, a bar that filled).
    QImage once(root->size(), QImage::Format_ARGB32_Premultiplied);
    once.fill(Qt::transparent);
    root->render(&once);
    QImage again(root->size() * kSecondScale, QImage::Format_ARGB32_Premultiplied);
    again.setDevicePixelRatio(kSecondScale);
    again.fill(Qt::transparent);
    root->render(&again);
    again.setDevicePixelRatio(1);
    const QImage down = again.scaled(root->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    once = once.convertToFormat(QImage::Format_RGB32);
    const int w = once.width();
    const int h = once.height();
    for (bool columns : {false, true}) {
        const std::vector<int> atOne = lineStrength(once, columns);
        const std::vector<int> atOneAndHalf = lineStrength(down, columns);
        for (const auto &[first, second, drawnAt, lostAt] :
             {std::tuple{&atOne, &atOneAndHalf, "1x", "1.5x"},
              std::tuple{&atOneAndHalf, &atOne, "1.5x", "1x"}}) {
            int last = -10;
            for (const Line &line : linesMissing(*first, *second, w, h, columns)) {
                // A line two pixels thick is one line.
                const bool same = line.at - last <= 2;
                last = line.at;
                if (same)
                    continue;
                const QPoint middle = columns ? QPoint(line.at, (line.from + line.to) / 2)
                                              : QPoint((line.from + line.to) / 2, line.at);
                const QString where =
                    columns
                        ? QStringLiteral("x %1, y %2..%3").arg(line.at).arg(line.from).arg(line.to)
                        : QStringLiteral("y %1, x %2..%3").arg(line.at).arg(line.from).arg(line.to);
                out.append({QStringLiteral("scale"), nameOf(deepestAt(root, middle), root),
                            QStringLiteral("a line at %1 drawn at %2, not at %3")
                                .arg(where, QLatin1String(drawnAt), QLatin1String(lostAt))});
            }
        }
    }
    return out;
}

std::optional<Fault> oneColourFault(const QImage &image, const QRect &area, const QString &name)
{
    QColor worst;
    const int off = offInkPixels(image, area, &worst);
    if (off < kFringePixels)
        return std::nullopt;
    return Fault{QStringLiteral("tint"), name,
                 QStringLiteral(
                     "a picture in one colour shows %1 pixels of another (such as %2) at its edges")
                     .arg(off)
                     .arg(worst.name())};
}

QList<Fault> checkLayout(QWidget *root, const QImage &grab)
{
    QList<Fault> out;
    if (!root || grab.isNull())
        return out;
    checkForms(root, out);
    checkCentred(root, out);
    checkTints(root, grab, out);
    return out;
}

} // namespace corvalen::testing::screencheck
