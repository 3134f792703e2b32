#include "app/shell/routepages.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/shell/apptheme.h"
#include "app/shell/buttonstyles.h"
#include "app/shell/localemodel.h"
#include "app/shell/pagescaffold.h"
#include "toolkit/ui/router.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

QScrollArea *scrollingBody(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

} // namespace

RoutePage::RoutePage(QString routeName, QVariantMap arguments, QWidget *parent)
    : toolkit::Page(parent), m_routeName(std::move(routeName)), m_arguments(std::move(arguments))
{
    setObjectName(m_routeName + QStringLiteral("_page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageScaffoldOptions o;
    o.title = translate(m_routeName);
    m_scaffold = new PageScaffold(scrollingBody(new QWidget), o, this);
    layout->addWidget(m_scaffold);
}

void RoutePage::dependenciesChanged()
{
    watch<LocaleModel>();
}

void RoutePage::refresh()
{
    m_scaffold->setTitle(translate(m_routeName));
}

NotFoundPage::NotFoundPage(QWidget *parent) : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("not_found_page"));
    const auto brand = brandTheme();
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(30, 30, 30, 30);
    col->addStretch();
    auto *body = new QLabel(translate(QStringLiteral("error_404_body")));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    col->addWidget(body);
    col->addSpacing(50);
    auto *home = new toolkit::StyledButton(translate(QStringLiteral("return_home")));
    home->setObjectName(QStringLiteral("return_home_button"));
    home->setButtonStyle(filledButtonStyle(*brand, true));
    home->setLabelFont(16);
    connect(home, &QAbstractButton::clicked, this, [this]() {
        if (auto *router = toolkit::Router::of(this))
            router->go(QStringLiteral("/"));
    });
    m_home = home;
    col->addWidget(home);
    col->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("error_404"));
    layout->addWidget(new PageScaffold(scrollingBody(content), o, this));
}

} // namespace corvalen::app
