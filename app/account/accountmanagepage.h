#pragma once

#include <QList>
#include <QVariantMap>

#include "toolkit/ui/page.h"

class QVBoxLayout;

namespace corvalen::app {

class AccountEditSection;
class EmailEditSection;
class PageScaffold;

// The page of the route "accountManage": the account's edit cards one below the other in
// a vertically scrolling body, titled "account_manage_title". The cards keep their own
// state; the page rebuilds them whenever the user model or the language changes. Main
// thread only.
class AccountManagePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit AccountManagePage(QVariantMap args = {}, QWidget *parent = nullptr);
    ~AccountManagePage() override;
    Q_DISABLE_COPY_MOVE(AccountManagePage)

    PageScaffold *scaffold() const { return m_scaffold; }
    const QList<AccountEditSection *> &sections() const { return m_sections; }
    EmailEditSection *emailSection() const { return m_email; }
    // The first card of type T; nullptr when there is none.
    template <typename T> T *section() const
    {
        for (AccountEditSection *s : m_sections)
            if (auto *found = qobject_cast<T *>(s))
                return found;
        return nullptr;
    }

protected:
    void setUp() override;
    void refresh() override;
    void removed() override;

private:
    // Appends a card under the others; the page owns it.
    void addSection(AccountEditSection *section);

    PageScaffold *m_scaffold = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<AccountEditSection *> m_sections;
    EmailEditSection *m_email = nullptr;
};

} // namespace corvalen::app
