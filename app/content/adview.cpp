#include "app/content/adview.h"

#include <utility>

#include <QLabel>
#include <QVBoxLayout>

namespace corvalen::app {

namespace {

AdSource &source()
{
    static AdSource s;
    return s;
}

} // namespace

bool AdRecord::anchored() const
{
    if (!data.is_object())
        return false;
    const auto it = data.find("field_behavior");
    if (it == data.end())
        return false;
    if (it->is_string())
        return it->get<std::string>().find("anchor") != std::string::npos;
    if (it->is_array())
        for (const auto &entry : *it)
            if (entry.is_string() && entry.get<std::string>() == "anchor")
                return true;
    return false;
}

void setAdSource(AdSource s)
{
    source() = std::move(s);
}

std::optional<AdRecord> pickAdForRegion(const QString &region)
{
    if (!source().pick)
        return std::nullopt;
    return source().pick(region);
}

bool isRegionShowing(const QString &region)
{
    return source().showing && source().showing(region);
}

bool adCacheEmpty()
{
    return !source().cacheEmpty || source().cacheEmpty();
}

AdView::AdView(AdRecord record, std::function<void()> onRebuild, QWidget *parent)
    : QWidget(parent), m_record(std::move(record)), m_onRebuild(std::move(onRebuild))
{
    setObjectName(QStringLiteral("ad_view"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QString title = m_record.id;
    if (m_record.data.is_object()) {
        const auto it = m_record.data.find("title");
        if (it != m_record.data.end() && it->is_string())
            title = QString::fromStdString(it->get<std::string>());
    }
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("ad_title"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

void AdView::requestRebuild()
{
    if (m_onRebuild)
        m_onRebuild();
}

} // namespace corvalen::app
