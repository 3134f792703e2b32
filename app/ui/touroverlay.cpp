/*
 * Lays a guided tour over its parent: a dimmed sheet with a picture, a skip button and a row with
 * previous and next, placed by a JSON config per step. The free functions turn that loosely typed
 * config into colours, edges, fits and rectangles, with defaults for missing or unreadable values.
 * showStep() is the hub: it sets the step, relabels the buttons, calls arrange() and gets the
 * picture, at once from the cache or later through loadPicture(). Clicks and keys end in next(),
 * previous() or skip(), and m_done lets only one of finished() and skipped() go out, once.
 */
#include "app/ui/touroverlay.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include "app/content/state/imageloader.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kTourButtonWidth = 180;
constexpr int kTourButtonHeight = 50;
constexpr int kTourButtonText = 16;
constexpr char32_t kTourSkipIcon = 0xEF5A;
constexpr int kTourSkipIconSize = 17;

std::optional<qreal> tourEdgeNumber(const Json &value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

std::optional<qreal> tourEdge(const Json &box, const char *edge)
{
    const auto it = box.find(edge);
    if (it == box.end())
        return std::nullopt;
    return tourEdgeNumber(*it);
}

// Fill, label and outline colours are captured when the style is built. The skip button's style
// differs: its focus ring asks for the brand's accent each time the side is evaluated.
toolkit::ButtonStyle tourStepButtonStyle()
{
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    // The brand's own label colour where it reads on the accent (white on the green is 2.5:1).
    const QColor onAccent = textOnAccent(*brandTheme());
    toolkit::ButtonStyle s;
    s.fill = [accent](toolkit::ButtonStates) { return accent; };
    s.foreground = [onAccent](toolkit::ButtonStates) { return onAccent; };
    s.side = [accent](toolkit::ButtonStates st) {
        return toolkit::BorderSide{
            st.testFlag(toolkit::ButtonState::Focused) ? QColor(Qt::white) : accent, 2};
    };
    s.minimumSize = QSize(kTourButtonWidth, kTourButtonHeight);
    s.shape = toolkit::BoxShape::stadium();
    return s;
}

toolkit::ButtonStyle tourSkipButtonStyle()
{
    toolkit::ButtonStyle s;
    s.fill = [](toolkit::ButtonStates) { return QColor(Qt::white); };
    s.foreground = [](toolkit::ButtonStates) { return QColor(Qt::black); };
    s.side = [](toolkit::ButtonStates st) {
        return st.testFlag(toolkit::ButtonState::Focused)
                   ? toolkit::BorderSide{QColor::fromRgba(brandTheme()->accent()), 2}
                   : toolkit::BorderSide{};
    };
    s.padding = QMargins(8, 8, 8, 8);
    s.shape = toolkit::BoxShape::circle();
    return s;
}

// The box of one content inside `area`: given edges pin it, a missing horizontal pair
// spans the width, a missing vertical edge leaves the content its own height.
QRect tourPlace(const TourEdges &e, const QRect &area, int naturalHeight)
{
    const qreal left = area.left() + e.left.value_or(0);
    // Built from left plus width because QRect::right() is one less than the true edge.
    const qreal right = area.left() + area.width() - e.right.value_or(0);
    qreal top = 0;
    qreal bottom = 0;
    if (e.top && e.bottom) {
        top = area.top() + *e.top;
        bottom = area.top() + area.height() - *e.bottom;
    } else if (e.top) {
        top = area.top() + *e.top;
        bottom = top + naturalHeight;
    } else {
        // Reached when only the bottom is given, or neither edge. In an area 600 high, a bottom of
        // 20 with a natural height of 74 gives 506 to 580.
        bottom = area.top() + area.height() - e.bottom.value_or(0);
        top = bottom - naturalHeight;
    }
    // Edges that cross collapse to zero size instead of a negative one: in a width of 800, left
    // 500 and right 400 put the right side at 400, which is raised to 500.
    return QRectF(QPointF(left, top), QPointF(std::max(left, right), std::max(top, bottom)))
        .toRect();
}

} // namespace

// Reads the colour as a 32-bit ARGB number, from an integer or a text. A fraction, another type or
// an unreadable text gives the default. paintEvent() replaces the alpha with the overlay's
// opacity, so only red, green and blue show.
QRgb tourBackgroundColor(const nlohmann::ordered_json &config)
{
    const auto it = config.find("backgroundColor");
    if (it == config.end())
        return kTourDefaultColor;
    if (it->is_number_integer())
        return QRgb(quint32(it->get<qint64>()));
    if (!it->is_string())
        return kTourDefaultColor;
    QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    bool negative = false;
    // The sign is taken off first so that the "0x" test sees the start of the digits: "-0x10" is
    // read as 16 and then negated. A negative number wraps into 32 bits, so "-1" becomes
    // 0xFFFFFFFF.
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok || text.isEmpty())
        return kTourDefaultColor;
    return QRgb(quint32(negative ? -value : value));
}

qreal tourBackgroundOpacity(const nlohmann::ordered_json &config)
{
    const auto it = config.find("backgroundOpacity");
    if (it == config.end())
        return kTourDefaultOpacity;
    // Out-of-range numbers are pulled to the nearest end, 1.7 to 1 and -0.2 to 0, while an
    // unreadable value takes the default.
    return std::clamp(tourEdgeNumber(*it).value_or(kTourDefaultOpacity), 0.0, 1.0);
}

// A large screen overrides the config and shows the whole picture. Elsewhere the names match
// case-sensitively, and a missing or unknown one means Cover.
TourFit tourFit(const nlohmann::ordered_json &config, bool largeScreen)
{
    if (largeScreen)
        return TourFit::Contain;
    const auto it = config.find("fit");
    if (it == config.end() || !it->is_string())
        return TourFit::Cover;
    static const std::pair<const char *, TourFit> names[] = {
        {"fill", TourFit::Fill},           {"contain", TourFit::Contain},
        {"cover", TourFit::Cover},         {"fitWidth", TourFit::FitWidth},
        {"fitHeight", TourFit::FitHeight}, {"none", TourFit::None},
        {"scaleDown", TourFit::ScaleDown},
    };
    const std::string name = it->get<std::string>();
    for (const auto &[n, fit] : names)
        if (name == n)
            return fit;
    return TourFit::Cover;
}

// A non-empty object replaces the fallback as a whole, with no merging edge by edge. For a
// fallback of top 0 and right 0, {"left": 10} leaves left 10 and no right, and the top 0 comes
// back only through the vertical rule at the end.
TourEdges tourEdges(const nlohmann::ordered_json &config, const char *key,
                    const TourEdges &fallback, bool bottomFirst)
{
    const auto it = config.find(key);
    TourEdges e = fallback;
    if (it != config.end() && it->is_object() && !it->empty()) {
        e = TourEdges{tourEdge(*it, "top"), tourEdge(*it, "bottom"), tourEdge(*it, "left"),
                      tourEdge(*it, "right"), std::nullopt};
        if (const auto a = it->find("align"); a != it->end() && a->is_string())
            e.align = QString::fromStdString(a->get<std::string>());
    }
    // Guarantees at least one vertical edge, also when the given ones were unreadable; bottomFirst
    // chooses which side the content sticks to.
    if (!e.top && !e.bottom)
        (bottomFirst ? e.bottom : e.top) = 0;
    return e;
}

Qt::Alignment tourSkipAlignment(const TourEdges &box, const nlohmann::ordered_json &rawBox)
{
    // An explicit align beats the edges, and a text other than "right" or "center" means left.
    if (box.align) {
        if (*box.align == QLatin1String("right"))
            return Qt::AlignRight;
        if (*box.align == QLatin1String("center"))
            return Qt::AlignHCenter;
        return Qt::AlignLeft;
    }
    if (box.right && !box.left)
        return Qt::AlignRight;
    // Only edges written as numbers are compared; texts leave the control on the left.
    const bool numbers = rawBox.is_object() && rawBox.contains("left") &&
                         rawBox.contains("right") && rawBox["left"].is_number() &&
                         rawBox["right"].is_number();
    // The larger inset is on the far side: left 300 with right 20 lies nearer the right. The
    // contains() checks above must come first, because operator[] on a const object requires the
    // key to exist.
    if (numbers && rawBox["left"].get<double>() > rawBox["right"].get<double>())
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

// Scales the picture and centres it on the box. A 400x200 image in a 200x200 box has sx 0.5 and sy
// 1, so Contain gives 200x100 and Cover 400x200, which sticks out by 100 on both sides and relies
// on the caller to clip.
QRectF tourPictureRect(QSizeF image, const QRectF &box, TourFit fit)
{
    // Also keeps the divisions below from dividing by zero.
    if (image.isEmpty() || box.isEmpty())
        return {};
    const qreal sx = box.width() / image.width();
    const qreal sy = box.height() / image.height();
    QSizeF size;
    switch (fit) {
    case TourFit::Fill:
        return box;
    case TourFit::Contain:
        size = image * std::min(sx, sy);
        break;
    case TourFit::Cover:
        size = image * std::max(sx, sy);
        break;
    case TourFit::FitWidth:
        size = image * sx;
        break;
    case TourFit::FitHeight:
        size = image * sy;
        break;
    case TourFit::None:
        size = image;
        break;
    case TourFit::ScaleDown:
        // Like Contain, but the cap of 1.0 keeps a small picture at its own size.
        size = image * std::min(1.0, std::min(sx, sy));
        break;
    }
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// The three buttons and their row have to exist before showStep(0) at the end, which sets texts,
// visibility and geometry on them.
TourOverlay::TourOverlay(TourOverlayOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("tourOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    m_skip = new toolkit::StyledButton(QString(), this);
    toolkit::setAccessibleText(m_skip, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_skip")); });
    m_skip->setObjectName(QStringLiteral("tourSkip"));
    m_skip->setButtonStyle(tourSkipButtonStyle());
    m_skip->setIconCodePoint(kTourSkipIcon, kTourSkipIconSize);
    m_skip->setCursor(Qt::PointingHandCursor);
    m_skip->setFocusPolicy(Qt::StrongFocus);
    m_skip->setAccessibleName(translate(QStringLiteral("tours_skip")));
    connect(m_skip, &QAbstractButton::clicked, this, &TourOverlay::skip);
    // Skip takes the focus when the tour may have it (not from someone typing).
    setFocusProxy(m_skip);

    m_controls = new QWidget(this);
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 8, 0, 16);
    m_previous = new toolkit::StyledButton(translate(QStringLiteral("tours_prev")), m_controls);
    m_previous->setObjectName(QStringLiteral("tourPrevious"));
    m_next = new toolkit::StyledButton(QString(), m_controls);
    m_next->setObjectName(QStringLiteral("tourNext"));
    for (toolkit::StyledButton *b : {m_previous, m_next}) {
        b->setButtonStyle(tourStepButtonStyle());
        b->setLabelFont(kTourButtonText, QFont::Medium);
        b->setFixedSize(kTourButtonWidth, kTourButtonHeight);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setCursor(Qt::PointingHandCursor);
    }
    row->addStretch(1);
    row->addWidget(m_previous);
    // This is item 2 of the row, the gap between the buttons. showStep() addresses it by that
    // index, so adding or moving items before it means changing the index there.
    row->addStretch(1);
    row->addWidget(m_next);
    row->addStretch(1);
    connect(m_previous, &QAbstractButton::clicked, this, &TourOverlay::previous);
    connect(m_next, &QAbstractButton::clicked, this, &TourOverlay::next);

    // Key presses go to the focused button and not to the overlay, so the overlay has to filter
    // them there.
    for (QWidget *w : {static_cast<QWidget *>(m_skip), static_cast<QWidget *>(m_previous),
                       static_cast<QWidget *>(m_next)})
        w->installEventFilter(this);
    // stepChanged(0) goes out from inside the constructor, before a caller can connect to it.
    showStep(0);
}

QRgb TourOverlay::stepColor() const
{
    if (m_options.steps.empty())
        return m_options.color;
    return tourBackgroundColor(m_options.steps[size_t(m_step)].config);
}

void TourOverlay::next()
{
    if (m_done)
        return;
    if (m_step + 1 < stepCount()) {
        showStep(m_step + 1);
        return;
    }
    // Set before the signal, so a slot that calls next(), previous() or skip() again has no
    // effect.
    m_done = true;
    Q_EMIT finished();
}

void TourOverlay::previous()
{
    if (!m_done && m_step > 0)
        showStep(m_step - 1);
}

void TourOverlay::skip()
{
    if (m_done)
        return;
    m_done = true;
    Q_EMIT skipped();
}

void TourOverlay::showStep(int step)
{
    // The inner max keeps the upper bound at 0 with no steps, as clamp() needs its bounds in
    // order. An empty tour thus stays at step 0, which also counts as the last.
    m_step = std::clamp(step, 0, std::max(0, stepCount() - 1));
    const bool last = m_step + 1 >= stepCount();
    QString nextText = translate(QStringLiteral("tours_next"));
    // On the last step the label is the closing text if no page follows, else nextStepLabel if one
    // was given, else the ordinary next text.
    if (last && !m_options.hasNextPage)
        nextText = translate(QStringLiteral("tours_close"));
    else if (last && !m_options.nextStepLabel.isEmpty())
        nextText = m_options.nextStepLabel;
    m_next->setText(nextText);
    m_previous->setVisible(m_step > 0);
    // Evenly spaced: alone, the next button stands in the middle.
    if (auto *row = qobject_cast<QBoxLayout *>(m_controls->layout()))
        row->setStretch(2, m_step > 0 ? 1 : 0);
    // Cleared first so that the previous step's picture is not painted under the new step while
    // its own is loading.
    m_image = QImage();
    arrange();
    update();
    if (!m_options.steps.empty()) {
        const QUrl url = m_options.steps[size_t(m_step)].picture;
        // A cached picture is ready before stepChanged goes out and does not emit pictureShown,
        // which comes only from loadPicture().
        const QImage cached = NetworkImageLoader::shared().cached(url);
        if (!cached.isNull())
            m_image = cached;
        else if (isNetworkImageUrl(url))
            toolkit::spawn(loadPicture(m_step, url));
    }
    Q_EMIT stepChanged(m_step);
}

// Takes the url by value, since the coroutine goes on after showStep() and its local variables are
// gone.
QCoro::Task<void> TourOverlay::loadPicture(int step, QUrl url)
{
    QPointer<TourOverlay> self(this);
    QImage image = co_await NetworkImageLoader::shared().load(url);
    // During the wait the overlay may have been deleted or moved to another step. The QPointer is
    // tested before members are touched, and a picture for a step no longer shown is dropped.
    if (!self || self->m_step != step || image.isNull())
        co_return;
    self->m_image = std::move(image);
    self->update();
    Q_EMIT self->pictureShown();
}

// Recomputes the geometry from the current step's config, so it must run after each change of step
// or size.
void TourOverlay::arrange()
{
    const QRect area = rect();
    const Json config =
        m_options.steps.empty() ? Json::object() : m_options.steps[size_t(m_step)].config;
    m_pictureBox =
        tourPlace(tourEdges(config, "contentPosition", TourEdges{0, 0, 0, 0, std::nullopt}), area,
                  area.height());

    const TourEdges skipBox = tourEdges(config, "skipPosition",
                                        TourEdges{0, std::nullopt, std::nullopt, 0, std::nullopt});
    // tourSkipAlignment() needs the raw values because TourEdges no longer tells numbers from
    // texts. The condition mirrors the one in tourEdges(), so that when the fallback edges are
    // used the raw box is empty.
    const Json rawSkip = config.contains("skipPosition") && config["skipPosition"].is_object() &&
                                 !config["skipPosition"].empty()
                             ? config["skipPosition"]
                             : Json::object();
    // At least 33x33; the 16 added to the height below is the margin of 8 above and below the
    // button.
    const QSize skipSize = m_skip->sizeHint().expandedTo(QSize(33, 33));
    const QRect skipArea = tourPlace(skipBox, area, skipSize.height() + 16);
    const Qt::Alignment align = tourSkipAlignment(skipBox, rawSkip);
    int x = skipArea.left() + 8;
    // With the default box in an area 800 wide, skipArea.right() is 799, so a button 33 wide
    // starts at 799 - 8 - 33 = 758.
    if (align == Qt::AlignRight)
        x = skipArea.right() - 8 - skipSize.width();
    else if (align == Qt::AlignHCenter)
        x = skipArea.center().x() - skipSize.width() / 2;
    m_skip->setGeometry(QRect(QPoint(x, skipArea.top() + 8), skipSize));

    // Passing true makes a box without a vertical edge stick to the bottom, where the default also
    // puts the row.
    const TourEdges controlBox =
        tourEdges(config, "controllerPosition",
                  TourEdges{std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt}, true);
    m_controls->setGeometry(tourPlace(controlBox, area, m_controls->sizeHint().height()));
    // Keeps the skip button on top, and so clickable, where a config makes it overlap the row.
    m_skip->raise();
}

void TourOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor dim = QColor::fromRgba(stepColor());
    dim.setAlphaF(m_options.opacity);
    p.fillRect(rect(), dim);
    if (m_image.isNull())
        return;
    const TourFit fit =
        tourFit(m_options.steps.empty() ? Json::object() : m_options.steps[size_t(m_step)].config,
                m_options.largeScreen);
    // Cover, FitWidth, FitHeight and None can give a rectangle larger than the picture box; the
    // clip cuts off the excess.
    p.setClipRect(m_pictureBox);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(tourPictureRect(m_image.size(), m_pictureBox, fit), m_image);
}

void TourOverlay::resizeEvent(QResizeEvent *)
{
    arrange();
}

void TourOverlay::mousePressEvent(QMouseEvent *event)
{
    // The dimmed area takes taps and does nothing with them.
    event->accept();
}

// Refuses a hidden target, so Left on the next button at the first step leaves the focus where it
// is.
bool TourOverlay::moveFocus(QWidget *target)
{
    if (!target || !target->isVisible())
        return false;
    target->setFocus(Qt::TabFocusReason);
    return true;
}

bool TourOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Both keys count as skip, whichever of the three buttons has the focus, and go no further.
    if (key == Qt::Key_Escape || key == Qt::Key_Back) {
        skip();
        return true;
    }
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
    const bool arrow = vertical || key == Qt::Key_Left || key == Qt::Key_Right;
    if (watched == m_next) {
        if (key == Qt::Key_Left)
            moveFocus(m_previous);
        else if (vertical)
            moveFocus(m_skip);
    } else if (watched == m_previous) {
        if (key == Qt::Key_Right)
            moveFocus(m_next);
        else if (vertical)
            moveFocus(m_skip);
    } else if (watched == m_skip) {
        // Up and down both lead to the next button, which unlike the previous one is not hidden on
        // the first step.
        if (vertical)
            moveFocus(m_next);
    }
    // Qt's buttons would walk the focus chain on arrow keys of their own: the tour's
    // controls move focus only as above.
    if (arrow)
        return true;
    // Other keys, such as Space, still reach the button and press it as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace corvalen::app
