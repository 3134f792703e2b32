#pragma once

#include <chrono>
#include <functional>

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace corvalen::app {

// How long a rule error stays under the add row.
inline constexpr std::chrono::milliseconds kRuleErrorDuration{3000};

// The Base64 image of a logo text (the part after its last ","), fitted into 32 x 32; a
// null pixmap when there is none or it does not decode (which goes to the debug log).
QPixmap siteLogoPixmap(const QString &logo);

// The popular sites of the configuration, with the logos fetched during this run.
QVariantList popularSitesWithLogos();
// Keeps a fetched logo for the popular site of that name for the rest of the run.
void rememberPopularSiteLogo(const QString &name, const QString &logo);
// Tests: forget the fetched logos.
void resetPopularSiteLogosForTesting();

class SplitRuleRow;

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
    QList<SplitRuleRow *> ruleRows() const { return m_ruleRows; }
    // The popular-site rows shown now, in order.
    QList<SplitRuleRow *> visibleSiteRows() const;
    const QSet<int> &ruleLogosLoading() const { return m_ruleLogosLoading; }
    const QSet<int> &siteLogosLoading() const { return m_siteLogosLoading; }
    // Tests: a shorter error line.
    void setErrorDurationForTesting(std::chrono::milliseconds duration) { m_errorDuration = duration; }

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
    void describeRule(SplitRuleRow *row);
    void removeRow(SplitRuleRow *row);
    void addSiteOfRow(SplitRuleRow *row);
    SplitRuleRow *makeRuleRow(const QVariantMap &rule);

    QString m_modeKey;
    std::function<void()> m_onChanged;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_rulesHeader = nullptr;
    QWidget *m_ruleList = nullptr;
    QVBoxLayout *m_ruleListLayout = nullptr;
    QList<SplitRuleRow *> m_ruleRows;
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

// One row of the editor, drawn in one piece: logo (or a busy ring while it loads), title,
// optional subtitle and a round button at the right (red minus: remove; green plus: add).
// A click on the button emits buttonClicked, anywhere else clicked.
class SplitRuleRow final : public QWidget {
    Q_OBJECT
public:
    enum class Action { Remove, Add };
    SplitRuleRow(Action action, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SplitRuleRow)

    void setContent(const QString &title, const QString &subtitle, const QString &logo);
    void setLoading(bool loading);
    void setKey(const QString &key) { m_key = key; }
    const QString &key() const { return m_key; }
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    const QString &logo() const { return m_logo; }
    bool loading() const { return m_loading; }
    bool hasLogoImage() const { return !m_pixmap.isNull(); }
    Action action() const { return m_action; }
    QRect buttonRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clicked();
    void buttonClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Action m_action;
    QString m_key;
    QString m_title;
    QString m_subtitle;
    QString m_logo;
    QPixmap m_pixmap;
    bool m_loading = false;
    QWidget *m_spinner = nullptr;
};

} // namespace corvalen::app
