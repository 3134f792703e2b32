/*
 * Builds the frame around a page's body: bar, hairline and background. The constructor resolves
 * the background first, then stacks bar, line and body and hooks up the scroll bar that fades the
 * line. After that the frame is driven by signals: HostStatus::changed updates the two host
 * buttons, Navigator::stackChanged the back button, and both end in a resize event sent to the
 * bar, whose place() sets the geometry of its parts by hand. With a bar supplied in the options,
 * the title, host and back members stay null and their updates do nothing.
 */
#include "app/ui/pagescaffold.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/service/hoststatus.h"
#include "app/ui/apptheme.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/keyboardnavigation.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr int kAppBarHeight = 50;
constexpr char32_t kHostNotReadyIcon = 0xE5B5;
constexpr char32_t kHubIcon = 0xE51B;
constexpr char32_t kBackIcon = 0xE092;
const QString kBrandIcon = QStringLiteral("assets/images/alias/{{source}}/icon.png");

// Lays the leading control and the actions out at the sides and the title in the middle,
// again whenever a part changes its size or its content (actions built after the first
// layout, a back control that appears).
class AppBar final : public QWidget {
public:
    // Takes the parts over as children and filters their events; a null part is skipped, as when a
    // page has no leading control.
    AppBar(QWidget *leading, int leadingWidth, QWidget *title, QWidget *actions, QWidget *parent)
        : QWidget(parent)
        , m_leading(leading)
        , m_leadingWidth(leadingWidth)
        , m_title(title)
        , m_actions(actions)
    {
        setFixedHeight(kAppBarHeight);
        for (QWidget *w : {leading, title, actions})
            if (w) {
                w->setParent(this);
                w->installEventFilter(this);
            }
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            // Activating the row first brings its size hint up to date before place() reads the
            // width from it.
            if (watched == m_actions && event->type() == QEvent::LayoutRequest &&
                m_actions->layout())
                m_actions->layout()->activate();
            place();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void place()
    {
        // Setting a part's geometry can raise events that come back through eventFilter(), and the
        // flag stops place() from entering itself.
        if (m_placing)
            return;
        m_placing = true;
        int left = 0;
        if (m_leading && !m_leading->isHidden()) {
            // A width of 0 or more is used as it stands; the default of -1 gives the size hint but
            // at least the bar's height, so a 40-wide button gets 50 and a 72-wide one 72.
            const int w = m_leadingWidth >= 0
                              ? m_leadingWidth
                              : std::max(kAppBarHeight, m_leading->sizeHint().width());
            m_leading->setGeometry(0, 0, w, height());
            left = w;
        }
        int right = 0;
        if (m_actions) {
            const int w = m_actions->sizeHint().width();
            m_actions->setGeometry(width() - w, 0, w, height());
            right = w;
        }
        if (m_title) {
            // The wider side is kept free on both sides, which centres the title in the bar and
            // not in the gap: at width 400 with 50 on the left and 84 on the right, it starts at
            // 84 and is 232 wide. The max() below keeps a narrow bar from giving a negative width.
            const int side = std::max(left, right);
            const int w = std::max(0, width() - 2 * side);
            m_title->setGeometry(side, 0, w, height());
        }
        m_placing = false;
    }

    QWidget *m_leading;
    int m_leadingWidth;
    QWidget *m_title;
    QWidget *m_actions;
    bool m_placing = false;
};

void showBrandIcon(QLabel *label, const QString &asset)
{
    const QPixmap icon = loadAssetPixmap(asset);
    // A picture that does not load leaves the label as it was, so an icon already shown from the
    // cache is not wiped by a failed second try.
    if (!icon.isNull())
        label->setPixmap(icon.scaledToHeight(33, Qt::SmoothTransformation));
}

QCoro::Task<void> resolveBrandIcon(QPointer<QLabel> label)
{
    // The page may be closed before the asset is resolved; the QPointer is then null and nothing
    // is drawn.
    const QString asset = co_await resolveAssetOrIcon(kBrandIcon);
    if (label)
        showBrandIcon(label, asset);
}

// What the bar is drawn over: the page background's colour, or the panel under an image.
QColor barSurface(const toolkit::Background &background, const BrandTheme &brand)
{
    if (background.kind == toolkit::Background::Kind::Color)
        return background.color;
    // A gradient is judged by its first stop; without stops it falls through to the panel colour.
    if (background.kind == toolkit::Background::Kind::Gradient && !background.stops.isEmpty())
        return background.stops.first().second;
    return QColor::fromRgba(brand.panel());
}

// Icons of the bar: white or black, whichever reads on the surface.
QColor barInk(const QColor &surface)
{
    return toolkit::contrastRatio(Qt::white, surface) >= toolkit::contrastRatio(Qt::black, surface)
               ? QColor(Qt::white)
               : QColor(Qt::black);
}

} // namespace

toolkit::StyledButton *appBarIconButton(char32_t codePoint, QColor color, QWidget *parent)
{
    auto *b = new toolkit::StyledButton(QString(), parent);
    toolkit::ButtonStyle s;
    s.foreground = [color](toolkit::ButtonStates) { return color; };
    s.shape = toolkit::BoxShape::circle();
    s.padding = QMargins(8, 8, 8, 8);
    s.minimumSize = QSize(40, 40);
    b->setButtonStyle(s);
    b->setIconCodePoint(codePoint, 24);
    return b;
}

QScrollArea *scrollingPageBody(QWidget *content)
{
    auto *area = new QScrollArea;
    // The controls inside take the focus; the arrow and page keys they leave scroll it.
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // setWidget() fills the content's background; the page background shows through.
    content->setAutoFillBackground(false);
    return area;
}

PageScaffold *PageScaffold::fill(QWidget *page, QWidget *body, PageScaffoldOptions options)
{
    // A widget holds one layout, so `page` must come without one and be filled once.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scaffold = new PageScaffold(body, std::move(options), page);
    layout->addWidget(scaffold);
    return scaffold;
}

PageScaffold::PageScaffold(QWidget *body, PageScaffoldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_body(body)
    , m_fade(new QVariantAnimation(this))
{
    const auto brand = brandTheme();
    // Set before buildAppBar() runs, which reads m_background to choose the title and icon
    // colours.
    m_background = m_options.background ? *m_options.background : pageBackgroundOf(*brand);
    // What lies under an opaque page is never painted: the app root's own background (an
    // image of its own under most pages) is then neither decoded nor drawn.
    setAttribute(Qt::WA_OpaquePaintEvent, m_background.isOpaque());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A supplied bar is reparented by the layout, as the body is, so the scaffold owns both.
    m_appBar = m_options.appBar ? m_options.appBar : buildAppBar();
    layout->addWidget(m_appBar);
    m_hairline = new QWidget(this);
    m_hairline->setFixedHeight(1);
    m_hairline->setObjectName(QStringLiteral("app_bar_hairline"));
    m_hairline->setAutoFillBackground(true);
    layout->addWidget(m_hairline);
    if (m_body)
        layout->addWidget(m_body, 1);

    m_fade->setDuration(200);
    // Each step of the fade keeps its colour in m_hairlineColor, the value that hairlineColor()
    // reports and the next fade starts from.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hairlineColor = v.value<QColor>();
        QPalette pal = m_hairline->palette();
        pal.setColor(QPalette::Window, m_hairlineColor);
        m_hairline->setPalette(pal);
    });
    QPalette pal = m_hairline->palette();
    // The line keeps its height of 1 at all times and shows by colour alone, so the body does not
    // shift when it appears.
    pal.setColor(QPalette::Window, Qt::transparent);
    m_hairline->setPalette(pal);
    trackScrolling();
    clearScrollBackgrounds();
    if (!m_options.appBar) {
        connect(&HostStatus::shared(), &HostStatus::changed, this,
                &PageScaffold::updateHostActions);
        // The bar is laid out when first shown; only later changes lay it out again.
        showHostActions();
    }
}

QWidget *PageScaffold::buildAppBar()
{
    const auto brand = brandTheme();
    // The title, the actions and the back control are made without a parent: AppBar adopts them at
    // the end.
    QWidget *title = m_options.titleView;
    if (!title) {
        auto *label = new QLabel();
        label->setAlignment(Qt::AlignCenter);
        m_titleLabel = label;
        if (m_options.title) {
            label->setFont(appFont(20, true));
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, readableOn(QColor::fromRgba(brand->accent()),
                                                          barSurface(m_background, *brand)));
            label->setPalette(pal);
            label->setText(*m_options.title);
        } else {
            showBrandIcon(label, resolveAssetCached(kBrandIcon));
            // The cache may not know the brand in force yet (after a brand switch): the
            // resolved icon takes the fallback's place when it is found.
            toolkit::spawn(resolveBrandIcon(label));
        }
        title = label;
    }
    auto *actions = new QWidget();
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    m_hostNotReady = appBarIconButton(kHostNotReadyIcon, QColor::fromRgba(0xFFF44336), actions);
    m_hostNotReady->setObjectName(QStringLiteral("host_not_ready"));
    toolkit::setAccessibleText(m_hostNotReady, QAccessible::NoRole, []() {
        return translate(QStringLiteral("accessible_check_hosts"));
    });
    connect(static_cast<toolkit::StyledButton *>(m_hostNotReady), &QAbstractButton::clicked, this,
            []() { HostStatus::shared().recheckHosts(false); });
    const QColor ink = barInk(barSurface(m_background, *brand));
    m_hub = appBarIconButton(kHubIcon, ink, actions);
    m_hub->setObjectName(QStringLiteral("test_hub_sign"));
    toolkit::setAccessibleText(m_hub, QAccessible::NoRole, []() {
        return translate(QStringLiteral("accessible_check_hosts"));
    });
    connect(static_cast<toolkit::StyledButton *>(m_hub), &QAbstractButton::clicked, this,
            []() { HostStatus::shared().recheckHosts(true); });
    row->addWidget(m_hostNotReady);
    row->addWidget(m_hub);
    for (QWidget *a : m_options.actions)
        row->addWidget(a);

    QWidget *leading = m_options.leading;
    // A leading control of the page's own wins, and m_back then stays null, which turns
    // updateBack() off.
    if (!leading && m_options.automaticLeading) {
        auto *back = appBarIconButton(kBackIcon, ink, nullptr);
        back->setObjectName(QStringLiteral("back_button"));
        toolkit::setBackButton(back);
        toolkit::setAccessibleText(back, QAccessible::NoRole,
                                   []() { return translate(QStringLiteral("accessible_back")); });
        connect(back, &QAbstractButton::clicked, this, [this]() {
            if (auto *nav = toolkit::Navigator::of(this))
                nav->maybePop();
        });
        // Hidden until showEvent() has found the navigator and updateBack() knows the page's place
        // in the stack.
        back->hide();
        m_back = back;
        leading = back;
    }
    return new AppBar(leading, m_options.leadingWidth, title, actions, this);
}

QWidget *PageScaffold::hostNotReadyAction() const
{
    // isHidden() is used rather than isVisible() so that the answer also holds before the page
    // itself is shown.
    return m_hostNotReady && !m_hostNotReady->isHidden() ? m_hostNotReady : nullptr;
}

QWidget *PageScaffold::hubAction() const
{
    return m_hub && !m_hub->isHidden() ? m_hub : nullptr;
}

void PageScaffold::setTitle(const QString &title)
{
    // m_titleLabel is null for a title view or a supplied bar, and the text is then dropped. On a
    // label that shows the brand icon the text takes the icon's place.
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

bool PageScaffold::showHostActions()
{
    if (!m_hostNotReady)
        return false;
    const HostStatusSnapshot &s = HostStatus::shared().snapshot();
    // An empty current host counts as nothing to warn about, even while hostReady is false.
    const bool notReady = !s.hostReady && !s.currentHost.isEmpty();
    const bool hub = !s.currentHostInHubList;
    // A new button is hidden until its parent shows: it is shown or hidden once, explicitly.
    const bool settled = m_hostNotReady->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                         m_hub->testAttribute(Qt::WA_WState_ExplicitShowHide);
    // isHidden() being the opposite of the wanted state means the button is right already: a shown
    // button has isHidden() false, which differs from a notReady of true. Both buttons must be
    // right to skip the work and answer false.
    if (settled && m_hostNotReady->isHidden() != notReady && m_hub->isHidden() != hub)
        return false;
    m_hostNotReady->setVisible(notReady);
    m_hub->setVisible(hub);
    return true;
}

void PageScaffold::updateHostActions()
{
    if (!showHostActions())
        return;
    if (m_hostNotReady->parentWidget())
        m_hostNotReady->parentWidget()->adjustSize();
    if (m_appBar) {
        // The bar places its parts on resize; the actions' width just changed.
        QResizeEvent relayout(m_appBar->size(), m_appBar->size());
        QCoreApplication::sendEvent(m_appBar, &relayout);
    }
}

void PageScaffold::clearScrollBackgrounds()
{
    if (!m_body)
        return;
    // QScrollArea::setWidget turns the content's background back on; the page background
    // shows through every scrolling body, so both layers stay unfilled.
    QList<QScrollArea *> areas = m_body->findChildren<QScrollArea *>();
    if (auto *own = qobject_cast<QScrollArea *>(m_body))
        areas.prepend(own);
    for (QScrollArea *area : areas) {
        area->setAutoFillBackground(false);
        area->viewport()->setAutoFillBackground(false);
        if (QWidget *content = area->widget())
            content->setAutoFillBackground(false);
    }
}

void PageScaffold::trackScrolling()
{
    if (!m_body)
        return;
    // Looked for once, from the constructor: the body itself if it scrolls, else the first scroll
    // area found inside it. One added later does not drive the line.
    auto *area = qobject_cast<QAbstractScrollArea *>(m_body);
    if (!area)
        area = m_body->findChild<QAbstractScrollArea *>();
    if (!area)
        return;
    m_scrollArea = area;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        setScrolled(value > m_scrollArea->verticalScrollBar()->minimum());
    });
}

void PageScaffold::setScrolled(bool scrolled)
{
    // The scroll bar reports each move, but a fade is wanted just when the state flips; without
    // this test scrolling on would keep restarting it.
    if (scrolled == m_scrolled)
        return;
    m_scrolled = scrolled;
    m_fade->stop();
    // Starting at the colour now on the line lets a reversal midway, say 80 ms into the 200, turn
    // back without a jump.
    m_fade->setStartValue(m_hairlineColor);
    m_fade->setEndValue(scrolled ? QColor::fromRgba(kScrolledHairline) : QColor(Qt::transparent));
    m_fade->start();
}

void PageScaffold::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_background.paint(p, rect());
}

void PageScaffold::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Repeated on show for scroll areas that joined the body after construction.
    clearScrollBackgrounds();
    if (!m_back)
        return;
    auto *nav = toolkit::Navigator::of(this);
    // Without a navigator m_backWatched stays false, so the next show tries again.
    if (!nav)
        return;
    // The stack may still be moving when the page first shows.
    if (!m_backWatched) {
        m_backWatched = true;
        connect(nav, &toolkit::Navigator::stackChanged, this, &PageScaffold::updateBack);
    }
    updateBack();
}

void PageScaffold::updateBack()
{
    auto *nav = toolkit::Navigator::of(this);
    if (!m_back || !nav)
        return;
    toolkit::Route *route = nullptr;
    for (toolkit::Route *r : nav->routes())
        if (r->page() && r->page()->isAncestorOf(this))
            route = r;
    const QList<toolkit::Route *> routes = nav->routes();
    // Index 0 is the bottom of the stack, with nothing to go back to: in a stack of two pages the
    // first hides its back control and the second shows it. A scaffold that lies in none of the
    // routes hides it too.
    m_back->setVisible(route && routes.indexOf(route) > 0);
    if (m_appBar) {
        QResizeEvent relayout(m_appBar->size(), m_appBar->size());
        QCoreApplication::sendEvent(m_appBar, &relayout);
    }
}

} // namespace corvalen::app
