#pragma once

#include <QAbstractButton>

class QLabel;

namespace corvalen::app {

class NodeModel;

// The home view of the selected region and its node tier; a tap opens "nodes" with the
// selection's type (or the user's plan type when nothing is selected), replacing the
// stack. Redraws when the node or user model notifies. Main thread only.
class NodeSelector final : public QAbstractButton {
    Q_OBJECT
public:
    explicit NodeSelector(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(NodeSelector)

    // The region's display name, or the "not_selected" text.
    QString regionText() const;
    // "node_svip", "node_vip" or "node_free" text of the selection's type; empty when none.
    QString tierText() const;
    QSize sizeHint() const override;
    // Follows the node, user and locale models of the screen tree it is placed in; the
    // page calls it once the tree holds it (showing it does too).
    void attachModels();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void onTap();

    bool m_subscribed = false;
    QString m_region;
    QString m_regionText;
    QString m_tierText;
    QString m_type;
};

} // namespace corvalen::app
