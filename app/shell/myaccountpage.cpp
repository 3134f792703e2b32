/*
 * Shows the signed-in user's account and keeps it in step with the user and language models. The
 * constructor builds the widgets, some still without text; setUp then pushes the embedded plans
 * page. dependenciesChanged copies what the page needs from the user model into m_state, and
 * refresh writes m_state into the labels and swaps the badge when its type changed. Separately, an
 * event filter keeps the plans section as high as its content. While nobody is signed in, a
 * deferred prompt asks for an account, unless confirmDeletion has recorded a deletion.
 */
#include "app/shell/myaccountpage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/accountdeletion.h"
#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/plans/myplanspage.h"
#include "app/plans/plancards.h"
#include "app/plans/planicons.h"
#include "app/ui/accountprompt.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

constexpr QRgb kMyAccountDeleteRed = 0xFFF44336;

constexpr char32_t kMyAccountEditIcon = 0xE21A;
// Change both sizes together: 28 / 40 * 112 = 78.4, cut to 78.
constexpr int kMyAccountBadgeHeight = 28;
// The badges are 112 x 40: 28 high keeps that shape.
constexpr int kMyAccountBadgeWidth = 78;

// An unlisted type gets the free badge, so that the image name built from it stays one of three.
// The label uses the raw type: "gold" would show the text of "gold_user" beside the free badge.
QString myAccountBadgeType(const QString &planType)
{
    if (planType == QLatin1String("vip") || planType == QLatin1String("regular"))
        return planType;
    return QStringLiteral("free");
}

QColor myAccountTextColor()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

// The red delete button: the danger style in red, not its product orange. The error red
// under white text is darkened until the text reads; the second brand's red reads black.
toolkit::ButtonStyle deleteAccountButtonStyle(const BrandTheme &brand)
{
    toolkit::ButtonStyle style = dangerButtonStyle(brand);
    if (!brand.isSecondBrand()) {
        const QColor red = readableOn(QColor::fromRgba(kMyAccountDeleteRed), Qt::white);
        // The colour is captured by value because the style keeps the function after this one has
        // returned. Only focus is tested, so a focused button is white whatever other states are
        // set.
        style.fill = [red](toolkit::ButtonStates s) {
            return s.testFlag(toolkit::ButtonState::Focused) ? QColor(Qt::white) : red;
        };
    }
    return style;
}

} // namespace

MyAccountPage::MyAccountPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("my_account_page"));
    // Read before the widgets are built, since it decides whether m_delete exists at all; refresh
    // tests that pointer, not the switch.
    m_state.deletionEnabled = isSwitchOnFor(QStringLiteral("acc_deletion_status"));
    const auto brand = brandTheme();
    const QColor text = myAccountTextColor();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("my_account_content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(12);

    m_greeting = toolkit::makeTextLabel(QString(), 22, true, text, content);
    m_greeting->setObjectName(QStringLiteral("my_account_greeting"));
    m_greeting->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_greeting);

    m_edit = new toolkit::StyledButton(translate(QStringLiteral("account_edit")), content);
    m_edit->setObjectName(QStringLiteral("account_edit_button"));
    m_edit->setButtonStyle(compactSecondaryButtonStyle(*brand));
    m_edit->setIconCodePoint(kMyAccountEditIcon, 18);
    m_edit->setLabelFont(14);
    connect(m_edit, &QAbstractButton::clicked, this,
            []() { goToRoute(navigatorKey().currentContext(), QStringLiteral("accountManage")); });
    column->addWidget(m_edit, 0, Qt::AlignHCenter);

    m_planRow = new QWidget(content);
    auto *planRow = new QHBoxLayout(m_planRow);
    planRow->setContentsMargins(0, 0, 0, 0);
    planRow->setSpacing(8);
    planRow->addStretch();
    m_planLabel = toolkit::makeTextLabel(QString(), 16, true, text, m_planRow, {.wordWrap = false});
    m_planLabel->setObjectName(QStringLiteral("my_account_plan_type"));
    planRow->addWidget(m_planLabel);
    planRow->addStretch();
    column->addWidget(m_planRow);

    m_planCard = new AccountPlanCard(content);
    column->addWidget(m_planCard);

    // The plans section is a page of its own: a navigator of one route gives it its life
    // cycle, sized to what it shows.
    m_plansHost = new toolkit::Navigator(content);
    m_plansHost->setObjectName(QStringLiteral("my_account_plans"));
    // Created here but pushed in setUp, so the connection and the event filters are in place
    // before the page enters the navigator.
    m_plans = new MyPlansPage(false);
    connect(m_plans, &toolkit::Page::refreshed, this, &MyAccountPage::fitPlansSection);
    column->addWidget(m_plansHost);
    // Fitted once when the section refreshed, it kept the height of rows not laid out yet
    // (and of the width it had then): it follows their layout and its own width.
    m_plansHost->installEventFilter(this);
    m_plans->installEventFilter(this);

    if (m_state.deletionEnabled) {
        m_delete = new toolkit::StyledButton(translate(QStringLiteral("delete_account")), content);
        m_delete->setObjectName(QStringLiteral("delete_account_button"));
        m_delete->setButtonStyle(deleteAccountButtonStyle(*brand));
        m_delete->setLabelFont(16);
        connect(m_delete, &QAbstractButton::clicked, this,
                [this]() { toolkit::spawn(confirmDeletion()); });
        // Adds to the column's own spacing: the button stands 12 + 12 = 24 below the plans.
        column->addSpacing(12);
        column->addWidget(m_delete);
    }
    column->addStretch();

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("my_account_title"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
}

MyAccountPage::~MyAccountPage() = default;

void MyAccountPage::setUp()
{
    watch<LocaleModel>();
    // Only now does the section find the models above this page.
    m_plansHost->pushRoute(m_plans);
}

void MyAccountPage::dependenciesChanged()
{
    UserModel *users = watch<UserModel>();
    // Null without a model, and an empty optional without a user; `known` covers both, and the
    // page then falls back to the free plan and an empty name.
    const std::optional<UserRecord> *user = users ? &users->user() : nullptr;
    const bool known = user && user->has_value();
    m_state.planType = known && !(*user)->type.isEmpty() ? (*user)->type : QStringLiteral("free");
    // A name that is a phone number is shown in its normalised form.
    QString name = known ? (*user)->name.value_or(QString()) : QString();
    if (isValidPhone(name))
        name = normalizePhone(name);
    m_state.displayName = name;
    if (users && isSignedIn(*users)) {
        showPageTour(this, QStringLiteral("account"));
    } else {
        QPointer<MyAccountPage> self(this);
        // Waits for the next turn of the event loop, so the prompt does not open in the middle of
        // this notification. The user may have signed in by then, which is why promptWhenSignedOut
        // checks again. With the page as context, the call is dropped if the page is destroyed
        // first.
        QTimer::singleShot(0, this, [self]() {
            if (self)
                self->promptWhenSignedOut();
        });
    }
}

// Stays silent when the page is no longer mounted or the account was just deleted. A missing user
// model counts as signed out, so the prompt still opens.
void MyAccountPage::promptWhenSignedOut()
{
    if (!mounted() || m_state.accountDeleted)
        return;
    // Signed in again meanwhile: nothing to ask.
    if (const UserModel *users = read<UserModel>(); users && isSignedIn(*users))
        return;
    toolkit::spawn(promptAccountRequired(this, true));
}

void MyAccountPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("my_account_title")));
    TranslateOptions greet;
    greet.params.insert(QStringLiteral("username"), m_state.displayName);
    m_greeting->setText(translate(QStringLiteral("user_greeting"), greet));
    m_edit->setText(translate(QStringLiteral("account_edit")));
    // The plan type forms the translation key: "vip" looks up "vip_user".
    m_planLabel->setText(translate(m_state.planType + QStringLiteral("_user")));
    if (m_delete)
        m_delete->setText(translate(QStringLiteral("delete_account")));
    rebuildBadge();
}

void MyAccountPage::rebuildBadge()
{
    const QString type = myAccountBadgeType(m_state.planType);
    // refresh also runs when only the language changed; the badge is then kept instead of being
    // loaded again.
    if (m_badge && type == m_badgeType)
        return;
    m_badgeType = type;
    // Deleting the widget also takes it out of the row's layout, which puts the label back at
    // index 1. On the first call the pointer is null and nothing happens.
    delete m_badge;
    const toolkit::AppTheme theme = buildAppTheme(*brandTheme());
    toolkit::IconView *fallback =
        type == QLatin1String("vip")       ? vipPlanIcon(theme, kMyAccountBadgeHeight)
        : type == QLatin1String("regular") ? regularPlanIcon(theme, kMyAccountBadgeHeight)
                                           : freePlanIcon(theme, kMyAccountBadgeHeight);
    // resolveAsset keeps each answer for the run: every badge is looked up once.
    m_badge = static_cast<FutureAssetImage *>(
        futureAssetImage(resolveAsset(QStringLiteral("assets/images/themes/{{theme}}/") + type +
                                      QStringLiteral("_badge.png")),
                         fallback, std::nullopt, kMyAccountBadgeWidth, kMyAccountBadgeHeight));
    m_badge->setObjectName(QStringLiteral("my_account_badge_") + type);
    // The fixed size keeps the row from shifting when the image takes the place of the fallback
    // icon.
    m_badge->setFixedSize(kMyAccountBadgeWidth, kMyAccountBadgeHeight);
    // The row holds stretch, label, stretch; index 1 puts the badge before the label and inside
    // the stretches, so the pair stays centred.
    static_cast<QHBoxLayout *>(m_planRow->layout())->insertWidget(1, m_badge);
}

// Wrapped text makes the height depend on the width, so the layout is asked for its height at the
// host's width. Before the host has a width, the page's preferred one stands in; a layout without
// height-for-width gives its plain size hint.
void MyAccountPage::fitPlansSection()
{
    QLayout *layout = m_plans->layout();
    const int width = m_plansHost->width() > 0 ? m_plansHost->width() : m_plans->sizeHint().width();
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                             : m_plans->sizeHint().height();
    m_plansHost->setFixedHeight(height);
}

bool MyAccountPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_plansHost && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        // fitPlansSection resizes the host itself. A change from 360x500 to 360x620 keeps the
        // width and stops here, which prevents a needless second fit; 360 to 400 wide fits again.
        if (resize->size().width() != resize->oldSize().width())
            fitPlansSection();
    } else if (watched == m_plans && event->type() == QEvent::LayoutRequest) {
        fitPlansSection();
    }
    // Both events are only observed, so they still go on to the base class and their widgets.
    return toolkit::Page::eventFilter(watched, event);
}

QCoro::Task<void> MyAccountPage::confirmDeletion()
{
    // The page can be destroyed while the dialog is open. After the co_await, members may be
    // touched only through this pointer, once it has been tested.
    QPointer<MyAccountPage> self(this);
    const QVariant answer = co_await confirmAndDeleteAccount(QPointer<const QWidget>(this));
    // Only a real boolean true counts. An invalid answer gives false, and so does the string
    // "true", which toBool alone would accept. A later attempt overwrites the result of an earlier
    // one.
    if (self)
        self->m_state.accountDeleted = answer.typeId() == QMetaType::Bool && answer.toBool();
}

} // namespace corvalen::app
