/*
 * Builds ready-made alert dialogs: each function fills an AlertDialogOptions with translated
 * texts, moves it into a new AlertDialogBox and returns that. No parent is set here and the answer
 * is not awaited, so both are left to the caller.
 */
#include "app/ui/shareddialogs.h"

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/buttonstyles.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

// Both success dialogs, repair and redemption, draw this glyph, so a change shows in the two of
// them.
constexpr char32_t kRedeemSuccessIcon = 0xE159;

} // namespace

AlertDialogBox *buildShareAndEarnDialog(QWidget *header, QColor titleColor, const QString &title,
                                        const QString &message, const QString &buttonKey)
{
    const auto brand = brandTheme();
    // Created without a parent; it reaches the dialog through extraAction below.
    auto *share = new toolkit::StyledButton(translateFirst({QStringLiteral("share_and_earn")}));
    share->setObjectName(QStringLiteral("share_and_earn_button"));
    toolkit::ButtonStyle style = dangerButtonStyle(*brand);
    style.padding = QMargins(20, 0, 20, 0);
    share->setButtonStyle(style);
    share->setLabelFont(20);
    // The button is also the connection's context, so the captured pointer cannot outlive it. The
    // dialog does not exist yet at this point, which is why the click starts from the button to
    // close whatever dialog then encloses it.
    QObject::connect(share, &QAbstractButton::clicked, share,
                     [share]() { closeEnclosingDialog(share, QStringLiteral("share")); });
    AlertDialogOptions o;
    o.header = header;
    o.showClose = true;
    o.title = title;
    o.titleColor = titleColor;
    o.message = message;
    o.buttonText = translateFirst({buttonKey});
    o.fullWidthButton = true;
    o.extraAction = share;
    return new AlertDialogBox(std::move(o));
}

AlertDialogBox *repairNetworkDialog()
{
    AlertDialogOptions o;
    o.showClose = true;
    o.title =
        translateFirst({QStringLiteral("repair_network_title"), QStringLiteral("repair_network")});
    o.buttonText = translate(QStringLiteral("repair_network"));
    TranslateOptions t;
    t.defaultText = QString();
    o.message = translate(QStringLiteral("repair_network_desc"), t);
    return new AlertDialogBox(std::move(o));
}

AlertDialogBox *repairNetworkSuccessDialog()
{
    AlertDialogOptions o;
    // The accent is read once, while the dialog is being built.
    o.header =
        new toolkit::IconView(kRedeemSuccessIcon, 60, QColor::fromRgba(brandTheme()->accent()));
    o.title = translate(QStringLiteral("repair_network_success_title"));
    TranslateOptions t;
    t.defaultText = QString();
    o.message = translate(QStringLiteral("repair_network_succes_desc"), t);
    return new AlertDialogBox(std::move(o));
}

AlertDialogBox *redeemSuccessDialog()
{
    AlertDialogOptions o;
    o.header =
        new toolkit::IconView(kRedeemSuccessIcon, 60, QColor::fromRgba(brandTheme()->accent()));
    o.title = translate(QStringLiteral("redeem_success"));
    return new AlertDialogBox(std::move(o));
}

} // namespace corvalen::app
