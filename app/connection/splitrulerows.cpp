/*
 * Shows split rules as rows of fixed height, either as a standalone widget or as lines of one list
 * view, and paints both through paintSplitRuleRow so that they look alike. In the list, the
 * delegate asks the model for a row's cut texts and decoded logo, which the model works out at the
 * first paint and keeps until the row's content, size or font changes. Mouse and keys change no
 * rule here: they end in a signal, and the list's signals carry the row's position. A change to
 * the model comes back through its signals, which resize the list and move the spinners.
 */
#include "app/connection/splitrulerows.h"

#include <algorithm>

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/foundation/applog.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/keyboardnavigation.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::app {

namespace {

// Side of the square a logo is scaled into; the text column starts after it, at 4 + 32 + 12 = 48.
constexpr int kLogoSize = 32;

// Used both for cutting the title and for drawing it: with two different fonts the cut text would
// no longer fit its column.
QFont titleFontOf(const QFont &font)
{
    QFont title = font;
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    return title;
}

QFont subtitleFontOf(const QFont &font)
{
    QFont subtitle = font;
    subtitle.setPixelSize(12);
    return subtitle;
}

// A globe outline where a site has no logo.
void paintPlaceholder(QPainter &p, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(splitRuleLightText(), 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A 32 pixel box leaves a circle of 26, and the inner ellipse, the meridian, is half as wide,
    // 13, around the same centre.
    const QRectF r = box.adjusted(3, 3, -3, -3);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(r.center().x() - r.width() / 4, r.top(), r.width() / 2, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    p.restore();
}

// Draws the rows of a SplitRuleList as SplitRuleRow draws itself.
class SplitRuleDelegate final : public QAbstractItemDelegate {
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The delegate needs the model's own item and caches, which the item roles do not offer,
        // so an index of another model draws nothing.
        const auto *model = qobject_cast<const SplitRuleListModel *>(index.model());
        const QWidget *view = option.widget;
        if (!model || !view)
            return;
        const SplitRuleItem &item = model->item(index.row());
        const SplitRuleElided &texts = model->elided(index.row(), option.rect.size(), view->font());
        // The last two flags choose the remove sign and say that the texts are already cut, so the
        // painter does not measure them again.
        SplitRuleRowLook look{texts.title, texts.subtitle, {}, item.loading, false, true};
        // A loading row gets no logo, which also spares decoding it: the spinner widget lies over
        // that place.
        if (!item.loading)
            look.logo = model->logo(index.row());
        painter->save();
        // Intersecting keeps the clip the view has already set for this repaint instead of
        // replacing it.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        // paintSplitRuleRow draws from (0, 0), so the origin moves to the row's corner.
        painter->translate(option.rect.topLeft());
        // A widget's own painter's hints: the view's smooth scaling would blur the logos.
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        paintSplitRuleRow(*painter, option.rect.size(), look, view->palette(), view->font());
        // The keyboard's rule: Return describes it, Delete removes it.
        if ((option.state & QStyle::State_HasFocus) && view->hasFocus()) {
            painter->setRenderHint(QPainter::Antialiasing);
            paintRowFocusRing(
                *painter, QRectF(QPointF(0, 0), QSizeF(option.rect.size())).adjusted(1, 1, -1, -1),
                8);
        }
        painter->restore();
    }

    // The height must stay kSplitRuleRowHeight: the list computes row positions, hits and its own
    // height from that constant, not from the view's layout.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {0, kSplitRuleRowHeight};
    }
};

} // namespace

QColor splitRuleLightText()
{
    return readableOn(QColor(0x75, 0x75, 0x75), QColor::fromRgba(brandTheme()->panel()));
}

QColor splitRuleRemoveColor()
{
    return {0xD3, 0x2F, 0x2F};
}

// The bitmap has twice the size in each direction and a pixel ratio of 2, so the drawing below
// still counts in units of `size`. For size 24 that is 48 by 48 pixels, with a bar 12 long and
// 2.88 thick; the thickness never falls below 2.
QPixmap splitRuleSignPixmap(bool plus, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(plus ? QColor(0x2E, 0x7D, 0x32) : splitRuleRemoveColor());
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    p.setBrush(Qt::white);
    const qreal bar = size * 0.5;
    const qreal thick = std::max<qreal>(2, size * 0.12);
    p.drawRect(QRectF((size - bar) / 2, (size - thick) / 2, bar, thick));
    if (plus)
        p.drawRect(QRectF((size - thick) / 2, (size - bar) / 2, thick, bar));
    return pixmap;
}

// Accepts plain base64 or a data URI. Base64 has no comma, so the text after the last one is the
// payload: "data:image/png;base64,iVBO" gives "iVBO". Empty or undecodable input gives a null
// pixmap, which the painter replaces with the globe.
QPixmap siteLogoPixmap(const QString &logo)
{
    if (logo.isEmpty())
        return {};
    const qsizetype comma = logo.lastIndexOf(QLatin1Char(','));
    const QByteArray base64 = (comma < 0 ? logo : logo.mid(comma + 1)).toLatin1();
    // Aborting makes a stray character a failure; the default decoding would skip it and hand on
    // damaged bytes.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    QPixmap pixmap;
    if (!decoded || !pixmap.loadFromData(*decoded)) {
        debugLog(QStringLiteral("split routing: a site logo does not decode as an image"));
        return {};
    }
    // The longer side becomes 32, so a 64 by 32 image ends as 32 by 16 and the painter centres it
    // in the box.
    return pixmap.scaled(kLogoSize, kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QRect splitRuleButtonRect(QSize size)
{
    return {size.width() - kSplitRuleButtonSize - 6, (size.height() - kSplitRuleButtonSize) / 2,
            kSplitRuleButtonSize, kSplitRuleButtonSize};
}

// Depends on the height alone, so a caller that only places a spinner may pass any width.
QRect splitRuleLogoRect(QSize size)
{
    return {4, (size.height() - kLogoSize) / 2, kLogoSize, kLogoSize};
}

SplitRuleElided splitRuleElided(QSize size, const QString &title, const QString &subtitle,
                                const QFont &font)
{
    const int textLeft = 4 + kLogoSize + 12;
    // Must give the same column as paintSplitRuleRow: from 48 to 8 pixels before the button.
    const int textWidth = splitRuleButtonRect(size).left() - 8 - textLeft;
    SplitRuleElided out;
    out.title = QFontMetrics(titleFontOf(font)).elidedText(title, Qt::ElideRight, textWidth);
    if (!subtitle.isEmpty())
        out.subtitle =
            QFontMetrics(subtitleFontOf(font)).elidedText(subtitle, Qt::ElideRight, textWidth);
    return out;
}

// Leaves its font, pen and render hints set on the painter, so a caller that goes on drawing has
// to save and restore around it.
void paintSplitRuleRow(QPainter &p, QSize size, const SplitRuleRowLook &row,
                       const QPalette &palette, const QFont &font)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF logoBox(4, (size.height() - kLogoSize) / 2.0, kLogoSize, kLogoSize);
    if (!row.loading) {
        if (!row.logo.isNull()) {
            const QSizeF s = row.logo.deviceIndependentSize();
            p.drawPixmap(QPointF(logoBox.center().x() - s.width() / 2,
                                 logoBox.center().y() - s.height() / 2),
                         row.logo);
        } else {
            paintPlaceholder(p, logoBox);
        }
    }
    const QRect button = splitRuleButtonRect(size);
    // The right edge of a QRectF is x + width, here 36, which makes 48 as in splitRuleElided; a
    // QRect would answer 35.
    const int textLeft = int(logoBox.right()) + 12;
    const int textWidth = button.left() - 8 - textLeft;
    const int height = size.height();
    const SplitRuleElided texts = row.elided ? SplitRuleElided{row.title, row.subtitle}
                                             : splitRuleElided(size, row.title, row.subtitle, font);
    p.setFont(titleFontOf(font));
    p.setPen(palette.color(QPalette::WindowText));
    // Without a subtitle the title is centred over the full height. With one, the two boxes meet
    // at height / 2 + 2 and the texts lean towards that edge: at a height of 60 the title has 6 to
    // 32 and the subtitle 32 to 56.
    if (row.subtitle.isEmpty()) {
        p.drawText(QRect(textLeft, 0, textWidth, height), Qt::AlignVCenter | Qt::AlignLeft,
                   texts.title);
    } else {
        p.drawText(QRect(textLeft, 6, textWidth, height / 2 - 4), Qt::AlignBottom | Qt::AlignLeft,
                   texts.title);
        p.setFont(subtitleFontOf(font));
        p.setPen(splitRuleLightText());
        p.drawText(QRect(textLeft, height / 2 + 2, textWidth, height / 2 - 6),
                   Qt::AlignTop | Qt::AlignLeft, texts.subtitle);
    }
    // Every row draws the same two signs: made once.
    static QHash<bool, QPixmap> signs;
    // The flag is enough as the key because the size and the colours of a sign are constant.
    auto sign = signs.find(row.add);
    if (sign == signs.end())
        sign = signs.insert(row.add, splitRuleSignPixmap(row.add, kSplitRuleButtonSize));
    p.drawPixmap(button.topLeft(), *sign);
}

// ---- SplitRuleRow ----

SplitRuleRow::SplitRuleRow(Action action, QWidget *parent)
    : QWidget(parent)
    , m_action(action)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The text is put together when asked for, so setContent has nothing to renew here.
    toolkit::setAccessibleText(this, QAccessible::ListItem, [this]() -> QString {
        return m_title + QLatin1Char(' ') + m_subtitle;
    });
    // Two parts for the keyboard, as for the mouse: the row describes, its button acts.
    toolkit::AccessibleCells cells;
    cells.count = [] { return 2; };
    cells.name = [this](int cell) -> QString {
        if (cell == 0)
            return m_title + QLatin1Char(' ') + m_subtitle;
        const QString verb =
            translate(m_action == Action::Add ? QStringLiteral("bookmark_popup_add")
                                              : QStringLiteral("delete"));
        return verb + QLatin1Char(' ') + m_title;
    };
    // The button's cell is 4 pixels larger on each side and the row's cell stops 2 pixels before
    // it, so the two never overlap. With the button at 170, its cell starts at 166 and the row's
    // is 164 wide.
    cells.rect = [this](int cell) {
        const QRect button = buttonRect().adjusted(-4, -4, 4, 4);
        return cell == 0 ? QRect(0, 0, button.left() - 2, height()) : button;
    };
    cells.selected = [](int) { return false; };
    toolkit::setAccessibleCells(this, QAccessible::Button, std::move(cells));
}

void SplitRuleRow::setContent(const QString &title, const QString &subtitle, const QString &logo)
{
    if (m_title == title && m_subtitle == subtitle && m_logo == logo)
        return;
    // A change of text alone keeps the decoded pixmap. A logo that gave no image is decoded again,
    // but only when some part of the content differs, as equal content has returned above.
    if (m_logo != logo || (m_pixmap.isNull() && !logo.isEmpty()))
        m_pixmap = siteLogoPixmap(logo);
    m_title = title;
    m_subtitle = subtitle;
    m_logo = logo;
    setToolTip(title);
    update();
}

void SplitRuleRow::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    // The spinner is made at the first loading and then hidden and shown again; as a child of the
    // row it is deleted with it.
    if (loading && !m_spinner) {
        m_spinner = new toolkit::CircularProgress(2, splitRuleLightText(), this);
        m_spinner->setGeometry(splitRuleLogoRect(QSize(0, kSplitRuleRowHeight)));
    }
    if (m_spinner)
        m_spinner->setVisible(loading);
    // The logo's place is left empty while loading, so both directions need a repaint.
    update();
}

QRect SplitRuleRow::buttonRect() const
{
    return splitRuleButtonRect(size());
}

QSize SplitRuleRow::sizeHint() const
{
    return {200, kSplitRuleRowHeight};
}

void SplitRuleRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintSplitRuleRow(p, size(),
                      {m_title, m_subtitle, m_pixmap, m_loading, m_action == Action::Add},
                      palette(), font());
}

void SplitRuleRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed even if the pointer has left it, so
    // letting go outside cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (buttonRect().adjusted(-6, -6, 6, 6).contains(event->position().toPoint()))
        Q_EMIT buttonClicked();
    else
        Q_EMIT clicked();
}

// ---- SplitRuleListModel ----

int SplitRuleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SplitRuleListModel::data(const QModelIndex &index, int role) const
{
    // Guards item() against an index that is older than the last removal.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SplitRuleItem &row = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString(row.title + QLatin1Char(' ') + row.subtitle);
    case Qt::ToolTipRole:
        return row.title;
    default:
        return {};
    }
}

Qt::ItemFlags SplitRuleListModel::flags(const QModelIndex &index) const
{
    // Rows are not selectable; the keyboard works with the current index instead.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void SplitRuleListModel::setItems(std::vector<SplitRuleItem> items)
{
    beginResetModel();
    m_items.clear();
    m_items.reserve(items.size());
    // The caches start empty, so a long list costs no decoding or measuring until its rows are
    // painted.
    for (SplitRuleItem &item : items)
        m_items.push_back(Row{std::move(item), {}, {}, {}, {}});
    endResetModel();
}

void SplitRuleListModel::insertItem(int position, SplitRuleItem item)
{
    // Clamped before the announcement, since the announced row must be the one really inserted:
    // position 9 in a list of 3 becomes 3, a negative one 0.
    position = std::clamp(position, 0, rowCount());
    beginInsertRows({}, position, position);
    m_items.insert(m_items.begin() + position, Row{std::move(item), {}, {}, {}, {}});
    endInsertRows();
}

void SplitRuleListModel::removeItem(int position)
{
    if (position < 0 || position >= rowCount())
        return;
    // The view must hear of the removal before the data goes. Rows after it move up by one, so
    // positions noted earlier no longer match.
    beginRemoveRows({}, position, position);
    m_items.erase(m_items.begin() + position);
    endRemoveRows();
}

void SplitRuleListModel::setItem(int position, SplitRuleItem item)
{
    if (position < 0 || position >= rowCount())
        return;
    Row &row = m_items[std::size_t(position)];
    if (row.item.title == item.title && row.item.subtitle == item.subtitle &&
        row.item.logo == item.logo && row.item.loading == item.loading && row.item.key == item.key)
        return;
    // A logo that did not decode is tried again when it comes back (as a row widget did).
    if (row.item.logo != item.logo || (row.pixmap && row.pixmap->isNull()))
        row.pixmap.reset();
    // elided() compares size and font but not the text, so without this reset the old title would
    // stay on screen.
    row.elided.reset();
    row.item = std::move(item);
    Q_EMIT dataChanged(index(position), index(position));
}

// Touches just the flag, so the row keeps its cut texts and logo. The range test comes first
// because item() is read in the same condition.
void SplitRuleListModel::setLoading(int position, bool loading)
{
    if (position < 0 || position >= rowCount() || item(position).loading == loading)
        return;
    m_items[std::size_t(position)].item.loading = loading;
    Q_EMIT dataChanged(index(position), index(position));
}

// `position` must be valid, it is not checked. The reference points into the row's cache, so use
// it before the model changes or the row is measured at another size.
const SplitRuleElided &SplitRuleListModel::elided(int position, QSize size, const QFont &font) const
{
    const Row &row = m_items[std::size_t(position)];
    if (!row.elided || row.elidedSize != size || row.elidedFont != font) {
        row.elided = splitRuleElided(size, row.item.title, row.item.subtitle, font);
        row.elidedSize = size;
        row.elidedFont = font;
    }
    return *row.elided;
}

const QPixmap &SplitRuleListModel::logo(int position) const
{
    const Row &row = m_items[std::size_t(position)];
    // An unset pixmap means not tried yet, a null one means tried without an image. Keeping the
    // null one avoids decoding and logging a bad logo at each paint.
    if (!row.pixmap)
        row.pixmap = siteLogoPixmap(row.item.logo);
    return *row.pixmap;
}

// ---- SplitRuleList ----

SplitRuleList::SplitRuleList(QWidget *parent)
    : QListView(parent)
    , m_model(new SplitRuleListModel(this))
{
    setObjectName(QStringLiteral("split_rule_list"));
    setModel(m_model);
    setItemDelegate(new SplitRuleDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list is meant to be as tall as its rows together, so it takes exactly the height of
    // sizeHint() and needs no scroll bars.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setAutoScroll(false);
    // A Tab stop while it holds rules (rowsChanged); the arrow keys move along them, and the
    // current one carries the ring (the delegate).
    setFocusPolicy(Qt::NoFocus);
    toolkit::setDrawsOwnFocus(this);
    // The page shows through, as it did behind the row widgets.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &SplitRuleList::rowsChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, &SplitRuleList::rowsChanged);
    // A changed loading flag reaches the spinners this way, as setItem and setLoading both emit
    // dataChanged.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &SplitRuleList::placeSpinners);
}

bool SplitRuleList::loading(int position) const
{
    return position >= 0 && position < count() && m_model->item(position).loading;
}

// May decode the logo, if the row has not been painted yet.
bool SplitRuleList::hasLogoImage(int position) const
{
    return position >= 0 && position < count() && !m_model->logo(position).isNull();
}

QRect SplitRuleList::rowRect(int position) const
{
    // Counts from the top of the contents, which matches the viewport because the list does not
    // scroll within itself.
    return {0, position * kSplitRuleRowHeight, viewport()->width(), kSplitRuleRowHeight};
}

QRect SplitRuleList::buttonRect(int position) const
{
    const QRect row = rowRect(position);
    return splitRuleButtonRect(row.size()).translated(row.topLeft());
}

QSize SplitRuleList::sizeHint() const
{
    return {200, count() * kSplitRuleRowHeight};
}

void SplitRuleList::rowsChanged()
{
    setFocusPolicy(count() > 0 ? Qt::StrongFocus : Qt::NoFocus);
    // Makes the layout ask sizeHint() again; without it the list would keep the height of the old
    // row count.
    updateGeometry();
    placeSpinners();
}

void SplitRuleList::placeSpinners()
{
    // Spinners are handed out from the top and belong to no fixed row. With rows 1 and 4 loading,
    // the first spinner sits on 1 and the second on 4; once row 1 is done, the first moves to 4
    // and the second is hidden.
    std::size_t used = 0;
    for (int row = 0; row < count(); ++row) {
        if (!m_model->item(row).loading)
            continue;
        if (used == m_spinners.size() || !m_spinners[used])
            m_spinners.resize(used + 1);
        if (!m_spinners[used])
            m_spinners[used] = new toolkit::CircularProgress(2, splitRuleLightText(), viewport());
        const QRect place = rowRect(row);
        m_spinners[used]->setGeometry(splitRuleLogoRect(place.size()).translated(place.topLeft()));
        m_spinners[used]->show();
        ++used;
    }
    // Left-over spinners are hidden, not deleted, and serve the next loading rows.
    for (std::size_t i = used; i < m_spinners.size(); ++i)
        if (m_spinners[i])
            m_spinners[i]->hide();
}

void SplitRuleList::mousePressEvent(QMouseEvent *event)
{
    // A row acts on the release, as a row widget did; nothing is selected or made current.
    event->accept();
}

// The second press of a double click arrives here and is kept from QListView as well; its release
// still counts as a click of its own.
void SplitRuleList::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void SplitRuleList::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !viewport()->rect().contains(at))
        return;
    // With rows 50 high, y = 120 gives row 2. The row is settled before the button is tested, so
    // the button's enlarged area cannot catch a click on a neighbouring row.
    const int row = at.y() / kSplitRuleRowHeight;
    if (row < 0 || row >= count())
        return;
    if (buttonRect(row).adjusted(-6, -6, 6, 6).contains(at))
        Q_EMIT removeClicked(row);
    else
        Q_EMIT describeClicked(row);
}

void SplitRuleList::focusInEvent(QFocusEvent *event)
{
    // The keys act on the current row, so the first one becomes current when focus arrives and
    // none is set.
    if (!currentIndex().isValid() && count() > 0)
        setCurrentIndex(m_model->index(0, 0));
    QListView::focusInEvent(event);
}

void SplitRuleList::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    // Enter on the number pad carries KeypadModifier, so that one is let through; with Ctrl, Shift
    // or Alt the key goes to QListView.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    // Ignoring auto-repeat means that holding Delete down removes one rule, not one after another.
    if (row >= 0 && plain && !event->isAutoRepeat()) {
        switch (event->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            event->accept();
            Q_EMIT removeClicked(row);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            event->accept();
            Q_EMIT describeClicked(row);
            return;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

} // namespace corvalen::app
