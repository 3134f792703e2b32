/*
 * Runs a page that puts an address bar over an embedded web view and decides where each typed
 * address goes. The constructor lays out the bar and an empty view box; setUp then spawns
 * startWebView, which fills that box with either the view or a notice and a button. Typed text
 * passes through typedAddressTarget and isExternalScheme, and ends at the outside opener, at the
 * view, or in the address kept for the notice's button. updateButtons derives the bar's state from
 * the focus and the view's history, so it has to run after either of them changes.
 */
#include "app/content/inappwebpage.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/content/startpage.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "platform/webview/embeddedwebview.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/theme.h"

namespace corvalen::app {

namespace {

constexpr char32_t kInAppWebClear = 0xE139;   // cancel
constexpr char32_t kInAppWebGo = 0xE567;      // search
constexpr char32_t kInAppWebReload = 0xE514;  // refresh
constexpr char32_t kInAppWebBack = 0xE092;    // arrow_back
constexpr char32_t kInAppWebForward = 0xE09F; // arrow_forward
constexpr int kInAppWebButtonBox = 40;
constexpr int kInAppWebIconSize = 20;
constexpr qreal kInAppWebIconContrast = 3.3;

// The accessible name is translated by a callback that keeps the nameKey pointer itself, so the
// key must outlive the button; the callers here pass string literals.
toolkit::StyledButton *inAppWebButton(char32_t codePoint, QColor color, QColor offColor,
                                      const char *name, const char *nameKey)
{
    auto *b = new toolkit::StyledButton;
    b->setObjectName(QLatin1String(name));
    toolkit::setAccessibleText(b, QAccessible::NoRole,
                               [nameKey]() { return translate(QLatin1String(nameKey)); });
    toolkit::ButtonStyle s;
    s.foreground = [color, offColor](toolkit::ButtonStates states) {
        return states.testFlag(toolkit::ButtonState::Disabled) ? offColor : color;
    };
    s.shape = toolkit::BoxShape::circle();
    // Padding of 10 on both sides of the 40 box leaves 20, just the icon's size.
    s.padding = QMargins(10, 10, 10, 10);
    s.minimumSize = QSize(kInAppWebButtonBox, kInAppWebButtonBox);
    b->setButtonStyle(s);
    b->setIconCodePoint(codePoint, kInAppWebIconSize);
    b->setFixedSize(kInAppWebButtonBox, kInAppWebButtonBox);
    // The box keeps the focus while its own buttons are pressed; Tab reaches them.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

} // namespace

// An address without a scheme counts as external too, since the empty scheme is not in the list.
// "mailto" gives true, "https" gives false.
bool isExternalScheme(const QUrl &url)
{
    static const QStringList inside = {
        QStringLiteral("https"),  QStringLiteral("http"), QStringLiteral("file"),
        QStringLiteral("chrome"), QStringLiteral("data"), QStringLiteral("javascript"),
        QStringLiteral("about"),
    };
    return !inside.contains(url.scheme().toLower());
}

QString typedAddressTarget(const QString &text)
{
    return startPageAddress(text);
}

InAppWebPage::InAppWebPage(QString initUrl, QWidget *parent)
    : toolkit::Page(parent)
    , m_initUrl(std::move(initUrl))
{
    setObjectName(QStringLiteral("webPage"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(0);
    m_address = new QLineEdit;
    m_address->setObjectName(QStringLiteral("webAddress"));
    // A white box in both brands: its text dark, whatever the theme's text colour (the
    // theme shades every field's hint from that).
    m_address->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #FFFFFF; color: #212121; border: none; padding: 8px; }"));
    // The filter turns focus changes of the field into updateButtons calls.
    m_address->installEventFilter(this);
    bar->addWidget(m_address, 1);
    const QColor iconColor = palette().color(QPalette::WindowText);
    // The bar lies on the page: a greyed icon there still shows (3:1, with room for the
    // product's background picture), only fainter than the rest.
    const QColor page = QColor::fromRgba(brandTheme()->panel());
    const QColor offColor = readableOn(palette().color(QPalette::Disabled, QPalette::WindowText),
                                       page, kInAppWebIconContrast);
    m_clear = inAppWebButton(kInAppWebClear,
                             readableOn(QColor(0x9E, 0x9E, 0x9E), page, kInAppWebIconContrast),
                             offColor, "webClear", "accessible_clear");
    m_go = inAppWebButton(kInAppWebGo, iconColor, offColor, "webGo", "accessible_search");
    m_reload = inAppWebButton(kInAppWebReload, iconColor, offColor, "webReload", "refresh");
    m_back = inAppWebButton(kInAppWebBack, iconColor, offColor, "webBack", "accessible_back");
    m_forward =
        inAppWebButton(kInAppWebForward, iconColor, offColor, "webForward", "accessible_forward");
    for (QWidget *b : {m_clear, m_go, m_reload, m_back, m_forward})
        bar->addWidget(b);
    // These two need the filter as well: Tab can move the focus from the field to them, and
    // leaving them must bring the other three buttons back.
    m_clear->installEventFilter(this);
    m_go->installEventFilter(this);
    // The bar's widgets were made without a parent; joining the column makes them children of
    // body, which then owns them.
    column->addLayout(bar);

    m_viewBox = new QWidget;
    m_viewBox->setObjectName(QStringLiteral("webViewBox"));
    auto *viewLayout = new QVBoxLayout(m_viewBox);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_viewBox, 1);

    connect(m_address, &QLineEdit::returnPressed, this,
            [this]() { openTypedAddress(m_address->text()); });
    connect(m_clear, &QAbstractButton::clicked, m_address, &QLineEdit::clear);
    connect(m_go, &QAbstractButton::clicked, this,
            [this]() { openTypedAddress(m_address->text()); });
    // The view comes later than these connections and may never come, so each handler tests
    // m_webView at the click.
    connect(m_reload, &QAbstractButton::clicked, this, [this]() {
        if (m_webView)
            m_webView->reload();
    });
    connect(m_back, &QAbstractButton::clicked, this, [this]() {
        if (m_webView)
            m_webView->goBack();
    });
    connect(m_forward, &QAbstractButton::clicked, this, [this]() {
        if (m_webView)
            m_webView->goForward();
    });

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("web_page"));
    m_scaffold = PageScaffold::fill(this, body, std::move(o));
    // With no view yet, this first call leaves back and forward disabled.
    updateButtons();
}

// m_offered is settled before the engine check starts, because showUnavailable reads it to decide
// whether its button shows. A first address the view could not load leaves it empty.
void InAppWebPage::setUp()
{
    if (platform::isWebViewLoadable(QUrl(m_initUrl)))
        m_offered = m_initUrl;
    toolkit::spawn(startWebView());
}

// The engine loads here, at the first visit, not with the app; where it cannot start, the
// check says so first.
QCoro::Task<void> InAppWebPage::startWebView()
{
    // The page may be destroyed while the check is awaited, so self is tested before any member is
    // touched.
    QPointer self(this);
    const bool usable = co_await platform::webEngineUsable();
    // A view or a notice already in place means another run has settled the box; going on would
    // put a second one into it.
    if (!self || m_webView || m_unavailable)
        co_return;
    // An engine that fails its check is never asked for a view. That case and a failed creation
    // both end as null and share the notice below.
    m_webView = usable ? platform::createEmbeddedWebView(m_viewBox) : nullptr;
    if (!m_webView) {
        showUnavailable();
        co_return;
    }
    m_viewBox->layout()->addWidget(m_webView);
    connect(m_webView, &platform::EmbeddedWebView::historyChanged, this,
            &InAppWebPage::updateButtons);
    const QUrl first(m_initUrl);
    // A first address that is not loadable leaves the view empty but in place, ready for typed
    // addresses.
    if (platform::isWebViewLoadable(first))
        m_webView->load(first);
    updateButtons();
}

// Reuses the view box's own layout; the cast relies on the constructor having given that box a
// QVBoxLayout. startWebView gets here at most once, since m_unavailable is set from then on.
void InAppWebPage::showUnavailable()
{
    auto *layout = static_cast<QVBoxLayout *>(m_viewBox->layout());
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    // The stretches of 1 here and 2 at the end set the notice above the middle: of 300 spare
    // pixels, 100 go above it and 200 below.
    layout->addStretch(1);
    m_unavailable = new QLabel(translate(QStringLiteral("web_view_unavailable")));
    m_unavailable->setObjectName(QStringLiteral("webViewUnavailable"));
    m_unavailable->setAlignment(Qt::AlignCenter);
    m_unavailable->setWordWrap(true);
    layout->addWidget(m_unavailable);
    m_openOutside =
        new toolkit::StyledButton(translate(QStringLiteral("web_view_open_in_browser")));
    m_openOutside->setObjectName(QStringLiteral("webOpenOutside"));
    toolkit::ButtonStyle style;
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    // Takes white or black, whichever contrasts more with the accent; a tie goes to white. On a
    // black accent white has 21:1 against 1:1 and wins.
    const QColor on =
        toolkit::contrastRatio(Qt::white, accent) >= toolkit::contrastRatio(Qt::black, accent)
            ? QColor(Qt::white)
            : QColor(Qt::black);
    style.fill = [accent](toolkit::ButtonStates) { return accent; };
    style.foreground = [on](toolkit::ButtonStates) { return on; };
    style.shape = toolkit::BoxShape::rounded(8);
    style.padding = QMargins(20, 10, 20, 10);
    style.minimumSize = QSize(0, 42);
    m_openOutside->setButtonStyle(style);
    // Stays hidden while there is nothing to open; openTypedAddress shows it once a loadable
    // address has been typed.
    m_openOutside->setVisible(!m_offered.isEmpty());
    connect(m_openOutside, &QAbstractButton::clicked, this, [this]() {
        // The address as the route or the user gave it, as the view would have loaded it.
        if (!m_offered.isEmpty())
            toolkit::spawn(openLink(m_offered, true, {}, std::nullopt, this));
    });
    layout->addWidget(m_openOutside, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    updateButtons();
}

// Sets the page's texts again on the existing widgets. The notice and its button exist only after
// showUnavailable, hence the null tests.
void InAppWebPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("web_page")));
    m_address->setPlaceholderText(
        translateFirst({QStringLiteral("web_search_label"), QStringLiteral("search_label")}));
    m_address->setAccessibleName(m_address->placeholderText());
    if (m_unavailable)
        m_unavailable->setText(translate(QStringLiteral("web_view_unavailable")));
    if (m_openOutside)
        m_openOutside->setText(translate(QStringLiteral("web_view_open_in_browser")));
}

// Only watches: the event still goes on to the base class. Qt has already moved the focus when it
// sends FocusOut, so updateButtons sees the new owner, and a step from the field to the clear
// button does not hide that button.
bool InAppWebPage::eventFilter(QObject *watched, QEvent *event)
{
    const bool editing = watched == m_address || watched == m_clear || watched == m_go;
    if (editing && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateButtons();
    return toolkit::Page::eventFilter(watched, event);
}

bool InAppWebPage::focusNextPrevChild(bool next)
{
    // Tab out of the address's own buttons goes on to the buttons they stood in for, which
    // show only once the address is left (Tab would pass them by, hidden).
    if (next && m_go->hasFocus()) {
        // Shown first, because a hidden widget cannot take the focus. The go button's FocusOut
        // then runs updateButtons, which swaps the rest of the bar.
        m_reload->show();
        m_reload->setFocus(Qt::TabFocusReason);
        return true;
    }
    return toolkit::Page::focusNextPrevChild(next);
}

// Shows one of two button groups, never both: clear and go while editing, otherwise reload, back
// and forward. Back and forward also need a view with history in their direction.
void InAppWebPage::updateButtons()
{
    // Typing an address: its own buttons show while the field or one of them has the focus.
    const bool focused = m_address->hasFocus() || m_clear->hasFocus() || m_go->hasFocus();
    m_clear->setVisible(focused);
    m_go->setVisible(focused);
    m_reload->setVisible(!focused);
    m_back->setVisible(!focused);
    m_forward->setVisible(!focused);
    m_back->setEnabled(m_webView && m_webView->canGoBack());
    m_forward->setEnabled(m_webView && m_webView->canGoForward());
}

// The scheme is tested first, so an external address leaves the app whether or not a view exists.
// The text is kept beside the QUrl because the outside opener and m_offered take it as a string.
void InAppWebPage::openTypedAddress(const QString &text)
{
    const QString address = typedAddressTarget(text);
    const QUrl target(address);
    if (isExternalScheme(target)) {
        // The user's own address: a placeholder in it is theirs, never filled from the account.
        toolkit::spawn(openLink(address, true, {}, std::nullopt, this));
    } else if (m_webView) {
        // Refuses "file", "chrome", "data", "javascript" and "about".
        m_webView->load(target);
    } else if (m_unavailable && platform::isWebViewLoadable(target)) {
        m_offered = address;
        // showUnavailable creates this button in the same call as the label, so the test of
        // m_unavailable covers it too.
        m_openOutside->setVisible(true);
    }
    // Clearing the focus sends no event when the field did not have it, so the buttons are updated
    // here in any case.
    m_address->clearFocus();
    updateButtons();
}

} // namespace corvalen::app
