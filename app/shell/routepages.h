#pragma once

#include <QString>
#include <QVariantMap>

#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class PageScaffold;

// The page of a route whose screen is built by a later feature: its title in the page
// frame, and the arguments the route converted for it.
class RoutePage final : public toolkit::Page {
    Q_OBJECT
public:
    RoutePage(QString routeName, QVariantMap arguments, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RoutePage)

    const QString &routeName() const { return m_routeName; }
    const QVariantMap &arguments() const { return m_arguments; }

protected:
    void dependenciesChanged() override;
    void refresh() override;

private:
    QString m_routeName;
    QVariantMap m_arguments;
    PageScaffold *m_scaffold = nullptr;
};

// The page for a location that matches no route or a route whose arguments cannot be
// read: "error_404", its body text and a button back to "/".
class NotFoundPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit NotFoundPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(NotFoundPage)

    QWidget *homeButton() const;
    QLabel *bodyLabel() const { return m_body; }
    PageScaffold *scaffold() const { return m_scaffold; }

protected:
    void dependenciesChanged() override;
    void refresh() override;

private:
    QLabel *m_body = nullptr;
    toolkit::StyledButton *m_home = nullptr;
    PageScaffold *m_scaffold = nullptr;
};

} // namespace corvalen::app
