/*
 * Stacks the e-mail, phone and password cards in one scrolling column and keeps them current. The
 * constructor builds the column and fills it through addSection, setUp names the two models to
 * watch, refresh retitles the page and rebuilds the cards, and removed ends their code countdowns.
 */
#include "app/account/accountmanagepage.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/editsection.h"
#include "app/account/emailsection.h"
#include "app/account/passwordsection.h"
#include "app/account/phonesection.h"
#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/localization.h"
#include "app/ui/pagescaffold.h"

namespace corvalen::app {

AccountManagePage::AccountManagePage(QVariantMap, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("account_manage_page"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("account_manage_cards"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(4, 12, 4, 24);
    m_column->setSpacing(16);

    // Added first but kept last: it takes the spare height, so the cards stay at the top.
    m_column->addStretch(1);
    m_email = new EmailEditSection(content);
    addSection(m_email);
    addSection(new PhoneEditSection(content));
    addSection(new PasswordEditSection(content));

    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("account_manage_title"));
    QScrollArea *body = scrollingPageBody(content);
    // A bar would push the 400-wide buttons out of the 420 window; wheel and focus scroll.
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scaffold = PageScaffold::fill(this, body, std::move(options));
}

AccountManagePage::~AccountManagePage() = default;

void AccountManagePage::addSection(AccountEditSection *section)
{
    // Above the closing stretch, in the order added.
    m_column->insertWidget(int(m_sections.size()), section);
    // The list's size is the next insert position, so it must grow with each card: e-mail goes in
    // at 0, phone at 1, password at 2, and the stretch moves down each time.
    m_sections.append(section);
}

void AccountManagePage::setUp()
{
    watch<UserModel>();
    watch<LocaleModel>();
}

void AccountManagePage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("account_manage_title")));
    for (AccountEditSection *section : std::as_const(m_sections))
        section->rebuild();
}

void AccountManagePage::removed()
{
    for (AccountEditSection *section : std::as_const(m_sections))
        section->cancelCodeCountdown();
}

} // namespace corvalen::app
