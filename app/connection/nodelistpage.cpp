/*
 * Builds the node page: tabs over a stack of region lists, with a notice bar, a busy bar and a
 * country button around them. Opening it loads the remote config and then the nodes; refresh
 * redraws from the models, and a change of the chosen country starts another load. The lists
 * belong to their tab types, so they survive a refresh unless the row of types itself changes.
 * Coroutines that use the page after a wait hold a QPointer to it and test that first.
 */
#include "app/connection/nodelistpage.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/countrystate.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/linkopening.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "app/ui/routeicons.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using namespace std::chrono_literals;

// Counts the closed regular-vs-VIP popups across runs; once it reaches the remote display limit
// the popup stays away.
const QString kDiffPopupCountKey = QStringLiteral("nodeDiffPopupCount");
constexpr char32_t kNodeListVipIcon = 0xE5F9; // stars

// Translates with an empty default text, so that the caller can test for emptiness and fall back
// to another key, as askCountry does.
QString nodeListOptional(const QString &key)
{
    TranslateOptions o;
    o.defaultText = QString();
    return translate(key, o);
}

// Builds one inner object per node type and writes the whole map as a single value, so a type that
// has left the map leaves the stored copy too. The write is spawned; refresh does not wait for it.
void nodeListStoreMaskedNames()
{
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    const auto &names = nodeListMaskedNames();
    for (auto type = names.cbegin(); type != names.cend(); ++type) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        // The names of one map are distinct: appended without a search each.
        for (auto it = type->cbegin(); it != type->cend(); ++it)
            toolkit::appendMember(entry, it.key().toStdString(), it.value().toStdString());
        toolkit::appendMember(all, type.key().toStdString(), std::move(entry));
    }
    toolkit::spawn(writeSecure(QStringLiteral("maskedNoded"), QString::fromStdString(all.dump())));
}

// signupTab describes the first tab, and the administrator's tab carries the free type which that
// one leaves out. So the texts are crossed there: with signupTab true the first tab asks for
// node_free_signup and the administrator's for node_admin_free. Type names and text keys are one
// step apart as well: "regular" reads node_vip and "vip" reads node_svip.
QString nodeListTabLabel(const QString &type, bool signupTab, bool adminTab)
{
    if (adminTab) {
        if (signupTab)
            return translateFirst({QStringLiteral("node_admin_free"), QStringLiteral("node_free")});
        return translateFirst({QStringLiteral("node_admin_free_signup"),
                               QStringLiteral("node_admin_free"),
                               QStringLiteral("node_free_signup"), QStringLiteral("node_free")});
    }
    if (type == QLatin1String("regular"))
        return translate(QStringLiteral("node_vip"));
    if (type == QLatin1String("vip"))
        return translate(QStringLiteral("node_svip"));
    if (signupTab)
        return translateFirst({QStringLiteral("node_free_signup"), QStringLiteral("node_free")});
    return translate(QStringLiteral("node_free"));
}

// Reads the link at the moment of the tap, so a config that arrived after the bar was built is the
// one used.
QCoro::Task<void> nodeListOpenNotice(QPointer<QWidget> context)
{
    const QString link = RemoteConfig::shared().value(QStringLiteral("nodes_notice_bar_link"));
    const QWidget *where = context.data();
    co_await openLink(link, false, {}, QStringLiteral("launch_url_nodes_notice_bar"), where);
}

// The configured notice: one line whose text scrolls sideways when it is wider than the
// bar; a tap opens the configured link.
class NodeListNoticeBar final : public QWidget {
public:
    explicit NodeListNoticeBar(QWidget *parent)
        : QWidget(parent)
        , m_timer(new QTimer(this))
    {
        setObjectName(QStringLiteral("nodes_notice_bar"));
        // The text is fetched through the lambda when it is asked for, so setText has nothing to
        // update here.
        toolkit::setAccessibleText(this, QAccessible::Button, [this]() { return m_text; });
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
        // One pixel every 40 ms moves the text 25 pixels a second. The offset just keeps growing;
        // paintEvent folds it back with a modulo.
        m_timer->setInterval(40);
        connect(m_timer, &QTimer::timeout, this, [this]() {
            m_offset += 1;
            update();
        });
    }
    const QString &text() const { return m_text; }
    void setText(const QString &text)
    {
        // The page passes the text in on each refresh. Without this test an unchanged notice would
        // jump back to its start every time.
        if (text == m_text)
            return;
        m_text = text;
        m_offset = 0;
        update();
    }

protected:
    // The timer follows visibility, so a bar hidden for its empty text, or along with its page,
    // asks for no repaints.
    void showEvent(QShowEvent *) override { m_timer->start(); }
    void hideEvent(QHideEvent *) override { m_timer->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFFFFF4D6));
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF5D4200));
        const int textWidth = p.fontMetrics().horizontalAdvance(m_text);
        // 12 pixels stay free on either side: a bar of 360 pixels has room for 336.
        const int room = width() - 24;
        if (textWidth <= room) {
            p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
            return;
        }
        const int gap = 48;
        // Two copies, one period of textWidth + gap apart, make the loop seamless. A text of 400
        // pixels has a period of 448: at offset 447 the copies start at -435 and 13, and at 448
        // the first is back at 12, just where the second would have come.
        const int x = 12 - (m_offset % (textWidth + gap));
        // Keeps the moving text out of the side margins, which it would otherwise cross.
        p.setClipRect(rect().adjusted(12, 0, -12, 0));
        p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
        p.drawText(QRect(x + textWidth + gap, 0, textWidth, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is dragged off the bar and released outside opens nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            toolkit::spawn(nodeListOpenNotice(QPointer<QWidget>(this)));
    }

private:
    QTimer *m_timer;
    QString m_text;
    int m_offset = 0;
};

} // namespace

// ---- NodeListPage ----

NodeListPage::NodeListPage(QVariantMap args, QWidget *parent)
    : toolkit::Page(parent)
    , m_arguments(std::move(args))
{
    setObjectName(QStringLiteral("nodes"));
    // Only the first buildTabs uses this; later rebuilds start from the tab that is then current.
    m_initialTab = initialTabFor(m_arguments.value(QStringLiteral("type")).toString());
    m_store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    // With neither store the count starts at 0 and lasts only as long as the page.
    if (!m_store)
        m_store = existingKeyValueStore();
    if (m_store)
        m_diffPopupCount = int(m_store->getInt(kDiffPopupCountKey).value_or(0));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_notice = new NodeListNoticeBar(body);
    column->addWidget(m_notice);

    m_tabs = new QTabBar(body);
    m_tabs->setObjectName(QStringLiteral("nodes_tabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    column->addWidget(m_tabs);

    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("nodes_progress"));
    // An empty range puts the bar into its busy animation, as there is no percentage to show.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    column->addWidget(m_progress);

    m_stack = new QStackedWidget(body);
    column->addWidget(m_stack, 1);

    auto *country = new QWidget;
    auto *countryRow = new QHBoxLayout(country);
    countryRow->setContentsMargins(0, 0, 0, 0);
    const QColor barText = readableOn(QColor(Qt::black), QColor::fromRgba(brandTheme()->panel()));
    const auto icon = iconForRoute(QStringLiteral("country"));
    auto *button = appBarIconButton(icon ? icon->codePoint : char32_t(0xE894), barText, country);
    button->setObjectName(QStringLiteral("nodes_country_action"));
    toolkit::setAccessibleText(button, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("menu_country")); });
    countryRow->addWidget(button);
    m_countryAction = country;
    connect(button, &QAbstractButton::clicked, this, [this]() { toolkit::spawn(askCountry()); });

    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("nodes_title"));
    options.actions = {country};
    m_scaffold = PageScaffold::fill(this, body, options);

    // The popup hangs on tabBarClicked, which selecting a tab from code does not emit, so opening
    // the page on tab 2 shows no popup. currentChanged covers clicks, keys and code alike and
    // keeps the stack in step with the bar.
    connect(m_tabs, &QTabBar::tabBarClicked, this, &NodeListPage::onTabClicked);
    connect(m_tabs, &QTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);
    m_progressPoll = new QTimer(this);
    m_progressPoll->setInterval(200);
    connect(m_progressPoll, &QTimer::timeout, this, &NodeListPage::updateProgress);
    updateCountryAction();
    updateNoticeBar();
}

NodeListPage::~NodeListPage() = default;

// The numbers are positions in the type list of buildTabs, so the two must change together.
// Position 0 is the free tab in either variant.
int NodeListPage::initialTabFor(const QString &type)
{
    if (type == QLatin1String("regular"))
        return 1;
    if (type == QLatin1String("vip"))
        return 2;
    return 0;
}

// The entries are guarded pointers that turn null when the stack deletes a list; those are
// skipped, so callers get live lists only.
QList<RegionListView *> NodeListPage::lists() const
{
    QList<RegionListView *> out;
    for (const auto &list : m_lists)
        if (list)
            out.append(list);
    return out;
}

void NodeListPage::setUp()
{
    toolkit::spawn(start());
}

QCoro::Task<void> NodeListPage::start()
{
    QPointer<NodeListPage> self(this);
    RefreshConfigOptions config;
    config.maxAge = 60s;
    co_await refreshRemoteConfig(std::move(config));
    // The page may have been closed and deleted during the wait, and everything below reads it.
    if (!self)
        co_return;
    QPointer<NodeModel> nodes = toolkit::readModel<NodeModel>(this);
    if (nodes)
        co_await nodes->loadNodeList(false, std::nullopt, false, 60s);
    // The tour comes after both loads. A page that still exists but is no longer mounted gets
    // none.
    if (!self || !mounted())
        co_return;
    showPageTour(this, QStringLiteral("nodes"));
}

// Uses the page only before the wait, hence no guard for afterwards. The new nodes reach the page
// through its watch on NodeModel.
QCoro::Task<void> NodeListPage::reloadForCountry()
{
    QPointer<NodeModel> nodes = toolkit::readModel<NodeModel>(this);
    if (nodes)
        co_await nodes->loadNodeList(false, std::nullopt, false, 60s);
}

// m_lastCountry has no value on the first call, so that call just records the country and leaves
// the first load to start(). After that, going from "DE" to "FR" starts one reload, while a model
// change under the same country starts none.
void NodeListPage::dependenciesChanged()
{
    watch<NodeModel>();
    watch<UserModel>();
    watch<LocaleModel>();
    const QString country = countryState().chosenCode();
    if (m_lastCountry && *m_lastCountry != country)
        toolkit::spawn(reloadForCountry());
    m_lastCountry = country;
}

void NodeListPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("nodes_title")));
    // Only the list shown is built now (a new one builds itself when shown); the others
    // when their tab is shown. The masked names of every tab are kept all the same: the
    // home selector reads them.
    for (RegionListView *list : lists())
        list->markStale();
    buildTabs();
    const bool masking = RemoteConfig::shared().regionMaskingOn();
    // The lists are asked for again because buildTabs may have deleted the ones marked above and
    // made new ones.
    for (RegionListView *list : lists()) {
        if (list == m_stack->currentWidget()) {
            // A list that buildTabs has just created may have built itself on being shown; it is
            // not built a second time.
            if (list->isStale())
                list->rebuild();
        } else if (masking) {
            list->replan();
        }
    }
    // Comes after the loop, so that the names written are those of this refresh.
    if (masking)
        nodeListStoreMaskedNames();
    updateCountryAction();
    updateNoticeBar();
    updateProgress();
}

// Works out the row of types for this user and tears the lists down only when it differs from
// m_tabTypes. A new user with signup regions gets free_signup, regular and vip; an administrator
// in the same state gets free as a fourth.
void NodeListPage::buildTabs()
{
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const UserModel *users = toolkit::readModel<UserModel>(this);
    m_admin = regionListForAdmin(this);
    // value() gives an empty map for an absent key, so a missing type and a type without regions
    // both count as none.
    const auto hasRegions = [nodes](const QHash<QString, NodesByRegion> &map) {
        return nodes && !map.value(QStringLiteral("free_signup")).isEmpty();
    };
    // Being a new user is not enough: with no free_signup region the first tab stays "free"
    // instead of standing empty. For an administrator the regions of disabled nodes count as well.
    const bool signup =
        users && users->isNewUser() &&
        (hasRegions(nodes ? nodes->enabledNodes() : QHash<QString, NodesByRegion>()) ||
         (m_admin && hasRegions(nodes ? nodes->disabledNodes() : QHash<QString, NodesByRegion>())));
    QStringList types{signup ? QStringLiteral("free_signup") : QStringLiteral("free"),
                      QStringLiteral("regular"), QStringLiteral("vip")};
    QStringList labels{nodeListTabLabel(types[0], signup, false),
                       nodeListTabLabel(types[1], signup, false),
                       nodeListTabLabel(types[2], signup, false)};
    if (m_admin) {
        types.append(signup ? QStringLiteral("free") : QStringLiteral("free_signup"));
        labels.append(nodeListTabLabel(types[3], signup, true));
    }
    // With equal types only the labels can differ, for instance after a language change. Leaving
    // early keeps the lists and the current tab.
    if (types == m_tabTypes) {
        for (int i = 0; i < labels.size(); ++i)
            m_tabs->setTabText(i, labels[i]);
        return;
    }
    const bool first = m_tabTypes.isEmpty();
    // Taken before the bar is emptied, since removing tabs changes the current index.
    const int current = first ? m_initialTab : m_tabs->currentIndex();
    m_tabTypes = types;
    // Removing and adding tabs moves the current index. Unblocked, that would switch the stack
    // through lists nobody asked for, and each would build itself on being shown. The price is
    // that the stack has to be set by hand at the end.
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const auto &list : m_lists)
        delete list.data();
    m_lists.clear();
    for (int i = 0; i < types.size(); ++i) {
        m_tabs->addTab(labels[i]);
        auto *list = new RegionListView(types[i], m_stack);
        m_stack->addWidget(list);
        m_lists.append(list);
    }
    // An administrator on tab 3 who loses that role has tabs 0 to 2 left, so 3 becomes 2.
    const int index = std::clamp(current, 0, int(types.size()) - 1);
    m_tabs->setCurrentIndex(index);
    m_stack->setCurrentIndex(index);
}

void NodeListPage::onTabClicked(int index)
{
    // Index 2 is the vip tab, a place fixed by buildTabs. The flag stops a second click from
    // opening a second popup over the first.
    if (index != 2 || m_vipPopupShowing)
        return;
    // A limit of 3 lets counts 0, 1 and 2 through; a limit of 0 turns the popup off.
    if (m_diffPopupCount < RemoteConfig::shared().popupDisplayLimit())
        toolkit::spawn(showRegularVsVip());
}

// The count rises when the popup closes, not when it opens, so a popup that disappears together
// with its page is not counted.
QCoro::Task<void> NodeListPage::showRegularVsVip()
{
    QPointer<NodeListPage> self(this);
    m_vipPopupShowing = true;
    AlertDialogOptions options;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("regular_vs_vip_icon"));
    icon->setAlignment(Qt::AlignCenter);
    QPixmap picture(96, 96);
    // 96 device pixels at ratio 2 make a picture of 48 by 48, the coordinates the icon is painted
    // in.
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        toolkit::paintMaterialIcon(p, QRectF(0, 0, 48, 48), kNodeListVipIcon,
                                   accentText(*brandTheme()));
    }
    icon->setPixmap(picture);
    options.header = icon;
    options.title = translate(QStringLiteral("regular_vs_vip_title"));
    options.message = translate(QStringLiteral("regular_vs_vip_body"));
    options.buttonText = translate(QStringLiteral("popup_dismiss"));
    options.checkValue = m_notShowAgain;
    options.checkLabel = translate(QStringLiteral("not_show_again"));
    // Holds the guarded pointer instead of this, so a call that comes after the page is gone does
    // nothing.
    options.onCheckChanged = [self](bool value) {
        if (self)
            self->setNotShowAgain(value);
    };
    co_await showAlertDialog(this, std::move(options));
    if (!self)
        co_return;
    m_vipPopupShowing = false;
    const int limit = RemoteConfig::shared().popupDisplayLimit();
    // A ticked box jumps straight to the limit: with a limit of 3, the first popup closed that way
    // stores 3 instead of 1, and onTabClicked opens no more.
    m_diffPopupCount = m_notShowAgain ? limit : m_diffPopupCount + 1;
    if (m_store)
        co_await m_store->setInt(kDiffPopupCountKey, m_diffPopupCount);
}

QCoro::Task<void> NodeListPage::askCountry()
{
    QPointer<NodeListPage> self(this);
    const QString code = countryState().chosenCode();
    // Gives country_location_empty_msg when no country is chosen and country_location_msg
    // otherwise. If the special text comes back empty, the general one is used.
    QString key = QStringLiteral("country_location_") +
                  (code.isEmpty() ? QStringLiteral("empty_") : QString()) + QStringLiteral("msg");
    QString text = nodeListOptional(key);
    if (text.isEmpty())
        text = translate(QStringLiteral("country_location_msg"));
    // The chosen country as the country page names it: from the country list, in the UI
    // language.
    QString name = countryNameOf(code, TranslationStore::shared().currentLanguage());
    if (name.isEmpty())
        name = translate(QStringLiteral("not_applicable"));
    // Split first and escaped afterwards, piece by piece, so the bold pair around the name is the
    // only markup in the label. "You are in {{country}}." gives "You are in " and "." with the
    // name between them; a text without the placeholder stays one piece and shows no name.
    const QStringList pieces = text.split(QStringLiteral("{{country}}"));
    QStringList escaped;
    for (const QString &piece : pieces)
        escaped.append(piece.toHtmlEscaped());
    auto *paragraph = new QLabel(
        escaped.join(QStringLiteral("<b>") + name.toHtmlEscaped() + QStringLiteral("</b>")));
    paragraph->setObjectName(QStringLiteral("country_dialog_text"));
    paragraph->setTextFormat(Qt::RichText);
    paragraph->setWordWrap(true);
    ConfirmDialogOptions options;
    options.title = translate(QStringLiteral("country_title"));
    options.confirmText = translate(QStringLiteral("country_settings"));
    options.content = {paragraph};
    auto *dialog = new ConfirmDialog(std::move(options));
    const QVariant result = co_await toolkit::showDialog(this, dialog);
    // Anything but a bool true, an invalid result included, leaves the user on this page.
    if (!self || result.typeId() != QMetaType::Bool || !result.toBool())
        co_return;
    goToRoute(navigatorKey().currentContext(), QStringLiteral("country"));
}

// A call that sees the fetch running shows the bar and starts the poll; the poll's own call that
// finds it finished hides the bar and stops the timer. Without an API client nothing counts as
// running.
void NodeListPage::updateProgress()
{
    const auto api = ApiClient::shared();
    const bool busy = api && api->isFetchInProgress(QStringLiteral("node_list"));
    m_progress->setVisible(busy);
    if (busy && !m_progressPoll->isActive())
        m_progressPoll->start();
    else if (!busy)
        m_progressPoll->stop();
}

void NodeListPage::updateCountryAction()
{
    // The value is a list such as "de|FR". Both sides are compared in capitals, so a chosen "fr"
    // hides the button, and the entry ALL hides it for any country.
    const QStringList hidden = RemoteConfig::shared()
                                   .value(QStringLiteral("country_icon_hidden"))
                                   .toUpper()
                                   .split(QLatin1Char('|'));
    const QString country = countryState().chosenCode().toUpper();
    // Splitting an empty value gives one empty string, which an empty country code would match;
    // without the isEmpty test the button would vanish for a user who has chosen no country.
    const bool hide =
        hidden.contains(QStringLiteral("ALL")) || (!country.isEmpty() && hidden.contains(country));
    m_countryAction->setVisible(!hide);
}

void NodeListPage::updateNoticeBar()
{
    const QString text = RemoteConfig::shared().value(QStringLiteral("nodes_notice_bar"));
    // The cast holds because the constructor is the one place that sets m_notice, and it sets a
    // NodeListNoticeBar.
    static_cast<NodeListNoticeBar *>(m_notice)->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

} // namespace corvalen::app
