/*
 * Lets the user pick a payment method in a dialog and hands the choice back to the coroutine that
 * awaits it. The constructor reads two configuration lists, preselects the first method and builds
 * the widgets, and refresh() then styles the tiles from m_selected. A click on a tile passes
 * through selectMethod() to refresh(), while the pay button closes the route with m_selected,
 * which choose() unpacks from the dialog's result. build() must run once and before refresh(),
 * because it fills m_tiles.
 */
#include "app/plans/paymentmethodsheet.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/paymentpendingpage.h"
#include "app/ui/apptheme.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/flowlayout.h"
#include "toolkit/ui/keyboardnavigation.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

constexpr char32_t kMethodPlaceholderIcon = 0xE13E; // card_giftcard
constexpr char32_t kMethodCloseIcon = 0xE16A;       // close
constexpr int kMethodTileWidth = 110;
constexpr int kMethodImageSize = 48;

// Keeps a key that is missing (no value) apart from one that is present but empty;
// paymentMethodsFrom() answers the two differently.
std::optional<QString> methodConfigValue(const char *key)
{
    const QHash<QString, QString> &config = remoteConfig();
    const auto it = config.constFind(QString::fromLatin1(key));
    if (it == config.cend())
        return std::nullopt;
    return *it;
}

} // namespace

// The order of the pieces is kept, and it decides both the tile order and the preselected method.
// For example "CreditCard| usdt|" gives "creditcard", "usdt" and an empty last entry.
QStringList paymentMethodsFrom(const std::optional<QString> &value)
{
    QStringList methods;
    if (!value)
        return methods;
    for (const QString &piece : value->toLower().split(u'|'))
        methods.append(piece.trimmed());
    return methods;
}

// The comparison is case-sensitive and counts on the lower case made by paymentMethodsFrom(). Just
// the file name changes: "creditcard" loads card.png, but the sheet still returns "creditcard";
// "usdt" loads usdt.png.
QString PaymentMethodSheet::methodImagePath(const QString &method)
{
    const QString name = method == QLatin1String("creditcard") ? QStringLiteral("card") : method;
    return QStringLiteral("assets/images/themes/corvalen/") + name + QStringLiteral(".png");
}

PaymentMethodSheet::PaymentMethodSheet(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("payment_method_sheet"));
    // The white panel with its round corners is drawn by paintEvent(), not by a style sheet
    // background.
    setAttribute(Qt::WA_StyledBackground, false);
    // Built at once: the dialog route sizes the sheet when it is inserted.
    m_methods = paymentMethodsFrom(methodConfigValue("payment_methods"));
    m_recommended = paymentMethodsFrom(methodConfigValue("rec_payment_methods"));
    // first() must not be called on an empty list. Without methods m_selected stays empty, and
    // build() then creates no pay button that could return it.
    if (!m_methods.isEmpty())
        m_selected = m_methods.first();
    build();
    refresh();
}

QCoro::Task<std::optional<QString>> PaymentMethodSheet::choose(QWidget *context)
{
    toolkit::DialogOptions options;
    options.name = QStringLiteral("paymentMethod");
    options.maxWidth = 400;
    const QVariant result =
        co_await toolkit::showDialog(context, new PaymentMethodSheet(), options);
    // The pay button closes the sheet with a string and the close button with no value, so a
    // result of another type counts as no choice.
    if (result.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return result.toString();
}

// The value is stored without a look at m_methods, so the caller must pass one of them: the pay
// button returns m_selected as it stands.
void PaymentMethodSheet::selectMethod(const QString &method)
{
    m_selected = method;
    refresh();
}

// The layout answers because the height depends on the width: in a narrower sheet the tiles flow
// into more rows and the texts wrap.
int PaymentMethodSheet::heightForWidth(int width) const
{
    return layout() ? layout()->totalHeightForWidth(width) : 0;
}

QWidget *PaymentMethodSheet::payButton() const
{
    return m_pay;
}

QWidget *PaymentMethodSheet::closeButton() const
{
    return m_close;
}

// The widgets exist since the constructor, so the tiles are just styled again here. A second
// build() would add a second set.
void PaymentMethodSheet::setUp()
{
    refresh();
}

void PaymentMethodSheet::build()
{
    const BrandTheme &brand = *brandTheme();
    const QColor accent = QColor::fromRgba(brand.accent());
    // The tiles are white in both brands: the highlight must read on white, not on the panel.
    const QColor highlight = readableOn(accent, Qt::white);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->addStretch();
    auto *close = appBarIconButton(kMethodCloseIcon, Qt::black, this);
    toolkit::setAccessibleText(close, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_close")); });
    close->setObjectName(QStringLiteral("payment_method_close"));
    connect(close, &QAbstractButton::clicked, this, [this]() { closeRoute(); });
    m_close = close;
    top->addWidget(close);
    column->addLayout(top);

    m_title = toolkit::makeTextLabel(translate(QStringLiteral("payment_method_title")), 20, true,
                                     Qt::black, this, {.alignment = Qt::AlignHCenter});
    m_title->setObjectName(QStringLiteral("payment_method_title"));
    column->addWidget(m_title);

    // Returning here leaves m_tiles empty and m_pay null: refresh() then has nothing to style,
    // payButton() gives nullptr, and the close button is the one control on the sheet.
    if (m_methods.isEmpty()) {
        m_desc = toolkit::makeTextLabel(translate(QStringLiteral("payment_method_empty")), 14, true,
                                        Qt::black, this, {.alignment = Qt::AlignHCenter});
        m_desc->setObjectName(QStringLiteral("payment_method_empty"));
        column->addWidget(m_desc);
        column->addSpacing(8);
        return;
    }
    const QString desc = translate(QStringLiteral("payment_method_desc"));
    m_desc =
        toolkit::makeTextLabel(desc, 14, false, Qt::black, this, {.alignment = Qt::AlignHCenter});
    m_desc->setObjectName(QStringLiteral("payment_method_desc"));
    // Numbered steps read as a list and go to the left, other text is centred. "Note:\n1. A\n2. B"
    // counts as numbered, since two of its lines after the first begin with a digit.
    m_desc->setAlignment(isNumberedText(desc) ? Qt::AlignLeft : Qt::AlignHCenter);
    column->addWidget(m_desc);

    auto *tiles = new QWidget(this);
    auto *flow = new toolkit::FlowLayout(tiles, 10, 10);
    flow->setRunAlignment(toolkit::FlowLayout::RunAlignment::SpaceEvenly);
    for (const QString &method : m_methods) {
        auto *tile = new toolkit::StyledButton(QString(), tiles);
        tile->setObjectName(QStringLiteral("payment_method_") + method);
        // refresh() compares this property with m_selected to find the chosen tile, so it must
        // hold the method exactly as it stands in m_methods.
        tile->setProperty("method", method);
        tile->setFocusPolicy(Qt::StrongFocus);
        // One choice of several: the arrow keys move it, assistive tools hear radio buttons.
        tile->setCheckable(true);
        // Qt applies auto-exclusion among buttons of the same parent, so the tiles must stay
        // children of `tiles`.
        tile->setAutoExclusive(true);
        tile->setFixedWidth(kMethodTileWidth);
        auto *face = new QVBoxLayout(tile);
        face->setContentsMargins(8, 10, 8, 10);
        face->setSpacing(4);
        auto *placeholder = new toolkit::IconView(kMethodPlaceholderIcon, kMethodImageSize, accent);
        QWidget *image = futureAssetImage(resolveAsset(methodImagePath(method)), placeholder,
                                          std::nullopt, kMethodImageSize, kMethodImageSize);
        image->setParent(tile);
        face->addWidget(image, 0, Qt::AlignHCenter);
        auto *name =
            toolkit::makeTextLabel(translate(QStringLiteral("payment_method_") + method), 14, true,
                                   Qt::black, tile, {.alignment = Qt::AlignHCenter});
        face->addWidget(name);
        if (m_recommended.contains(method)) {
            auto *recommended =
                toolkit::makeTextLabel(translate(QStringLiteral("recommended")), 12, false,
                                       highlight, tile, {.alignment = Qt::AlignHCenter});
            recommended->setObjectName(QStringLiteral("payment_method_recommended"));
            face->addWidget(recommended);
        }
        // Mouse events pass through the face to the tile, so a click on the image or a label
        // counts as a click on the button. The loop has to follow the last child added, as
        // findChildren() sees just those present.
        for (QWidget *child : tile->findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The button's own hint knows only its label; the face, wrapped to the tile's width,
        // decides the height.
        tile->setFixedHeight(std::max(100, face->totalHeightForWidth(kMethodTileWidth)));
        // `method` is captured by value: the loop variable is gone by the time the tile is
        // clicked.
        connect(tile, &QAbstractButton::clicked, this, [this, method]() { selectMethod(method); });
        flow->addWidget(tile);
        m_tiles.append(tile);
    }
    column->addWidget(tiles);

    m_pay = new toolkit::StyledButton(translate(QStringLiteral("plan_pay")), this);
    m_pay->setObjectName(QStringLiteral("payment_method_pay"));
    m_pay->setLabelFont(16);
    toolkit::ButtonStyle pay = m_pay->buttonStyle();
    pay.fullWidth = true;
    pay.minimumSize = {0, 50};
    pay.shape = toolkit::BoxShape::stadium();
    // The style keeps these functions after build() has returned, so they capture the colours by
    // value and no local by reference.
    pay.fill = [accent](toolkit::ButtonStates) { return accent; };
    const QColor onAccent = textOnAccent(brand);
    pay.foreground = [onAccent](toolkit::ButtonStates) { return onAccent; };
    m_pay->setButtonStyle(pay);
    // Return on a method pays with it.
    toolkit::setDefaultButton(this, m_pay);
    // One result per sheet, however often the button is pressed before it closes.
    connect(m_pay, &QAbstractButton::clicked, this, [this]() {
        if (m_closing)
            return;
        m_closing = true;
        closeRoute(m_selected);
    });
    column->addWidget(m_pay);
}

// Reads the accent afresh on each call and replaces the style of each tile, so one call covers a
// changed choice as well as a changed brand.
void PaymentMethodSheet::refresh()
{
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    for (QWidget *widget : std::as_const(m_tiles)) {
        auto *tile = static_cast<toolkit::StyledButton *>(widget);
        const bool selected = tile->property("method").toString() == m_selected;
        toolkit::ButtonStyle style = tile->buttonStyle();
        style.shape = toolkit::BoxShape::rounded(8);
        style.fill = [](toolkit::ButtonStates) { return QColor(Qt::white); };
        // `selected` is captured as it is now, so a new choice shows only once refresh() has set a
        // new style. Focus arrives through the argument: an unselected tile has a grey line of 1,
        // which takes the accent when focused, and the selected one has 3 in the accent.
        style.side = [selected, accent](toolkit::ButtonStates s) {
            if (selected)
                return toolkit::BorderSide{accent, 3};
            return toolkit::BorderSide{
                s.testFlag(toolkit::ButtonState::Focused) ? accent : QColor(0xE0, 0xE0, 0xE0), 1};
        };
        tile->setButtonStyle(style);
        tile->setProperty("selected", selected);
        // Qt ignores setChecked(false) on the checked button of an exclusive group; checking the
        // new tile is what clears the old one. The result is therefore the same whichever of the
        // two comes first in the loop.
        tile->setChecked(selected);
    }
}

// The panel is white whatever the brand, which the black texts and the white tiles count on.
// Without NoPen the default pen would add an outline.
void PaymentMethodSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(rect(), 8, 8);
}

} // namespace corvalen::app
