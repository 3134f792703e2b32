/*
 * Provides two simple pages set in the shared PageScaffold: one shows a route's translated name as
 * its title over an empty body, the other an error text with a button that leads home. Both watch
 * LocaleModel, and their refresh methods set the translated text on the widgets that already
 * exist, so nothing has to be rebuilt for another language.
 */
#include "app/shell/routepages.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/ui/router.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

RoutePage::RoutePage(QString routeName, QVariantMap arguments, QWidget *parent)
    : toolkit::Page(parent)
    , m_routeName(std::move(routeName))
    , m_arguments(std::move(arguments))
{
    // The body reads the member because the parameter has been moved from. The route name
    // "languages" gives the object name "languages_page", and the bare name is also the
    // translation key of the title.
    setObjectName(m_routeName + QStringLiteral("_page"));
    PageScaffoldOptions o;
    o.title = translate(m_routeName);
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(new QWidget), o);
}

void RoutePage::dependenciesChanged()
{
    watch<LocaleModel>();
}

void RoutePage::refresh()
{
    m_scaffold->setTitle(translate(m_routeName));
}

NotFoundPage::NotFoundPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("not_found_page"));
    const auto brand = brandTheme();
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(30, 30, 30, 30);
    col->addStretch();
    m_body = new QLabel;
    m_body->setObjectName(QStringLiteral("error_404_body"));
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignCenter);
    col->addWidget(m_body);
    col->addSpacing(50);
    m_home = new toolkit::StyledButton;
    m_home->setObjectName(QStringLiteral("return_home_button"));
    m_home->setButtonStyle(filledButtonStyle(*brand, true));
    m_home->setLabelFont(16);
    // The router is looked up at the time of the click, and without one the click does nothing.
    // Passing this as the context ends the connection when the page is destroyed.
    connect(m_home, &QAbstractButton::clicked, this, [this]() {
        if (auto *router = toolkit::Router::of(this))
            router->go(QStringLiteral("/"));
    });
    col->addWidget(m_home);
    col->addStretch();
    PageScaffoldOptions o;
    o.title = QString();
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
    // Fills in the title, left empty above, and the body and button texts. It has to come last
    // because refresh uses all three pointers unchecked.
    refresh();
}

// Defined here because the header only forward-declares StyledButton, and the conversion to
// QWidget needs the full type.
QWidget *NotFoundPage::homeButton() const
{
    return m_home;
}

void NotFoundPage::dependenciesChanged()
{
    watch<LocaleModel>();
}

void NotFoundPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("error_404")));
    m_body->setText(translate(QStringLiteral("error_404_body")));
    m_home->setText(translate(QStringLiteral("return_home")));
}

} // namespace corvalen::app
