#pragma once

#include <chrono>
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>

#include "toolkit/ui/page.h"

class QLabel;
class QRadioButton;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class LoadingPopup;
class LocaleModel;
class PageScaffold;
struct PlanPrice;
class QrCodeView;

// The age of the point plans that a load from the share page accepts.
inline constexpr std::chrono::milliseconds kSharePlanMaxAge{60000};

// What the share page knows between builds; the redemption reads it and owns
// `redeemBusy` while it runs.
struct SharePageState {
    // The QR card: exactly this block becomes the shared or saved image. Null while the
    // page shows none (no user).
    QPointer<QWidget> qrCardKey;
    bool reloadPending = false;
    bool redeemBusy = false;
    bool signedIn = false;
    // "0" until the first dependency change; none without a signed-in user.
    std::optional<QString> uid = QStringLiteral("0");
    std::chrono::milliseconds planMaxAge = kSharePlanMaxAge;
    QString planType;
    qint64 points = 0;
    std::optional<QString> selectedPid;
};

// The configured "referral_link" followed by "?" or "&", "u=" and the uid, unencoded;
// empty without a configured link or without a uid.
QString referralLink(const std::optional<QString> &uid);

// The points label of a point plan: floor(points / 10) when the price's "points" is an
// integer text, else none.
std::optional<qint64> pointPlanPointsValue(const PlanPrice &plan);

// Route "share": the referral QR card and code, the share sheet, the points balance with
// the point plans and their redemption, the rewards and the history button. Main thread
// only.
class SharePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit SharePage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SharePage)

    SharePageState &state() { return m_state; }
    const SharePageState &state() const { return m_state; }
    // The loading popup of a running redemption (set and cleared by it).
    QPointer<LoadingPopup> &redeemPopup() { return m_redeemPopup; }

    QString currentReferralLink() const { return referralLink(m_state.uid); }

    // Null while not shown.
    QWidget *qrCard() const { return m_state.qrCardKey; }
    QrCodeView *qrCode() const { return m_qr; }
    QLabel *codeLabel() const { return m_codeValue; }
    QLabel *pointsLabel() const { return m_points; }
    toolkit::StyledButton *shareButton() const { return m_shareButton; }
    toolkit::StyledButton *redeemButton() const { return m_redeemButton; }
    toolkit::StyledButton *historyButton() const { return m_historyButton; }
    QList<QAbstractButton *> planOptions() const { return m_options; }

    // What the share button does: the share sheet when signed in, else the account prompt.
    void openShareSheet();
    void selectPlan(const QString &pid);

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void loadSharePageData();
    void rebuildReferralCard();
    void rebuildPointsCard();
    void redeemPressed();

    SharePageState m_state;
    QPointer<LoadingPopup> m_redeemPopup;

    PageScaffold *m_scaffold = nullptr;
    QWidget *m_referralCard = nullptr;
    QVBoxLayout *m_referralColumn = nullptr;
    QWidget *m_pointsCard = nullptr;
    QVBoxLayout *m_pointsColumn = nullptr;
    QrCodeView *m_qr = nullptr;
    QLabel *m_codeValue = nullptr;
    QLabel *m_points = nullptr;
    toolkit::StyledButton *m_shareButton = nullptr;
    toolkit::StyledButton *m_redeemButton = nullptr;
    toolkit::StyledButton *m_historyButton = nullptr;
    QList<QAbstractButton *> m_options;
    // What the referral card was last built for.
    bool m_referralBuilt = false;
    std::optional<QString> m_builtUid;
    QString m_builtLink;
    bool m_builtSignedIn = false;
};

// The home page's quick action that opens the share page: an icon and "share_home"
// (second brand: the icon above the label, else beside it).
class ShareCard final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ShareCard(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ShareCard)

    QSize sizeHint() const override;
    // Black while focused, else the secondary style's label colour.
    QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void retranslate();

    QPointer<LocaleModel> m_locale;
};

} // namespace corvalen::app
