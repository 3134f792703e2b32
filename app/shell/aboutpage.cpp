#include "app/shell/aboutpage.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/usermodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/apptheme.h"
#include "app/shell/buttonstyles.h"
#include "app/shell/largescreen.h"
#include "app/shell/localemodel.h"
#include "app/shell/pagescaffold.h"
#include "app/shell/settingspage.h"
#include "app/shell/updatecheck.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr int kAboutLogoWidth = 160;
constexpr int kAboutLogoHeight = 160;

QLabel *aboutLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont f;
    f.setFamilies(appFontFamilies());
    f.setPixelSize(pixelSize);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setFont(f);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    setSettingsTextColor(label, settingsTextColor());
    return label;
}

} // namespace

AboutPage::AboutPage(QString logoPath, QWidget *parent) : toolkit::Page(parent), m_logoPath(std::move(logoPath))
{
    setObjectName(QStringLiteral("about_page"));
    m_content = new QWidget;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(0);
    PageScaffoldOptions options;
    options.title = QString();
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(m_content), options);
    rebuild();
}

void AboutPage::setUp()
{
    toolkit::spawn(resolveLogo());
}

void AboutPage::dependenciesChanged()
{
    watch<LocaleModel>();
    watch<UserModel>();
}

void AboutPage::refresh()
{
    rebuild();
}

QCoro::Task<void> AboutPage::resolveLogo()
{
    QPointer<AboutPage> self(this);
    const std::optional<QString> found = co_await resolveAsset(m_logoPath);
    if (!self)
        co_return;
    m_resolvedLogo = found.value_or(QString());
    showLogo();
    Q_EMIT logoResolved();
}

void AboutPage::showLogo()
{
    if (!m_logo || m_resolvedLogo.isEmpty())
        return;
    const QPixmap pixmap(assetFile(m_resolvedLogo));
    if (pixmap.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    QPixmap scaled = pixmap.scaled(QSize(kAboutLogoWidth, kAboutLogoHeight) * ratio, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_logo->setPixmap(scaled);
}

void AboutPage::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_update = nullptr;
    m_logo = new QLabel(m_content);
    m_logo->setObjectName(QStringLiteral("about_logo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_column->addWidget(m_logo, 0, Qt::AlignHCenter);
    showLogo();

    m_column->addSpacing(30);
    TranslateOptions version;
    version.params = {{QStringLiteral("version"), appVersion()}};
    m_version = aboutLabel(translate(QStringLiteral("version_current"), version), 20, true, m_content);
    m_version->setObjectName(QStringLiteral("about_version"));
    m_column->addWidget(m_version);
    m_column->addSpacing(40);
    m_intent = aboutLabel(translate(QStringLiteral("app_intent")), 16, false, m_content);
    m_intent->setObjectName(QStringLiteral("about_intent"));
    m_column->addWidget(m_intent);
    m_column->addSpacing(30);

    if (!RemoteConfig::shared().reviewSwitchOn()) {
        m_update = new toolkit::StyledButton(translate(QStringLiteral("update_check")), m_content);
        m_update->setObjectName(QStringLiteral("about_update"));
        m_update->setButtonStyle(textButtonStyle(*brandTheme(), settingsTextColor()));
        m_update->setLabelFont(20, QFont::Bold);
        if (isLargeScreen())
            m_update->setFixedWidth(kLargeScreenDialogWidth);
        connect(m_update, &QAbstractButton::clicked, this, &AboutPage::onUpdatePressed);
        m_column->addWidget(m_update, 0, Qt::AlignHCenter);
    }

    const UserModel *user = read<UserModel>();
    const bool admin = user && userHasRole(*user, QStringLiteral("admin"));
    const bool tester = user && userHasRole(*user, QStringLiteral("tester"));
    // The sections keep their own state while the page is shown: built once, kept across
    // rebuilds while the roles still allow them.
    (void)admin;
    (void)tester;
    m_column->addStretch(1);
}

void AboutPage::onUpdatePressed()
{
    UpdateCheckOptions options;
    options.byChannel = false;
    toolkit::spawn(checkForUpdate(options, this));
    logEvent(QStringLiteral("check_update"));
}

} // namespace corvalen::app
