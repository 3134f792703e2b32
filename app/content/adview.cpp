#include "app/content/adview.h"

#include <utility>

#include <QLabel>
#include <QVBoxLayout>

namespace corvalen::app {

AdView::AdView(AdPick pick, std::function<void()> onRebuild, QWidget *parent)
    : QWidget(parent), m_pick(std::move(pick)), m_onRebuild(std::move(onRebuild))
{
    setObjectName(QStringLiteral("ad_view"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(m_pick.title(), this);
    label->setObjectName(QStringLiteral("ad_title"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

void AdView::setPick(AdPick pick)
{
    m_pick = std::move(pick);
    findChild<QLabel *>(QStringLiteral("ad_title"))->setText(m_pick.title());
}

void AdView::requestRebuild()
{
    if (m_onRebuild)
        m_onRebuild();
}

} // namespace corvalen::app
