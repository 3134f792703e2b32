#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "app/connection/splitrulerows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace corvalen::app {

// How long a rule error stays under the add row.
inline constexpr std::chrono::milliseconds kRuleErrorDuration{3000};

// The popular sites of the configuration, with the logos fetched during this run.
QVariantList popularSitesWithLogos();
// Keeps a fetched logo for the popular site of that name for the rest of the run.
void rememberPopularSiteLogo(const QString &name, const QString &logo);
// Tests: forget the fetched logos.
void resetPopularSiteLogosForTesting();

// The domain rules of one split mode in splitRouteRules(): the mode's rules (newest
// first), the add row (match type, domain, add button, error line) and the popular sites
// not yet in the list. Every change is made in splitRouteRules() and followed by the
// change handler, which saves. Main thread only.
class SplitRoutingEditor final : public QWidget {
    Q_OBJECT
public:
    SplitRoutingEditor(QString modeKey, std::function<void()> onChanged, QWidget *parent = nullptr);
    ~SplitRoutingEditor() override;
    Q_DISABLE_COPY_MOVE(SplitRoutingEditor)

    static const QStringList &matchTypes();

    const QString &modeKey() const { return m_modeKey; }
    void addDomainRule();
    void addPopularSite(const QString &name);
    void removeDomainRule(int position);
    void showRuleError(const QString &key);
    void showRuleDescription(const QString &text);
    // Fetches the missing popular-site logos and shows them once all have answered.
    QCoro::Task<void> fetchPopularSiteLogos();
    void storePopularSiteLogo(const QString &logo, int position);
    // The answer to the logo fetch of the rule `name` added at `position`.
    void ruleLogoArrived(const QString &logo, int position, const QString &name);
    // Every text again, in the current language.
    void refreshTexts();

    // The mode's rules as shown (not a copy of the store: read at each call).
    QVariantList rules() const;
    QLineEdit *domainInput() const { return m_input; }
    QComboBox *matchTypeBox() const { return m_matchType; }
    QToolButton *addButton() const { return m_add; }
    QString selectedMatchType() const;
    bool errorShowing() const { return m_errorShowing; }
    const QString &errorKey() const { return m_errorKey; }
    QLabel *errorLabel() const { return m_errorText; }
    // The rules' rows (one list view, whatever their number).
    SplitRuleList *ruleList() const { return m_ruleList; }
    // The popular-site rows shown now, in order.
    QList<SplitRuleRow *> visibleSiteRows() const;
    const QSet<int> &ruleLogosLoading() const { return m_ruleLogosLoading; }
    const QSet<int> &siteLogosLoading() const { return m_siteLogosLoading; }
    // Tests: a shorter error line.
    void setErrorDurationForTesting(std::chrono::milliseconds duration)
    {
        m_errorDuration = duration;
    }

Q_SIGNALS:
    // After each redraw the editor did on its own (a logo arrived, the popular logos came).
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QVariantList modeRules() const;
    // The box as wide as the chosen type, its list as wide as the longest.
    void fitMatchTypeBox();
    void setModeRules(const QVariantList &rules);
    void syncRuleRows();
    void insertRuleRowAtTop();
    void removeRuleRowAt(int position);
    void updateRuleRow(int position);
    void updateRuleHeader();
    void syncSiteRows();
    void hideRuleError();
    void describeRule(int position);
    void addSiteOfRow(SplitRuleRow *row);
    // What the row of `rule` shows, its subtitle from `subtitles` (by match type) once made.
    SplitRuleItem ruleItem(const QVariantMap &rule, int position,
                           QHash<QString, QString> &subtitles) const;

    QString m_modeKey;
    std::function<void()> m_onChanged;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_rulesHeader = nullptr;
    SplitRuleList *m_ruleList = nullptr;
    QLabel *m_addHeader = nullptr;
    QComboBox *m_matchType = nullptr;
    QLineEdit *m_input = nullptr;
    QToolButton *m_add = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_sitesHeader = nullptr;
    QVBoxLayout *m_siteListLayout = nullptr;
    QList<SplitRuleRow *> m_siteRows;
    bool m_errorShowing = false;
    QString m_errorKey;
    QTimer *m_errorTimer = nullptr;
    std::chrono::milliseconds m_errorDuration = kRuleErrorDuration;
    QSet<int> m_ruleLogosLoading;
    QSet<int> m_siteLogosLoading;
    bool m_logosFetched = false;
};

} // namespace corvalen::app
