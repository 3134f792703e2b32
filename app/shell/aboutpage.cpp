/*
 * Shows the about page as two stacked parts: a column of logo, version, purpose and update button
 * that is thrown away and built again on each refresh, and a staff area whose sections outlive
 * those rebuilds. The logo's path is resolved by a coroutine, so the page can be on screen before
 * the picture is known; showLogo joins the two whichever comes first. Each rebuild ends by
 * matching the staff sections to the user's current roles.
 */
#include "app/shell/aboutpage.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/connection/dnsfasttest.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/diagnosticspage.h"
#include "app/shell/settingspage.h"
#include "app/shell/updatecheck.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/largescreen.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

// Logo bounds in device-independent pixels; showLogo multiplies them by the screen's ratio.
constexpr int kAboutLogoWidth = 160;
constexpr int kAboutLogoHeight = 160;

QLabel *aboutLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appFont(pixelSize, bold));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    setSettingsTextColor(label, settingsTextColor());
    return label;
}

} // namespace

AboutPage::AboutPage(QString logoPath, QWidget *parent)
    : toolkit::Page(parent)
    , m_logoPath(std::move(logoPath))
{
    setObjectName(QStringLiteral("about"));
    m_content = new QWidget;
    auto *outer = new QVBoxLayout(m_content);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(0);
    // rebuild empties only m_column, inside this widget. The staff layout hangs beside it in
    // `outer`, which is what lets its sections survive.
    m_main = new QWidget(m_content);
    m_column = new QVBoxLayout(m_main);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    outer->addWidget(m_main);
    m_staff = new QVBoxLayout;
    m_staff->setSpacing(20);
    outer->addLayout(m_staff);
    outer->addStretch(1);
    PageScaffoldOptions options;
    options.title = QString();
    QScrollArea *scroll = scrollingPageBody(m_content);
    // The staff sections hold long addresses: the column stays as wide as the view and
    // wraps, rather than growing past the window's edge.
    scroll->viewport()->installEventFilter(this);
    m_scaffold = PageScaffold::fill(this, scroll, options);
    rebuild();
}

bool AboutPage::eventFilter(QObject *watched, QEvent *event)
{
    // Once in the scroll area, the content's parent is the viewport, so only the viewport's
    // resizes count. Fixing the width makes the word-wrapped labels break lines instead of
    // widening the content.
    if (event->type() == QEvent::Resize && m_content && watched == m_content->parentWidget())
        m_content->setFixedWidth(static_cast<QWidget *>(watched)->width());
    return toolkit::Page::eventFilter(watched, event);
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
    // The page may be closed while the path is being resolved; no member may be touched after the
    // wait until this pointer has been tested.
    QPointer<AboutPage> self(this);
    const std::optional<QString> found = co_await resolveAsset(m_logoPath);
    if (!self)
        co_return;
    // When nothing was found the path is empty and showLogo does nothing, yet logoResolved is
    // still emitted, so a listener learns that the search is over.
    m_resolvedLogo = found.value_or(QString());
    showLogo();
    Q_EMIT logoResolved();
}

void AboutPage::showLogo()
{
    // Called both when the path arrives and after each rebuild. Before the path is known it leaves
    // the label empty, and the later call fills it in.
    if (!m_logo || m_resolvedLogo.isEmpty())
        return;
    const QPixmap pixmap = loadAssetPixmap(m_resolvedLogo);
    if (pixmap.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels, then tagged with the ratio to keep it sharp. At ratio 2 the box is
    // 320 by 320, so a 400 by 200 picture becomes 320 by 160 and is laid out as 160 by 80.
    QPixmap scaled = pixmap.scaled(QSize(kAboutLogoWidth, kAboutLogoHeight) * ratio,
                                   Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_logo->setPixmap(scaled);
}

void AboutPage::rebuild()
{
    // takeAt passes ownership of the item to the caller, and deleting an item does not delete its
    // widget, so both are deleted. For spacings widget() is null, which delete accepts.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The old button has just been deleted and may not be made again below, so updateButton() must
    // not keep pointing to it. The label pointers need no reset, as they are always reassigned
    // here.
    m_update = nullptr;
    m_logo = new QLabel(m_main);
    m_logo->setObjectName(QStringLiteral("about_logo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_column->addWidget(m_logo, 0, Qt::AlignHCenter);
    // The new label starts empty; a path resolved earlier is shown again at once, without another
    // search.
    showLogo();

    m_column->addSpacing(30);
    TranslateOptions version;
    version.params = {{QStringLiteral("version"), appVersion()}};
    m_version = aboutLabel(translate(QStringLiteral("version_current"), version), 20, true, m_main);
    m_version->setObjectName(QStringLiteral("about_version"));
    m_column->addWidget(m_version);
    m_column->addSpacing(40);
    m_intent = aboutLabel(translate(QStringLiteral("app_intent")), 16, false, m_main);
    m_intent->setObjectName(QStringLiteral("about_intent"));
    m_column->addWidget(m_intent);
    m_column->addSpacing(30);

    if (!RemoteConfig::shared().reviewSwitchOn()) {
        m_update = new toolkit::StyledButton(translate(QStringLiteral("update_check")), m_main);
        m_update->setObjectName(QStringLiteral("about_update"));
        m_update->setButtonStyle(textButtonStyle(*brandTheme(), settingsTextColor()));
        m_update->setLabelFont(20, QFont::Bold);
        connect(m_update, &QAbstractButton::clicked, this, &AboutPage::onUpdatePressed);
        if (isLargeScreen()) {
            // As wide as the column allows, up to the large-screen width, and centred: a
            // fixed width past the column's would hang over its right edge.
            m_update->setMaximumWidth(kLargeScreenDialogWidth);
            m_update->setSizePolicy(QSizePolicy::Expanding,
                                    m_update->sizePolicy().verticalPolicy());
            m_column->addWidget(m_update);
        } else {
            m_column->addWidget(m_update, 0, Qt::AlignHCenter);
        }
    }

    placeStaffSections();
}

void AboutPage::placeStaffSections()
{
    // With no user model both roles are false, so sections already shown are removed.
    const UserModel *user = read<UserModel>();
    const bool admin = user && userHasRole(*user, QStringLiteral("admin"));
    const bool tester = user && userHasRole(*user, QStringLiteral("tester"));
    // The sections keep their own state while the page is shown: built once, kept across
    // rebuilds while the roles still allow them.
    if (!admin && m_diagnostics)
        delete m_diagnostics.data();
    if (!(admin || tester) && m_dnsTest)
        delete m_dnsTest.data();
    // Deleting a section clears its QPointer and takes it out of the layout, so these tests see it
    // as gone and a role gained later builds a fresh one.
    if (admin && !m_diagnostics) {
        m_diagnostics = new DiagnosticsPage(m_content);
        m_diagnostics->setObjectName(QStringLiteral("about_diagnostics"));
        // Placed at the front because the DNS test may already be there: a tester who becomes an
        // admin still gets the diagnostics above it.
        m_staff->insertWidget(0, m_diagnostics);
    }
    if ((admin || tester) && !m_dnsTest) {
        m_dnsTest = new DnsFastTestPage(m_content);
        m_dnsTest->setObjectName(QStringLiteral("about_dns_test"));
        m_staff->addWidget(m_dnsTest);
    }
}

void AboutPage::onUpdatePressed()
{
    UpdateCheckOptions options;
    options.byChannel = false;
    // The check is started, not awaited, so the event below records the press and not the check's
    // outcome.
    toolkit::spawn(checkForUpdate(options, this));
    logEvent(QStringLiteral("check_update"));
}

} // namespace corvalen::app
