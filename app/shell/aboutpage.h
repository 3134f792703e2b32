#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include "toolkit/ui/page.h"

class QLabel;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class PageScaffold;

// The route "about": the brand logo (`logoPath` resolved for the brand, source and
// language), the version, the app's purpose, the update check button (unless the review
// switch is on) and, for staff, the diagnostics section ("admin") and the DNS fast test
// ("tester" or "admin"). Rebuilds on language and user changes. Main thread only.
class AboutPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit AboutPage(QString logoPath, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AboutPage)

    QLabel *logo() const { return m_logo; }
    QLabel *versionLabel() const { return m_version; }
    QLabel *intentLabel() const { return m_intent; }
    // None while the review switch is on.
    toolkit::StyledButton *updateButton() const { return m_update; }
    // The staff sections shown now (nullptr when not).
    QWidget *diagnosticsSection() const { return m_diagnostics; }
    QWidget *dnsTestSection() const { return m_dnsTest; }
    PageScaffold *scaffold() const { return m_scaffold; }
    // The logo's path once resolved (empty before, or when nothing was found).
    const QString &resolvedLogo() const { return m_resolvedLogo; }

    // What the update button does.
    void onUpdatePressed();

Q_SIGNALS:
    void logoResolved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void rebuild();
    void placeStaffSections();
    void showLogo();
    QCoro::Task<void> resolveLogo();

    QString m_logoPath;
    QString m_resolvedLogo;
    PageScaffold *m_scaffold = nullptr;
    QWidget *m_content = nullptr;
    // Rebuilt on every change; the staff sections below it are kept.
    QWidget *m_main = nullptr;
    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_staff = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_intent = nullptr;
    toolkit::StyledButton *m_update = nullptr;
    QPointer<QWidget> m_diagnostics;
    QPointer<QWidget> m_dnsTest;
};

} // namespace corvalen::app
