/*
 * The body of the update's download dialog, from fetching the package to handing it to the
 * installer. setUp starts the timer that delays the web download button, and afterFirstFrame
 * spawns downloadAndInstallUpdate, which runs path, download, verification and installation in
 * that order. Progress and failures are only written to member fields followed by
 * markNeedsRefresh; refresh then brings the widgets in line with them. The view can be destroyed
 * during any of the waits, so the coroutine reaches it through a QPointer afterwards.
 */
#include "app/shell/updatedownloadview.h"

#include <cmath>

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/applog.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/shell/updatepackage.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/linkopening.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

const QString kUpdateLinkEvent = QStringLiteral("launch_url_update");

// Read once per view, in setUp, so a change affects only views set up later; an empty value brings
// back kUpdateWebTimer.
std::optional<std::chrono::milliseconds> &updateWebTimerOverride()
{
    static std::optional<std::chrono::milliseconds> interval;
    return interval;
}

// A white disc with the percentage under a ring of the progress in the accent colour.
class UpdateProgressRing final : public QWidget {
public:
    // The ring sits inside the view's own column, so it keeps a plain pointer and reads the
    // current progress at every paint.
    UpdateProgressRing(const UpdateDownloadView *view, QColor accent, QWidget *parent)
        : QWidget(parent)
        , m_view(view)
        , m_accent(accent)
    {
        setFixedSize(125, 125);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal stroke = 8;
        // The pen is centred on the path, so the ring is inset by half its width: in the 125 pixel
        // square it runs from 4 to 121, and the 8 pixel stroke ends at the widget's edge.
        const QRectF ring =
            QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, stroke));
        p.drawEllipse(ring);
        // Keeps the arc within one full turn, even if more bytes arrive than were announced.
        const qreal share = std::clamp(m_view->progress() / 100.0, 0.0, 1.0);
        if (share > 0) {
            p.setPen(QPen(m_accent, stroke, Qt::SolidLine, Qt::FlatCap));
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The
            // arc starts at twelve (90 * 16) and the negative span runs clockwise: 25 % gives
            // -1440, a quarter turn. The flat cap keeps its end exactly at the share.
            p.drawArc(ring, 90 * 16, -int(std::lround(share * 360 * 16)));
        }
        p.setPen(Qt::black);
        p.setFont(appFont(15, true));
        p.drawText(rect(), Qt::AlignCenter, m_view->progressText());
    }

private:
    const UpdateDownloadView *m_view;
    QColor m_accent;
};

toolkit::StyledButton *updateViewButton(const QString &key, toolkit::ButtonStyle style,
                                        QWidget *parent)
{
    auto *button = new toolkit::StyledButton(translate(key), parent);
    // The translation key doubles as the object's name: "web_download" gives
    // "web_download_button".
    button->setObjectName(key + QStringLiteral("_button"));
    button->setButtonStyle(std::move(style));
    button->setLabelFont(20);
    return button;
}

} // namespace

void setUpdateWebTimerForTesting(std::optional<std::chrono::milliseconds> interval)
{
    updateWebTimerOverride() = interval;
}

UpdateDownloadView::UpdateDownloadView(QString title, QString link, QWidget *parent)
    : toolkit::Page(parent)
    , m_title(std::move(title))
    , m_link(std::move(link))
{
    const auto brand = brandTheme();
    const QColor accent = QColor::fromRgba(brand->accent());

    // Holds all the content, so that heightForWidth can measure one layout. The outer layout has
    // no margins, which makes the column as wide as the view.
    m_column = new QWidget(this);
    auto *col = new QVBoxLayout(m_column);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);

    auto *title_ = new QLabel(m_title, m_column);
    title_->setObjectName(QStringLiteral("update_download_title"));
    title_->setFont(appFont(26, true));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    // The grey is the one paintEvent fills the background with; change both together, or the
    // title's contrast is worked out against the wrong colour.
    setTextColor(title_, readableOn(accent, QColor(0xEE, 0xEE, 0xEE)));
    col->addWidget(title_);
    col->addSpacing(30);

    m_ring = new UpdateProgressRing(this, accent, m_column);
    m_ring->setObjectName(QStringLiteral("update_download_ring"));
    col->addWidget(m_ring, 0, Qt::AlignHCenter);
    col->addSpacing(15);

    m_error = new QLabel(m_column);
    m_error->setObjectName(QStringLiteral("update_download_error"));
    m_error->setFont(appFont(16, true));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    setTextColor(m_error, Qt::black);
    m_error->hide();
    col->addWidget(m_error);
    col->addSpacing(15);

    m_dismiss = updateViewButton(QStringLiteral("popup_dismiss"), filledButtonStyle(*brand, true),
                                 m_column);
    // The member is declared as a plain QWidget, so the signal needs the cast; it holds because
    // updateViewButton returns a StyledButton.
    connect(static_cast<toolkit::StyledButton *>(m_dismiss), &QAbstractButton::clicked, this,
            [this]() { closeRoute(true); });
    m_dismiss->hide();
    col->addWidget(m_dismiss);

    // A widget instead of layout spacing, so that the gap can be hidden when only one of the two
    // buttons shows.
    m_gap = new QWidget(m_column);
    m_gap->setFixedHeight(15);
    m_gap->hide();
    col->addWidget(m_gap);

    m_webDownload =
        updateViewButton(QStringLiteral("web_download"), dangerButtonStyle(*brand), m_column);
    // Does not touch m_openLinkOnce: the button opens the link on every press, whether or not a
    // failure has already opened it.
    connect(static_cast<toolkit::StyledButton *>(m_webDownload), &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(openLink(m_link, false, {}, kUpdateLinkEvent)); });
    m_webDownload->hide();
    col->addWidget(m_webDownload);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_column);
}

UpdateDownloadView::~UpdateDownloadView()
{
    // Runs before the members and the base class are torn down. It is null, and the delete does
    // nothing, if no download was started; otherwise the deletion also takes the object off the
    // view's child list.
    delete m_downloadOwner;
}

bool UpdateDownloadView::webTimerActive() const
{
    // False before setUp, after the timeout and after failWith has stopped the timer.
    return m_webTimer && m_webTimer->isActive();
}

QString UpdateDownloadView::progressText() const
{
    // Rounds to the nearest whole number, so "100%" can show from 99.5 on, shortly before the
    // download ends.
    return QString::number(std::lround(m_progress)) + QLatin1Char('%');
}

int UpdateDownloadView::heightForWidth(int width) const
{
    return m_column->layout()->totalHeightForWidth(width);
}

void UpdateDownloadView::setUp()
{
    m_webTimer = ownTimer();
    // Needed for more than the single timeout: a single-shot timer is inactive by the time it
    // reports, and refresh shows the web button exactly when the timer is inactive. A repeating
    // one would keep it hidden.
    m_webTimer->setSingleShot(true);
    m_webTimer->setInterval(updateWebTimerOverride().value_or(kUpdateWebTimer));
    connect(m_webTimer, &QTimer::timeout, this, &Page::markNeedsRefresh);
    m_webTimer->start();
}

void UpdateDownloadView::afterFirstFrame()
{
    toolkit::spawn(downloadAndInstallUpdate());
}

void UpdateDownloadView::refresh()
{
    // m_openLinkOnce has three states: empty before a failure, true while the link waits to be
    // opened, false once it was. It is set to false before the spawn so that later refreshes do
    // not open the link again.
    if (m_openLinkOnce == true) {
        m_openLinkOnce = false;
        toolkit::spawn(openLink(m_link, false, {}, kUpdateLinkEvent));
    }
    m_error->setVisible(m_errorKey.has_value());
    // The error is kept as a key and translated at each refresh.
    if (m_errorKey)
        m_error->setText(translate(*m_errorKey));
    m_dismiss->setVisible(m_showDismiss);
    const bool web = !webTimerActive();
    m_gap->setVisible(m_showDismiss && web);
    m_webDownload->setVisible(web);
    m_ring->update();
    // The dialog grows with the error and the buttons; its route sizes it only on moves.
    if (route() && route()->container() && route()->container() != this)
        route()->layoutIn(route()->container()->geometry());
    // Sent last, so that listeners find the widgets already updated.
    Q_EMIT stateChanged();
}

void UpdateDownloadView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, QColor::fromRgba(0xFFEEEEEE));
}

void UpdateDownloadView::onProgress(qint64 received, qint64 total)
{
    m_received = received;
    // Without a known total there is no percentage and nothing to divide by: the byte count moves
    // on while the ring keeps its last value. With a total, 3 of 12 bytes give 25.
    if (total <= 0)
        return;
    m_progress = double(received) / double(total) * 100.0;
    markNeedsRefresh();
}

void UpdateDownloadView::failWith(const QString &key)
{
    // An inactive timer shows the web button at the next refresh, so after a failure the user need
    // not wait out the rest of the 30 seconds.
    if (m_webTimer)
        m_webTimer->stop();
    // Tests whether the optional is set, not its bool: a false left by an earlier opening stays,
    // which limits the automatic opening to once per view.
    if (!m_openLinkOnce)
        m_openLinkOnce = true;
    m_errorKey = key;
    m_showDismiss = true;
    markNeedsRefresh();
}

QCoro::Task<void> UpdateDownloadView::downloadAndInstallUpdate()
{
    QPointer<UpdateDownloadView> self(this);
    const UpdateStep<QString> path = updatePackagePath();
    // Nothing has been awaited yet, so the members can be used here without testing self.
    if (!path.value) {
        prodLog(QStringLiteral("Update: ") + path.error);
        m_finished = true;
        failWith(QStringLiteral("update_ota_error"));
        co_return;
    }
    const QUrl link(m_link);
    const QString target = *path.value;
    // Captures the guarded pointer instead of `this`, so a report arriving after the view has gone
    // is dropped.
    const std::function<void(qint64, qint64)> report = [self](qint64 received, qint64 total) {
        if (self)
            self->onProgress(received, total);
    };
    // Closing the view ends the download: nobody waits for the installer then.
    if (!m_downloadOwner)
        m_downloadOwner = new QObject(this);
    const UpdateStep<DownloadedPackage> download =
        co_await downloadUpdatePackage(link, target, report, m_downloadOwner);
    // The failure is logged whether or not the view still exists; only the lines that touch
    // members depend on self.
    if (!download.value) {
        prodLog(QStringLiteral("Update: ") + download.error);
        if (self) {
            m_finished = true;
            failWith(QStringLiteral("update_ota_download_error"));
        }
        co_return;
    }
    const DownloadedPackage package = *download.value;
    const std::optional<QString> untrusted = co_await verifyUpdatePackage(link, package);
    // Installation needs both a verified package and a living view. A package that passed but
    // whose view has gone is deleted, as nobody will hand it to the installer.
    if (untrusted || !self) {
        if (untrusted)
            prodLog(QStringLiteral("Update: ") + *untrusted);
        else
            QFile::remove(package.path);
        if (self) {
            m_finished = true;
            failWith(QStringLiteral("update_ota_download_error"));
        }
        co_return;
    }
    const std::optional<QString> notInstalled = co_await installUpdatePackage(package.path);
    // Logged before the test of self, so a failed hand-over is recorded even when the view was
    // closed meanwhile.
    if (notInstalled)
        prodLog(QStringLiteral("Update: ") + *notInstalled);
    if (!self)
        co_return;
    // On success the web timer is left running, so the web download still appears if the view is
    // open when it runs out. No refresh is requested on that path, which is why stateChanged is
    // sent directly.
    m_finished = true;
    // On success the host's installer takes over and the view stays as it is.
    if (notInstalled)
        failWith(QStringLiteral("update_ota_install_error"));
    else
        Q_EMIT stateChanged();
}

} // namespace corvalen::app
