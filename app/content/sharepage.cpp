/*
 * Shows the share page, with the user's referral code, the points balance and the plans that
 * points can buy, and draws the home page's card that leads there. On a change in the watched
 * models, loadSharePageData copies the user's data into m_state and starts a load of the point
 * plans if the uid has changed. refresh then draws from m_state: the referral card when its inputs
 * differ from those last built, the points card on each pass. Choosing a plan goes the same way,
 * by changing m_state and asking for a refresh. ShareCard is separate and shares no state with the
 * page.
 */
#include "app/content/sharepage.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/pointsredeem.h"
#include "app/content/sharesheet.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/records.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/storemodel.h"
#include "app/service/apiclient.h"
#include "app/ui/accountprompt.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "app/ui/qrcodeview.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr char32_t kShareCardIcon = 0xE593; // share
constexpr int kShareWideButton = 400;
constexpr int kShareQrBox = 160;

// The black is fixed because these labels lie on white cards in both brands; a label on the page
// background needs its own style sheet, as the header in SharePage's constructor has.
QLabel *shareText(const QString &text, int pixelSize, bool bold, QWidget *parent,
                  Qt::Alignment align = Qt::AlignLeft)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(align);
    label->setStyleSheet(QStringLiteral("color: black; font-size: %1px; font-weight: %2;")
                             .arg(pixelSize)
                             .arg(bold ? 700 : 400));
    return label;
}

// The name serves as object name and as the style sheet's id selector, so the border applies to
// the card and not to the widgets inside it. The card owns the layout returned through column.
QWidget *shareCardFrame(const char *name, QWidget *parent, QVBoxLayout **column)
{
    auto *card = new QWidget(parent);
    card->setObjectName(QLatin1String(name));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#%1 { background: white; border: 1px solid %2; border-radius: 10px; }")
            .arg(QLatin1String(name), QColor::fromRgba(brandTheme()->accent()).name()));
    *column = new QVBoxLayout(card);
    (*column)->setContentsMargins(16, 16, 16, 16);
    (*column)->setSpacing(8);
    return card;
}

toolkit::StyledButton *sharePageButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new toolkit::StyledButton(text, parent);
    button->setObjectName(QLatin1String(name));
    toolkit::ButtonStyle style = primaryButtonStyle(*brandTheme());
    if (isLargeScreen())
        style.minimumSize.setWidth(kShareWideButton);
    button->setButtonStyle(style);
    if (!isLargeScreen())
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// Widgets are deleted later, not at once, because a rebuild can follow from a click on one of them
// and its handler may still be running. Hiding them keeps the old ones from showing beside the new
// until then.
void clearShareLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater(), w->hide();
        delete item;
    }
}

} // namespace

// Empty without a uid or without "referral_link" in the remote config; callers use the empty text
// as the sign that there is no link. For uid 42 the result ends in "u=42".
QString referralLink(const std::optional<QString> &uid)
{
    const auto &config = remoteConfig();
    const auto it = config.constFind(QStringLiteral("referral_link"));
    if (it == config.constEnd() || !uid)
        return {};
    return *it + querySeparator(*it) + QStringLiteral("u=") + *uid;
}

// The plan's price in points divided by ten and rounded down: "125" gives 12, and -25 gives -((25
// + 9) / 10) = -3. The value may be a string or an integer; a fraction, another type or text that
// is not a whole number gives nothing, and the plan is then listed without a value.
std::optional<qint64> pointPlanPointsValue(const PlanPrice &plan)
{
    if (!plan.price || !plan.price->is_object())
        return std::nullopt;
    const auto it = plan.price->find("points");
    if (it == plan.price->end())
        return std::nullopt;
    QString text;
    if (it->is_string())
        text = QString::fromStdString(it->get<std::string>());
    else if (it->is_number_integer())
        text = QString::number(it->get<qint64>());
    else
        return std::nullopt;
    bool ok = false;
    const qint64 points = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Floor, also below zero.
    return points >= 0 ? points / 10 : -((-points + 9) / 10);
}

SharePage::SharePage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("share"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("share_content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(16);

    auto *header =
        shareText(translate(QStringLiteral("share_header")), 16, true, content, Qt::AlignHCenter);
    header->setObjectName(QStringLiteral("share_header"));
    // On the page background, in the theme's text colour.
    header->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    column->addWidget(header);

    // The columns of this card and the next are kept as members because refresh empties and
    // refills them; the rewards card is filled once, here.
    m_referralCard = shareCardFrame("share_referral_card", content, &m_referralColumn);
    column->addWidget(m_referralCard);
    m_pointsCard = shareCardFrame("share_points_card", content, &m_pointsColumn);
    column->addWidget(m_pointsCard);

    QVBoxLayout *rewards = nullptr;
    QWidget *rewardsCard = shareCardFrame("share_rewards_card", content, &rewards);
    auto *rewardsTitle = shareText(translate(QStringLiteral("referral_header")), 16, true,
                                   rewardsCard, Qt::AlignHCenter);
    rewards->addWidget(rewardsTitle);
    rewards->addWidget(
        shareText(translate(QStringLiteral("share_method_header")), 14, true, rewardsCard));
    rewards->addWidget(
        shareText(translate(QStringLiteral("share_method_body")), 13, false, rewardsCard));
    rewards->addWidget(
        shareText(translate(QStringLiteral("point_reward_header")), 14, true, rewardsCard));
    rewards->addWidget(
        shareText(translate(QStringLiteral("point_reward_body")), 13, false, rewardsCard));
    rewards->addWidget(
        shareText(translate(QStringLiteral("point_reward_footnote")), 12, false, rewardsCard));
    column->addWidget(rewardsCard);

    m_historyButton = sharePageButton(translate(QStringLiteral("history_button")),
                                      "share_history_button", content);
    connect(m_historyButton, &QAbstractButton::clicked, this,
            []() { goToRoute(navigatorKey().currentContext(), QStringLiteral("shareHistory")); });
    column->addWidget(m_historyButton, 0, Qt::AlignHCenter);
    column->addStretch();

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("share_title"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
}

void SharePage::setUp()
{
    watch<LocaleModel>();
    // rebuildPointsCard just reads the store. This watch is what brings the page back when the
    // plans arrive.
    watch<StoreModel>();
}

void SharePage::dependenciesChanged()
{
    loadSharePageData();
}

void SharePage::loadSharePageData()
{
    const UserModel *users = watch<UserModel>();
    // Two things can be missing here: the model, which gives a null pointer, and the user inside
    // it, which gives an empty optional. hasRecord covers both.
    const std::optional<UserRecord> *record = users ? &users->user() : nullptr;
    const bool hasRecord = record && record->has_value();
    // Taken before m_state is overwritten, as the change of uid is worked out from it below.
    const std::optional<QString> oldUid = m_state.uid;

    m_state.signedIn = users && isSignedIn(*users);
    // The uid needs a signed-in user, while plan type and points come from the record whenever
    // there is one.
    m_state.uid = m_state.signedIn && hasRecord ? (*record)->uid : std::nullopt;
    m_state.planType = hasRecord ? (*record)->type : QStringLiteral("free");
    m_state.points = hasRecord ? (*record)->point : 0;

    const bool uidChanged = oldUid != m_state.uid;
    // Stays set until a load can really start, so a change of uid is not lost while the store or
    // its client is missing or a fetch is running; the next pass tries again.
    m_state.reloadPending = m_state.reloadPending || uidChanged;
    // The age drops to 0 for a new uid unless the old one was "0". From no uid to "42" or from
    // "42" to "43" it becomes 0; from "0" to "42", or on losing the uid, it keeps its value,
    // though the plans are still reloaded.
    if (oldUid != QStringLiteral("0") && uidChanged && m_state.uid)
        m_state.planMaxAge = std::chrono::milliseconds(0);

    StoreModel *store = read<StoreModel>();
    // A fetch flag that has no value yet counts as not running.
    if (m_state.reloadPending && store && store->api() &&
        !store->api()->fetchInProgressFlag(QStringLiteral("planspoint")).value_or(false)) {
        const QString token = hasRecord ? (*record)->token : QString();
        toolkit::spawn(
            store->loadPlans(QStringLiteral("point"), token, {}, {}, m_state.planMaxAge));
        m_state.reloadPending = false;
        // The age of 0 serves for one load; later ones go back to the usual limit. It is reset
        // here, where a load has started, so that it also survives a wait.
        m_state.planMaxAge = kSharePlanMaxAge;
    }
    showPageTour(this, QStringLiteral("share"));
}

void SharePage::refresh()
{
    // The link is compared as well as the uid because it also depends on the remote config.
    // Skipping needless rebuilds matters: each one replaces the widget in m_state.qrCardKey, which
    // openShareSheet hands to the sheet. m_referralBuilt forces the first build, when the values
    // may still equal their defaults.
    const QString link = referralLink(m_state.uid);
    if (!m_referralBuilt || m_builtUid != m_state.uid || m_builtLink != link ||
        m_builtSignedIn != m_state.signedIn)
        rebuildReferralCard();
    rebuildPointsCard();
}

void SharePage::rebuildReferralCard()
{
    clearShareLayout(m_referralColumn);
    // clearShareLayout has just scheduled these widgets for deletion. Without a uid nothing below
    // sets the pointers again, so they must not keep the old addresses.
    m_qr = nullptr;
    m_codeValue = nullptr;
    m_state.qrCardKey = nullptr;
    const QString link = referralLink(m_state.uid);
    m_referralBuilt = true;
    // The inputs of this build, for refresh to compare with on its next pass.
    m_builtUid = m_state.uid;
    m_builtLink = link;
    m_builtSignedIn = m_state.signedIn;

    // Without a uid the card holds the share button alone.
    if (m_state.uid) {
        // Exactly this block becomes the shared or saved image.
        auto *card = new QWidget(m_referralCard);
        card->setObjectName(QStringLiteral("share_qr_card"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("#share_qr_card { background: white; }"));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(6);
        // An empty default makes a missing translation come back as empty text, and the heading is
        // then left out.
        TranslateOptions optional;
        optional.defaultText = QString();
        if (const QString title = translate(QStringLiteral("share_qr_code_header"), optional);
            !title.isEmpty()) {
            auto *label = shareText(title, 14, true, card, Qt::AlignHCenter);
            label->setObjectName(QStringLiteral("share_qr_header"));
            column->addWidget(label);
        }
        // A uid without a configured link is possible; the code is then shown without a QR image.
        if (!link.isEmpty()) {
            m_qr = new QrCodeView(link, kShareQrBox, card);
            m_qr->setObjectName(QStringLiteral("share_qr_code"));
            m_qr->setFallbackTextShown(true);
            column->addWidget(m_qr, 0, Qt::AlignHCenter);
        }
        auto *codeTitle =
            shareText(translate(QStringLiteral("share_code")), 13, false, card, Qt::AlignHCenter);
        codeTitle->setObjectName(QStringLiteral("share_code_title"));
        column->addWidget(codeTitle);
        m_codeValue = shareText(*m_state.uid, 26, true, card, Qt::AlignHCenter);
        m_codeValue->setObjectName(QStringLiteral("share_code_value"));
        m_codeValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_codeValue);
        m_referralColumn->addWidget(card);
        // Set last, once the block is complete. The share button is added to the outer column and
        // not to this block, so it stays out of the image.
        m_state.qrCardKey = card;
    }

    m_shareButton =
        sharePageButton(translate(QStringLiteral("share_button")), "share_button", m_referralCard);
    connect(m_shareButton, &QAbstractButton::clicked, this, &SharePage::openShareSheet);
    m_referralColumn->addWidget(m_shareButton, 0, Qt::AlignHCenter);
}

void SharePage::rebuildPointsCard()
{
    clearShareLayout(m_pointsColumn);
    // The old options are about to be deleted, so the list must not keep pointers to them.
    m_options.clear();
    m_redeemButton = nullptr;
    const QColor accent = QColor::fromRgba(brandTheme()->accent());

    auto *balanceTitle = shareText(translate(QStringLiteral("balance_point")), 14, false,
                                   m_pointsCard, Qt::AlignHCenter);
    balanceTitle->setObjectName(QStringLiteral("share_balance_title"));
    m_pointsColumn->addWidget(balanceTitle);
    m_points = shareText(QString::number(m_state.points), 30, true, m_pointsCard, Qt::AlignHCenter);
    m_points->setObjectName(QStringLiteral("share_points"));
    m_pointsColumn->addWidget(m_points);

    const StoreModel *store = read<StoreModel>();
    const QList<PlanPrice> plans = store ? store->pointPlans() : QList<PlanPrice>();
    for (const PlanPrice &plan : plans) {
        const QString pid = plan.pid.value_or(QString());
        // The first plan is chosen by default, as soon as there are plans and nothing is selected.
        // Later rebuilds keep the choice, since selectedPid stays set.
        if (!m_state.selectedPid)
            m_state.selectedPid = pid;
        QString text = localizedPlanName(plan);
        // With a price of "300" points, the plan's name is followed by two spaces, "30" and the
        // translated word for the balance.
        if (const auto value = pointPlanPointsValue(plan))
            text += QStringLiteral("  ") + QString::number(*value) + QLatin1Char(' ') +
                    translate(QStringLiteral("history_balance"));
        auto *option = new QRadioButton(text, m_pointsCard);
        option->setObjectName(QStringLiteral("share_plan_") + pid);
        option->setProperty("pid", pid);
        // The checked option is meant to follow m_state.selectedPid alone. Without exclusivity a
        // click on the selected option unchecks it, and the refresh that selectPlan asks for
        // checks it again.
        option->setAutoExclusive(false);
        const bool selected = pid == m_state.selectedPid;
        option->setChecked(selected);
        option->setStyleSheet(
            QStringLiteral("QRadioButton { color: %1; font-size: 14px; font-weight: %2; }")
                .arg(selected ? readableOn(accent, Qt::white).name() : QStringLiteral("black"))
                .arg(selected ? 700 : 400));
        // The pid is captured by value because the loop variable is gone when the click comes. The
        // signal is clicked and not toggled, so setting the checked state in code does not count
        // as a choice.
        connect(option, &QAbstractButton::clicked, this, [this, pid]() { selectPlan(pid); });
        m_pointsColumn->addWidget(option);
        m_options.append(option);
    }

    // There is nothing to redeem until a plan has been selected, by default or by the user.
    if (m_state.selectedPid) {
        m_redeemButton = sharePageButton(translate(QStringLiteral("redeem_pass")),
                                         "share_redeem_button", m_pointsCard);
        connect(m_redeemButton, &QAbstractButton::clicked, this, &SharePage::redeemPressed);
        m_pointsColumn->addWidget(m_redeemButton, 0, Qt::AlignHCenter);
    }
}

void SharePage::selectPlan(const QString &pid)
{
    // Stored before the refresh is asked for: pid refers to the copy inside the clicked option's
    // handler, and the rebuild removes that option.
    m_state.selectedPid = pid;
    markNeedsRefresh();
}

void SharePage::openShareSheet()
{
    // The button is there for signed-out users too; for them it leads to the account prompt.
    if (!m_state.signedIn) {
        toolkit::spawn(promptAccountRequired(this));
        return;
    }
    const QString link = referralLink(m_state.uid);
    // A signed-in user may have no uid; the sheet then gets an empty uid, empty links and a null
    // QR block.
    auto *sheet = new ShareSheet(m_state.uid, link, link, m_state.qrCardKey);
    toolkit::DialogOptions o;
    o.name = QStringLiteral("shareSheet");
    o.maxWidth = 400;
    // The navigator's context comes first as the dialog's parent; the page stands in when there is
    // none.
    toolkit::openDialog(navigatorKey().currentContext() ? navigatorKey().currentContext() : this,
                        sheet, o);
}

void SharePage::redeemPressed()
{
    onRedeemPressed(*this);
}

ShareCard::ShareCard(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("share_card"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    retranslate();
    connect(this, &QAbstractButton::clicked, this,
            []() { goToRoute(navigatorKey().currentContext(), QStringLiteral("share")); });
}

void ShareCard::retranslate()
{
    setText(translate(QStringLiteral("share_home")));
    update();
}

void ShareCard::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // The card may be built before the texts arrive, and the home page outlives a
    // language switch: it follows the translations model.
    if (!m_locale) {
        // The lookup starts from this widget, so it waits until the card is shown and is repeated
        // on the next show if it finds nothing. Once the model is found the block is skipped,
        // which keeps the signal from being connected twice.
        m_locale = toolkit::readModel<LocaleModel>(this);
        if (m_locale)
            connect(m_locale, &toolkit::Model::changed, this, &ShareCard::retranslate);
    }
    // Catches a language change that came before the connection was made.
    retranslate();
}

QSize ShareCard::sizeHint() const
{
    // The icon and one line beside it; the home row makes it taller.
    return QSize(120, 44);
}

QColor ShareCard::labelColor() const
{
    // The focused look has its own fixed label colour; otherwise the style's colour for the
    // resting state is used, also while the card is pressed.
    if (hasFocus())
        return Qt::black;
    const toolkit::ButtonStyle style = secondaryButtonStyle(*brandTheme());
    return style.foreground(toolkit::ButtonStates());
}

void ShareCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const toolkit::ButtonStyle style = secondaryButtonStyle(*brandTheme());
    toolkit::ButtonStates states;
    if (isDown())
        states |= toolkit::ButtonState::Pressed;
    if (hasFocus())
        states |= toolkit::ButtonState::Focused;
    const toolkit::BorderSide side = style.side(states);
    p.setBrush(style.fill(states));
    p.setPen(side.width > 0 ? QPen(side.color, side.width) : QPen(Qt::NoPen));
    // Drawn one pixel inside the widget so that the border and its smoothed edge are not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kHomeCellRadius, kHomeCellRadius);

    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    // Must be set before the label is measured, since the painter's metrics follow its current
    // font.
    p.setFont(f);
    p.setPen(labelColor());
    const QString label = text();
    // Icon beside the label in both brands, as in the home cells next to it.
    const int textWidth = std::min(p.fontMetrics().horizontalAdvance(label), width() - 44);
    // Icon (22), gap (6) and text are centred as one group, with the text limited to the width
    // less 44. At width 120 a long label gets 76, so the group takes 104 and starts at 8; a label
    // of 50 gives a group of 78 that starts at 21.
    const qreal left = (width() - 22 - 6 - textWidth) / 2.0;
    toolkit::paintMaterialIcon(p, QRectF(left, (height() - 22) / 2.0, 22, 22), kShareCardIcon,
                               accent);
    // The text starts 28 to the right of the icon's left edge, which is icon plus gap. The 2 extra
    // pixels give a label that just fits some slack, so it is not shortened.
    const QRect box(int(left) + 28, 0, textWidth + 2, height());
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(label, Qt::ElideRight, box.width()));
}

void ShareCard::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // Fill, border and label colour depend on the focus, so the card is drawn again when it comes
    // and, below, when it goes.
    update();
}

void ShareCard::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace corvalen::app
