#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/connection/regionlistview.h"
#include "app/connection/state/nodemodel.h"
#include "toolkit/ui/page.h"

class QProgressBar;
class QStackedWidget;
class QTabBar;
class QTimer;

namespace corvalen::app {

class KeyValueStore;
class PageScaffold;

// The "nodes" route: a tab per node type shown to the user (a fourth for administrators)
// with its region list, the country action, the configured notice bar and, on the SVIP
// tab, the regular-vs-VIP popup a limited number of times. Main thread only.
class NodeListPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit NodeListPage(QVariantMap args = {}, QWidget *parent = nullptr);
    ~NodeListPage() override;
    Q_DISABLE_COPY_MOVE(NodeListPage)

    // 1 for "regular", 2 for "vip", 0 otherwise.
    static int initialTabFor(const QString &type);

    // The route's arguments as converted.
    const QVariantMap &arguments() const { return m_arguments; }
    QTabBar *tabBar() const { return m_tabs; }
    QList<RegionListView *> lists() const;
    QWidget *countryAction() const { return m_countryAction; }
    QWidget *noticeBar() const { return m_notice; }
    QProgressBar *progress() const { return m_progress; }
    int diffPopupCount() const { return m_diffPopupCount; }
    bool notShowAgain() const { return m_notShowAgain; }
    void setNotShowAgain(bool value) { m_notShowAgain = value; }
    // The tab types in order.
    QStringList tabTypes() const { return m_tabTypes; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void buildTabs();
    void onTabClicked(int index);
    QCoro::Task<void> start();
    QCoro::Task<void> reloadForCountry();
    QCoro::Task<void> showRegularVsVip();
    QCoro::Task<void> askCountry();
    void updateProgress();
    void updateCountryAction();
    void updateNoticeBar();

    QVariantMap m_arguments;
    int m_initialTab = 0;
    int m_diffPopupCount = 0;
    bool m_notShowAgain = false;
    bool m_vipPopupShowing = false;
    bool m_admin = false;
    std::optional<QString> m_lastCountry;
    std::shared_ptr<KeyValueStore> m_store;
    PageScaffold *m_scaffold = nullptr;
    QWidget *m_countryAction = nullptr;
    QWidget *m_notice = nullptr;
    QProgressBar *m_progress = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QTimer *m_progressPoll = nullptr;
    QStringList m_tabTypes;
    QList<QPointer<RegionListView>> m_lists;
};

} // namespace corvalen::app
