#pragma once

#include <optional>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>

#include "app/foundation/records.h"
#include "toolkit/ui/showngate.h"

class QTimer;

namespace corvalen::app {

class NodeModel;

// The home view of the selected region and its node tier; a tap opens "nodes" with the
// selection's type (or the user's plan type when nothing is selected), replacing the
// stack. For a new user with an access and no selection it chooses the first free region
// quietly, once; administrators see the selected node's name, state and provider under
// it. Redraws when the node, user, access or locale model notifies. Main thread only.
class NodeSelector final : public QAbstractButton {
    Q_OBJECT
public:
    explicit NodeSelector(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(NodeSelector)

    // The region's display name, or "not_selected" / "region_select" without a region.
    QString regionText() const;
    // "node_svip", "node_vip" or "node_free" text of the selection's type; empty when none.
    QString tierText() const;
    // The administrator line; empty for everybody else.
    QString adminText() const { return m_adminText; }
    bool adminLineDisabled() const { return m_adminDisabled; }
    // A progress mark stands where the flag goes.
    bool showsProgress() const { return m_busy; }
    // None: the automatic pick has not run; true: it runs; false: it has ended.
    std::optional<bool> autoPickState() const { return m_autoPick; }
    // The flag asset the selector draws for the selected region; empty without one.
    QString flagPath() const { return m_flagPath; }
    QSize sizeHint() const override;
    // Follows the node, user, access and locale models of the screen tree it is placed in;
    // the page calls it once the tree holds it (showing it does too).
    void attachModels();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void onTap();
    void startAutoPick(NodeModel &nodes, bool admin);
    QCoro::Task<void> runAutoPick(QString type, QString region, QList<NodeRecord> nodes);
    void onRegionFlagError();

    bool m_subscribed = false;
    bool m_busy = false;
    bool m_adminDisabled = false;
    bool m_clearScheduled = false;
    std::optional<bool> m_autoPick;
    QString m_region;
    QString m_regionText;
    QString m_tierText;
    QString m_type;
    QString m_adminText;
    QString m_flagPath;
    QTimer *m_spin = nullptr;
    int m_spinAngle = 0;
    // Last: it goes first, before the spinner its callbacks drive.
    toolkit::ShownGate m_spinGate;
};

} // namespace corvalen::app
