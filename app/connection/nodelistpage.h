#pragma once

#include <QHash>
#include <QPixmap>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "app/connection/state/nodemodel.h"
#include "toolkit/ui/page.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTabBar;
class QTimer;
class QVBoxLayout;

namespace corvalen::app {

class KeyValueStore;
class PageScaffold;

// Regions that share a prefix (the code's first "_"-part in lower case), in sorted order.
struct RegionGroup {
    QString prefix;
    QStringList regions;
};

// A tab's regions sorted (regionLess; ties keep the order of `codes`) and grouped, groups in the order their prefix first appears.
struct RegionListPlan {
    QList<RegionGroup> groups;
    // Region code or group prefix -> masked name ("3", "3 - 2"); filled only with masking on.
    QHash<QString, QString> maskedNames;
};
RegionListPlan planRegionList(const QStringList &codes, const QHash<QString, int> &weights, bool masking);

// The masked region names by node type that the last node list build produced; the home
// selector reads them. The page writes the whole map to the secure entry "maskedNoded".
QHash<QString, QHash<QString, QString>> &nodeListMaskedNames();

// The flag codes drawn with the brand's alias flag: the node model's, and those whose flag
// image failed to load since.
QSet<QString> flagAliasCodes(const NodeModel *nodes);
void noteMissingFlag(const QString &region);

// The display name of a region (or, with `prefixOnly`, of a group): the remote name in the
// current language, else the translation, else the code.
QString regionDisplayName(const NodeModel *nodes, const QString &region, bool prefixOnly = false);

// One row of a region list: a flag, a text, highlighted when selected; a tap runs the
// row's action.
class RegionRow final : public QWidget {
    Q_OBJECT
public:
    RegionRow(QString flagRegion, QString text, bool selected, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionRow)

    const QString &text() const { return m_text; }
    bool isSelected() const { return m_selected; }
    // A distinct colour for a disabled node (a second one for the selected disabled node).
    void setDisabledLook(bool disabled) { m_disabledLook = disabled; }
    bool disabledLook() const { return m_disabledLook; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_flag;
    QString m_text;
    bool m_selected;
    bool m_disabledLook = false;
};

// A group row: a header row (flag, title, fold arrow) over its child rows.
class RegionGroupRow final : public QWidget {
    Q_OBJECT
public:
    RegionGroupRow(QString flagRegion, QString title, bool expanded, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionGroupRow)

    const QString &title() const { return m_title; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void addChild(QWidget *child);
    QWidget *header() const { return m_header; }
    QList<QWidget *> children() const { return m_children; }

private:
    QString m_title;
    bool m_expanded;
    QWidget *m_header = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyColumn = nullptr;
    QList<QWidget *> m_children;
};

// The region list of one node type; rebuilt from the node model on every notify.
class RegionListView final : public QWidget {
    Q_OBJECT
public:
    RegionListView(QString type, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionListView)

    const QString &type() const { return m_type; }
    const RegionListPlan &plan() const { return m_plan; }
    // Every row, group rows included, in build order.
    QList<QWidget *> rows() const;
    QWidget *divider() const { return m_divider; }
    void rebuild();

private:
    QWidget *regionRowFor(const QString &region, const QString &prefix, const QList<NodeRecord> &nodes);
    QWidget *nodeRowFor(const QString &region, const NodeRecord &node);
    void tapRegion(const QString &region, const QList<NodeRecord> &nodes);

    QString m_type;
    RegionListPlan m_plan;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_divider = nullptr;
};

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
