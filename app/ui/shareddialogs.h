#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace corvalen::app {

class AlertDialogBox;

// The plan-refusal dialog: the primary button closes it with true, the extra
// "share_and_earn" button with the text "share".
AlertDialogBox *buildShareAndEarnDialog(QWidget *header, QColor titleColor, const QString &title,
                                        const QString &message, const QString &buttonKey);
// Asks whether to repair the network; true means yes.
AlertDialogBox *repairNetworkDialog();
// Tells that the repair succeeded.
AlertDialogBox *repairNetworkSuccessDialog();
// The dialog after a redemption (a code, or points): a success icon (60, the theme's
// accent) and "redeem_success".
AlertDialogBox *redeemSuccessDialog();

} // namespace corvalen::app
