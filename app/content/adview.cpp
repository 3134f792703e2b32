/*
 * Shows one ad, either as a banner that hands back to its host after a countdown or as the content
 * of a popup with a close control. A new pick runs through beginShow, buildMedia and
 * startDisplayCountdown, and endShow closes the show it opened. Pictures come from the image cache
 * or load in the background, and a failed load turns the ad into its text. mediaChanged tells the
 * surrounding popup to size itself again. Two counters drive the end: m_displayLeft holds the ad
 * on screen, m_autoLeft closes a popup by itself.
 */
#include "app/content/adview.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>

#include "app/account/state/usermodel.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/htmlview.h"
#include "app/ui/largescreen.h"
#include "app/ui/linkopening.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

constexpr char32_t kAdCloseIcon = 0xEF5A;
// Text ads are framed in white: their text keeps this much room to the box's edges, a
// popup's close control and tag lie in a strip of their own above the text, a banner's tag
// in a column of its own beside it.
constexpr int kAdTextPadding = 16;
constexpr int kAdBannerPadding = 10;
constexpr int kAdControlInset = 8;
// Has to agree with the height AdCloseButton::sizeHint returns, because the text margin and the
// tag's position are worked out from it.
constexpr int kAdCloseHeight = 28;
constexpr int kAdTextPx = 16;
// A QTimer cannot wait longer than an int of milliseconds; a day is plenty for a banner.
constexpr int kAdMaxBannerMultiplier = 24 * 60 * 60;

// Gives an empty text for a key that is missing or holds something other than a string; reading
// such a value as a string would throw.
QString adViewText(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Only whole JSON numbers count. A missing key, a fraction or a number written as text gives 0,
// which the callers treat as no time set.
int adViewNumber(const Json &record, const char *key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_number_integer() ? it->get<int>() : 0;
}

bool isImageAdKind(const QString &type)
{
    return type == QLatin1String("image_media") || type == QLatin1String("image");
}

QVariantMap adEventParams(const AdPick &pick)
{
    return {{QStringLiteral("region"), pick.region}, {QStringLiteral("title"), pick.title()}};
}

enum class AdFit { Natural, Contain, Cover };

// A network picture drawn at its own size (never wider than the view), whole inside the
// view, or filling it cropped.
class AdPictureView final : public QWidget {
public:
    AdPictureView(AdFit fit, QWidget *parent)
        : QWidget(parent)
        , m_fit(fit)
    {
        setObjectName(QStringLiteral("ad_picture"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void setImage(const QImage &image)
    {
        m_image = image;
        updateGeometry();
        update();
    }
    const QImage &image() const { return m_image; }
    AdFit fit() const { return m_fit; }

    bool hasHeightForWidth() const override { return true; }
    // Natural never enlarges: a 600x300 picture asks for a height of 200 at width 400, but stays
    // at 300 at width 1000, where the other fits ask for 500. The product is taken in 64 bits so
    // that large pictures do not overflow.
    int heightForWidth(int width) const override
    {
        if (m_image.isNull() || m_image.width() <= 0)
            return 0;
        const int w = m_fit == AdFit::Natural ? std::min(width, m_image.width()) : width;
        return int(qint64(m_image.height()) * w / m_image.width());
    }
    QSize sizeHint() const override { return m_image.isNull() ? QSize(0, 0) : m_image.size(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize size = m_image.size();
        // For a 600x300 picture in a 400x400 view, Natural and Contain both give 400x200, while
        // Cover gives 800x400 and loses its sides to the clip. In a larger view Natural keeps the
        // picture's own size and Contain grows it.
        switch (m_fit) {
        case AdFit::Natural:
            if (size.width() > width() || size.height() > height())
                size.scale(this->size(), Qt::KeepAspectRatio);
            break;
        case AdFit::Contain:
            size.scale(this->size(), Qt::KeepAspectRatio);
            break;
        case AdFit::Cover:
            size.scale(this->size(), Qt::KeepAspectRatioByExpanding);
            break;
        }
        QRect target(QPoint(0, 0), size);
        target.moveCenter(rect().center());
        p.setClipRect(rect());
        p.drawImage(target, m_image);
    }

private:
    AdFit m_fit;
    QImage m_image;
};

// The small close control of a popup: the countdown text, then the close icon. "Go Back"
// (Escape, or the Back key) while it has focus presses it.
class AdCloseButton final : public QPushButton {
public:
    explicit AdCloseButton(QWidget *parent)
        : QPushButton(parent)
    {
        setObjectName(QStringLiteral("ad_close"));
        // What it does, then the countdown it shows (a bare number read aloud says nothing).
        toolkit::setAccessibleText(this, QAccessible::Button, [this]() -> QString {
            const QString close = translate(QStringLiteral("accessible_close"));
            return m_text.isEmpty() ? close : close + QStringLiteral(", ") + m_text;
        });
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(13);
        f.setBold(true);
        setFont(f);
    }

    // The button resizes itself to the new text, which moves its right edge; the caller has to
    // place it again afterwards, as updateCloseControl does.
    void setLook(const QString &text, bool icon)
    {
        m_text = text;
        m_icon = icon;
        updateGeometry();
        adjustSize();
        update();
    }

    QSize sizeHint() const override
    {
        const int textWidth = m_text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(m_text) + 4;
        // A text 20 wide with the icon gives 24 + 20 + 12 = 56; the icon alone gives 32. With
        // neither, the minimum of 28 holds.
        return {std::max(28, textWidth + (m_icon ? 20 : 0) + 12), 28};
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Handled here because QPushButton does not treat these keys as a click. While the display
        // time is still running, the click ends in dismiss, which ignores it.
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
            event->accept();
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The white outline is the only sign of keyboard focus, since the button paints itself
        // entirely.
        p.setPen(hasFocus() ? QPen(QColor(0xFF, 0xFF, 0xFF), 2) : Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x99000000));
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        QRectF area = box.adjusted(6, 0, -6, 0);
        if (m_icon) {
            paintMaterialIconBox(p, QRectF(area.right() - 18, area.center().y() - 9, 18, 18));
            // Leaves the text the space to the left of the icon: 18 for the icon and 2 for the
            // gap.
            area.setRight(area.right() - 20);
        }
        if (!m_text.isEmpty()) {
            p.setPen(Qt::white);
            p.drawText(area, Qt::AlignCenter, m_text);
        }
    }

private:
    static void paintMaterialIconBox(QPainter &p, const QRectF &box)
    {
        toolkit::paintMaterialIcon(p, box, kAdCloseIcon, Qt::white);
    }

    QString m_text;
    bool m_icon = false;
};

// Nothing changed in the locale itself; the signal is used to make its followers rebuild. Without
// a current page or a locale model it does nothing.
void adNotifyLocaleListeners()
{
    if (QWidget *context = navigatorKey().currentContext())
        if (auto *locale = toolkit::readModel<LocaleModel>(context))
            locale->notifyListeners();
}

} // namespace

AdTimings &adTimings()
{
    static AdTimings timings;
    return timings;
}

// How many of the basic time units one unit of a banner's display time lasts. An unreadable
// setting gives 60, while a readable 0 or negative one is raised to 1 so that the timer still has
// an interval.
int adBannerTimeMultiplier()
{
    bool ok = false;
    const int value =
        RemoteConfig::shared().value(QStringLiteral("ads_banner_time_multiplier")).toInt(&ok);
    if (!ok)
        return 60;
    return std::clamp(value, 1, kAdMaxBannerMultiplier);
}

// Compares what the viewer would notice and not the identity of the records, so ads filed again
// with equal content do not restart a running show. Picks without a record are never the same.
bool hasSameAdContent(const AdPick &a, const AdPick &b)
{
    if (a.region != b.region || !a.record || !b.record)
        return false;
    if (a.record == b.record)
        return true;
    const Json &x = *a.record;
    const Json &y = *b.record;
    auto same = [&x, &y](const char *key) {
        const auto i = x.find(key);
        const auto j = y.find(key);
        // A key absent on both sides counts as equal, a key absent on one side as a difference.
        if (i == x.end() || j == y.end())
            return (i == x.end()) == (j == y.end());
        return *i == *j;
    };
    // Order and repeats do not matter here: ["cover", "dialog_float"] equals the same two names
    // reversed. A missing list equals an empty one.
    auto sameSet = [&x, &y](const char *key) {
        QSet<QString> left, right;
        for (const auto *side : {&x, &y}) {
            auto &out = side == &x ? left : right;
            const auto it = side->find(key);
            if (it != side->end() && it->is_array())
                for (const auto &item : *it)
                    if (item.is_string())
                        out.insert(QString::fromStdString(item.get<std::string>()));
        }
        return left == right;
    };
    return same("title") && same("field_type") && same("field_remote_media") &&
           same("field_link") && sameSet("field_behavior") && same("body") &&
           same("field_extra_config");
}

AdPopupMode adPopupModeOf(const AdPick &pick)
{
    // Full-screen wins when a record names both behaviours.
    if (pick.hasBehavior(QStringLiteral("dialog_fullscreen")))
        return AdPopupMode::FullScreen;
    if (pick.hasBehavior(QStringLiteral("dialog_float")))
        return AdPopupMode::Floating;
    return AdPopupMode::Boxed;
}

AdView::AdView(AdPick pick, std::function<void()> onFinish, QWidget *parent)
    : AdView(std::move(pick), false, parent)
{
    // Set only after the delegated constructor has finished, which works because nothing in there
    // calls it directly; the timers fire later from the event loop.
    m_onFinish = std::move(onFinish);
}

AdView::AdView(AdPick pick, bool popup, QWidget *parent)
    : QWidget(parent)
    , m_pick(std::move(pick))
    , m_popup(popup)
    , m_displayTimer(new QTimer(this))
    , m_autoTimer(new QTimer(this))
{
    // Starts the clock that onAdTap compares with the tap guard. It is not restarted when the pick
    // changes.
    m_created.start();
    setObjectName(m_popup ? QStringLiteral("ad_popup_view") : QStringLiteral("ad_view"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tag = new QLabel(translate(QStringLiteral("ad_label")), this);
    m_tag->setObjectName(QStringLiteral("ad_tag"));
    m_tag->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: bold; font-size: 10px;"
                                        " background: rgba(0, 0, 0, 153); border-radius: 3px;"
                                        " padding: 1px 4px; }"));
    m_tag->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The tag needs its real size before buildMedia, since a text banner reserves a column of that
    // width.
    m_tag->adjustSize();
    if (m_popup) {
        m_mode = adPopupModeOf(m_pick);
        // Created before buildMedia, which raises the tag and the close control above the new
        // medium.
        m_close = new AdCloseButton(this);
        connect(m_close, &QPushButton::clicked, this, &AdView::dismiss);
    }
    connect(m_displayTimer, &QTimer::timeout, this, &AdView::displayTick);
    connect(m_autoTimer, &QTimer::timeout, this, &AdView::autoDismissTick);

    beginShow();
    buildMedia();
    startDisplayCountdown();
    m_autoLeft = adViewNumber(*m_pick.record, "field_auto_dismiss_time");
    if (m_popup) {
        addOpenAdPopup(1);
        if (m_autoLeft > 0)
            m_autoTimer->start(adTimings().second);
    }
    // Repeated after the automatic countdown has started, because closeText words the control
    // differently while that timer runs.
    updateCloseControl();
    logAdDisplay();

    // The audience and the language are checked again whenever the app's models change;
    // the badge follows the language in every view, popups too.
    QTimer::singleShot(0, this, [this]() {
        // Runs from the event loop once the constructor has returned. The view is the timer's
        // context, so a view destroyed before then never gets here.
        if (auto *locale = toolkit::readModel<LocaleModel>(this)) {
            connect(locale, &toolkit::Model::changed, this, &AdView::retranslateTag);
            if (!m_popup)
                connect(locale, &toolkit::Model::changed, this, &AdView::recheckLanguage);
            else
                connect(locale, &toolkit::Model::changed, this, &AdView::followLanguage);
        }
        // The new language's ads may be filed after the switch.
        if (m_popup)
            connect(&adFilings(), &AdFilings::filed, this, &AdView::followLanguage);
        if (!m_popup) {
            if (auto *users = toolkit::readModel<UserModel>(this))
                connect(users, &toolkit::Model::changed, this, &AdView::recheckAudience);
        }
    });
}

AdView::~AdView()
{
    // Does nothing if the show has already ended, for instance after a banner's countdown, so the
    // region is released once per show.
    endShow();
    m_displayTimer->stop();
    m_autoTimer->stop();
    if (!m_popup)
        return;
    // Balances the count added in the constructor.
    addOpenAdPopup(-1);
    if (m_onFinish)
        m_onFinish();
    else
        // The banner hosts follow the locale model: they rebuild and pick again.
        QTimer::singleShot(0, QCoreApplication::instance(), &adNotifyLocaleListeners);
}

// Notes the language and region this show belongs to. Each call is paired with one endShow, and
// m_ended is what keeps the pair from being closed twice.
void AdView::beginShow()
{
    m_language = currentLanguage();
    m_ended = false;
    beginRegionShow(m_pick.region);
}

void AdView::endShow()
{
    if (m_ended)
        return;
    m_ended = true;
    endRegionShow(m_pick.region);
}

void AdView::setPick(AdPick pick)
{
    // The same content leaves a running banner and its countdown alone, and a popup too. A banner
    // whose countdown has finished goes on, so the same ad can start a new show.
    if ((m_displayTimer->isActive() || m_popup) && hasSameAdContent(m_pick, pick))
        return;
    // Must come before m_pick is replaced: endShow releases the region named in the old pick, and
    // afterwards that name would be lost.
    endShow();
    m_displayTimer->stop();
    m_pick = std::move(pick);
    beginShow();
    buildMedia();
    startDisplayCountdown();
    logAdDisplay();
}

void AdView::setOverlayEntry(toolkit::OverlayEntry *entry)
{
    m_entry = entry;
}

// Replaces the shown medium with the one the current record asks for, then frames it and announces
// the change. It leaves countdowns and the region alone, which is why followLanguage can call it
// in the middle of a show.
void AdView::buildMedia()
{
    // A picture load still under way for the previous medium compares this number when it returns
    // and gives up if it has moved on.
    ++m_mediaGeneration;
    if (m_media) {
        layout()->removeWidget(m_media);
        m_media->hide();
        m_media->deleteLater();
        m_media = nullptr;
    }
    Json &record = *m_pick.record;
    QString type = adViewText(record, "field_type");
    const QString address = adViewText(record, "field_remote_media");
    if (address.isEmpty() && isImageAdKind(type)) {
        // In the shared record: every later show of it is a text ad.
        record["field_type"] = "text";
        type = QStringLiteral("text");
    }
    const QString link = adViewText(record, "field_link");
    setCursor(link.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);

    m_textMedia = false;
    if (isImageAdKind(type)) {
        // Cropping is used only where the ad fills a given area: a full-screen popup or an
        // anchored banner. On a large screen the whole picture is shown even then.
        const bool cover = m_pick.hasBehavior(QStringLiteral("cover")) &&
                           (m_popup ? m_mode == AdPopupMode::FullScreen : m_pick.anchored());
        const AdFit fit = isLargeScreen() ? AdFit::Contain : cover ? AdFit::Cover : AdFit::Natural;
        auto *picture = new AdPictureView(fit, this);
        m_media = picture;
        layout()->addWidget(picture);
        const QUrl url(address);
        const QImage cached = NetworkImageLoader::shared().cached(url);
        // A cached picture is set at once, so the view has its final size before mediaChanged goes
        // out. Otherwise the view starts empty and loadPicture fills it.
        if (!cached.isNull())
            picture->setImage(cached);
        else
            toolkit::spawn(loadPicture(address));
    } else if (type == QLatin1String("text")) {
        buildTextView();
    } else {
        // An unknown type gets an empty widget, so the code that follows has a medium to work
        // with.
        m_media = new QWidget(this);
        layout()->addWidget(m_media);
    }
    frameMedia();
    m_tag->raise();
    if (m_close)
        m_close->raise();
    updateGeometry();
    Q_EMIT mediaChanged();
}

// A text popup gets a top margin of 8 + 28 + 8 = 44, which clears the control strip. A text banner
// with a tag 30 wide keeps 10 + 30 + 8 = 48 free at its right. Pictures go to the edges and the
// controls lie over them.
void AdView::frameMedia()
{
    if (!m_textMedia)
        layout()->setContentsMargins(0, 0, 0, 0);
    else if (m_popup)
        layout()->setContentsMargins(kAdTextPadding,
                                     kAdControlInset + kAdCloseHeight + kAdControlInset,
                                     kAdTextPadding, kAdTextPadding);
    else
        layout()->setContentsMargins(kAdBannerPadding, kAdBannerPadding,
                                     kAdBannerPadding + m_tag->width() + kAdControlInset,
                                     kAdBannerPadding);
    placeTag();
    placeClose();
    update();
}

int AdView::preferredTextWidth() const
{
    // Measured apart from the view, which lays its document out only once shown.
    QTextDocument probe;
    // The app's family reaches this view through the theme.
    QFont font = this->font();
    font.setPixelSize(kAdTextPx);
    probe.setDefaultFont(font);
    probe.setDocumentMargin(0);
    probe.setHtml(adViewText(*m_pick.record, "body"));
    // These margins are the ones frameMedia set for the current medium, so it has to run before
    // the width is asked for; buildTextView keeps that order by framing before it emits
    // mediaChanged.
    const QMargins margins = layout()->contentsMargins();
    const auto *framed = qobject_cast<const QFrame *>(m_media.data());
    const int frame = framed ? 2 * framed->frameWidth() : 0;
    // The controls' strip is as wide as the tag and the close control side by side.
    const int controls = m_tag->width() + (m_close ? m_close->width() : 0) + 3 * kAdControlInset;
    // With 16 of margin on each side, a text 240.3 wide asks for 241 + 2 + 32 = 275. A very short
    // text is widened until the tag and the close control fit beside each other.
    return std::max(qCeil(probe.idealWidth()) + 2 + frame + margins.left() + margins.right(),
                    controls);
}

void AdView::paintEvent(QPaintEvent *)
{
    // Only text gets the white ground; pictures are painted by their own widget.
    if (!m_textMedia)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (m_popup)
        p.drawRoundedRect(rect(), 8, 8);
    else
        p.drawRect(rect());
}

void AdView::placeTag()
{
    // The tag is centred on the close control's height: a tag 18 high sits at 8 + (28 - 18) / 2 =
    // 13.
    if (m_textMedia && m_popup) {
        // In the controls' strip, at its left.
        m_tag->move(kAdTextPadding, kAdControlInset + (kAdCloseHeight - m_tag->height()) / 2);
    } else if (m_textMedia) {
        m_tag->move(std::max(width() - m_tag->width() - kAdControlInset, 0), kAdBannerPadding);
    } else {
        // Over a picture: the bottom-right corner; the close control holds the top-right.
        m_tag->move(std::max(width() - m_tag->width() - 4, 0),
                    std::max(height() - m_tag->height() - 4, 0));
    }
}

void AdView::placeClose()
{
    if (!m_close)
        return;
    const int inset = m_textMedia ? kAdControlInset : 4;
    // Kept at 0 or more, so in a very narrow view the control stays reachable at the left edge.
    m_close->move(std::max(width() - m_close->width() - inset, 0), inset);
}

// Also called from loadPicture when a picture cannot be had, so it clears away the old medium
// itself instead of relying on buildMedia having done so.
void AdView::buildTextView()
{
    if (m_media) {
        layout()->removeWidget(m_media);
        m_media->hide();
        m_media->deleteLater();
    }
    const QString body = adViewText(*m_pick.record, "body");
    // Keeps a popup with little or no text from shrinking to its margins; a banner may collapse.
    const int minimum = m_popup ? 45 : 0;
    if (body.isEmpty()) {
        m_media = new QWidget(this);
        m_media->setMinimumHeight(minimum);
    } else {
        HtmlStyle style;
        style.margin = {0, 0, 0, 0};
        style.color = QColor(0x00, 0x00, 0x00);
        style.background = QColor(0xFF, 0xFF, 0xFF);
        style.fontSizeEm = 1.0;
        style.lineHeight = 1.38;
        auto *html = new HtmlView(body, {{QStringLiteral("body"), style}}, false, this);
        html->setObjectName(QStringLiteral("ad_text"));
        html->setFrameShape(QFrame::NoFrame);
        html->setMinimumHeight(minimum);
        // Mouse events over the text go to the scroll area's viewport and not to this view, so
        // taps are picked up there by eventFilter.
        html->viewport()->installEventFilter(this);
        // Pictures inside the text change its height after the first layout, and the popup then
        // has to size itself again.
        connect(html, &HtmlView::imagesChanged, this, &AdView::mediaChanged);
        m_media = html;
    }
    layout()->addWidget(m_media);
    m_textMedia = true;
    frameMedia();
    m_tag->raise();
    if (m_close)
        m_close->raise();
    updateGeometry();
    Q_EMIT mediaChanged();
}

// Takes the address by value because the coroutine outlives the caller's local text.
QCoro::Task<void> AdView::loadPicture(QString address)
{
    QPointer<AdView> self(this);
    const int generation = m_mediaGeneration;
    QCoro::Task<QImage> loading = NetworkImageLoader::shared().load(QUrl(address));
    const QImage image = co_await std::move(loading);
    // After the wait the view may be gone, or may show another medium that this picture must not
    // replace.
    if (!self || generation != m_mediaGeneration)
        co_return;
    if (image.isNull()) {
        buildTextView();
        co_return;
    }
    // A dynamic_cast, because AdPictureView declares no Q_OBJECT and qobject_cast would not work
    // on it.
    if (auto *picture = dynamic_cast<AdPictureView *>(m_media.data()))
        picture->setImage(image);
    updateGeometry();
    Q_EMIT mediaChanged();
}

// Sets how long the ad is held. A banner gets at least one unit so that it always comes to an end;
// a popup with 0 can be closed at once.
void AdView::startDisplayCountdown()
{
    m_displayTimer->stop();
    int units = adViewNumber(*m_pick.record, "field_display_time");
    if (!m_popup)
        units = std::max(units, 1);
    m_displayLeft = std::max(units, 0);
    if (m_displayLeft > 0) {
        // With a basic unit of one second and a multiplier of 60, a banner with display time 2
        // ends after two ticks of a minute each. A popup with 5 counts five single seconds.
        const auto unit =
            m_popup ? adTimings().second : adTimings().second * adBannerTimeMultiplier();
        m_displayTimer->start(unit);
    }
    updateCloseControl();
}

// For a popup the end of this countdown only unlocks the close control; for a banner it ends the
// show and tells the host.
void AdView::displayTick()
{
    m_displayLeft = std::max(m_displayLeft - 1, 0);
    updateCloseControl();
    if (m_displayLeft > 0)
        return;
    m_displayTimer->stop();
    // recheckLanguage ends a show without stopping this timer, so the flag keeps a late tick from
    // calling the host a second time.
    if (!m_popup && !m_ended) {
        endShow();
        if (m_onFinish)
            m_onFinish();
    }
}

// Closes the popup when the count reaches 0, without regard to the display time, which holds back
// only the user's own closing.
void AdView::autoDismissTick()
{
    m_autoLeft = std::max(m_autoLeft - 1, 0);
    updateCloseControl();
    if (m_autoLeft > 0)
        return;
    m_autoTimer->stop();
    closeEntry(0);
}

// Refuses until the display time is over, so a click or key on the close control has no effect
// while the hold is counted down.
void AdView::dismiss()
{
    if (!m_popup || m_displayLeft > 0)
        return;
    closeEntry(std::max(m_autoLeft, 0));
}

// An entry that was never set or is no longer inserted is left alone, and nothing is logged.
// `duration` is what remained of the automatic countdown: closing by hand with 7 left logs 7, the
// countdown's own close logs 0.
void AdView::closeEntry(int duration)
{
    if (!m_entry || !m_entry->isInserted())
        return;
    m_autoTimer->stop();
    m_entry->remove();
    QVariantMap params = adEventParams(m_pick);
    params.insert(QStringLiteral("duration"), duration);
    logEvent(QStringLiteral("ad_dismiss"), params);
}

// The automatic countdown takes precedence over the hold. With 3 units of hold and no automatic
// close, the text is the display-time phrase for 3. With 7 left before the automatic close and the
// hold over, it is the dismiss phrase for 7 followed by " ×".
QString AdView::closeText() const
{
    if (!m_popup)
        return {};
    const bool over = m_displayLeft <= 0;
    if (!m_autoTimer->isActive()) {
        if (over)
            return QStringLiteral("×");
        TranslateOptions options;
        options.defaultText = QString::number(m_displayLeft);
        options.params = {{QStringLiteral("time"), QString::number(m_displayLeft)}};
        return translate(QStringLiteral("ads_display_time"), options);
    }
    TranslateOptions options;
    options.defaultText = QString::number(m_autoLeft);
    options.params = {{QStringLiteral("time"), QString::number(m_autoLeft)}};
    const QString text = translate(QStringLiteral("ads_dismiss_time"), options);
    return over ? text + QStringLiteral(" ×") : text;
}

void AdView::updateCloseControl()
{
    if (!m_close)
        return;
    const bool over = m_displayLeft <= 0;
    QString text = closeText();
    // The control draws the cross as an icon, so it is cut from the text: "×" alone loses one
    // character and leaves nothing, while a phrase ending in " ×" loses two.
    if (over)
        text.chop(text == QStringLiteral("×") ? 1 : 2);
    static_cast<AdCloseButton *>(m_close)->setLook(text, over);
    placeClose();
    Q_EMIT closeControlChanged();
}

// Each title is logged once in the life of the view, however often the picks alternate.
void AdView::logAdDisplay()
{
    const QString title = m_pick.title();
    if (m_loggedTitles.contains(title))
        return;
    m_loggedTitles.insert(title);
    logEvent(QStringLiteral("ad_display"), adEventParams(m_pick));
}

void AdView::onAdTap()
{
    // Taps that come too soon after the view appeared are dropped, as they were probably meant for
    // what lay there before.
    if (m_created.elapsed() < adTimings().tapGuard.count())
        return;
    const QString link = adViewText(*m_pick.record, "field_link");
    if (!link.isEmpty()) {
        QCoro::Task<bool> opening =
            openLink(link, false, adEventParams(m_pick), QStringLiteral("launch_url_ad"), this);
        toolkit::spawn(std::move(opening));
    }
    // A tap on an ad without a link is logged as well.
    logEvent(QStringLiteral("ad_click_custom"), adEventParams(m_pick));
}

// Ends a banner early when the user, after a change of role or type, no longer belongs to the ad's
// audience. Popups are left up.
void AdView::recheckAudience()
{
    if (m_popup || m_ended)
        return;
    const auto *users = toolkit::readModel<UserModel>(this);
    if (!users)
        return;
    if (isAdTargeted(*m_pick.record, userHasRole(*users, QStringLiteral("admin")),
                     userTypeOf(*users)))
        return;
    // Stopped so that the old countdown cannot tick on after the show has ended.
    m_displayTimer->stop();
    endShow();
    callFinishLater();
}

void AdView::retranslateTag()
{
    m_tag->setText(translate(QStringLiteral("ad_label")));
    m_tag->adjustSize();
    placeTag();
    // The countdown phrase on the close control is translated too and would otherwise keep the old
    // language until the next tick.
    if (m_popup)
        updateCloseControl();
}

void AdView::recheckLanguage()
{
    if (m_popup || m_ended || currentLanguage() == m_language)
        return;
    // Ended first, so the region no longer counts this view as showing when the host is asked
    // again.
    endShow();
    // The host may have rebuilt before this view heard of the change; ask it once more.
    callFinishLater();
}

// A popup stays up across a language switch: it shows the same ad of the new language
// once that language's ads have it.
void AdView::followLanguage()
{
    const QString language = currentLanguage();
    if (!m_popup || language == m_language)
        return;
    // With no counterpart yet, m_language keeps its old value. The next filing of ads or locale
    // change therefore tries again instead of taking the switch as done.
    const AdRecordPtr counterpart = adRecordIn(language, m_pick.region, m_pick.nid());
    if (!counterpart)
        return;
    m_language = language;
    if (counterpart == m_pick.record)
        return;
    // Only the record changes. The region is the same, so the show and both countdowns carry on.
    m_pick.record = counterpart;
    buildMedia();
    // The new text's height is known once its layout has run: the popup sizes again then.
    QTimer::singleShot(0, this, [this]() { Q_EMIT mediaChanged(); });
}

void AdView::callFinishLater()
{
    // Deferred so that the host's callback does not run in the middle of the model's change
    // signal; if the view is destroyed first, the call is dropped.
    QTimer::singleShot(0, this, [this]() {
        if (m_onFinish)
            m_onFinish();
    });
}

void AdView::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged away and released outside the view is not a tap; it goes to the base
    // class, which passes it on to the parent.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onAdTap();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Counts a left release on the text as a tap on the ad. The event is only observed and still
// reaches the text view.
bool AdView::eventFilter(QObject *watched, QEvent *event)
{
    const auto *html = qobject_cast<HtmlView *>(m_media.data());
    if (event->type() == QEvent::MouseButtonRelease && html && watched == html->viewport()) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            onAdTap();
    }
    return QWidget::eventFilter(watched, event);
}

void AdView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The tag and the close control are not in the layout, so each has to be moved by hand when
    // the size changes.
    placeTag();
    placeClose();
}

} // namespace corvalen::app
