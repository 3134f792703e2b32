/*
 * Shows the startup screen: logo, progress bar with a percentage, a status line and a loading
 * picture over the brand's background. The constructor builds the widgets and then calls
 * initSplash on the SplashPageState it created; startSplash follows after the first frame, if
 * splashSequenceEnabled allows it. Progress arrives through stepDone, which counts a step and
 * updates the bar, and messages arrive through setStatus. The pictures are resolved
 * asynchronously, so the page can be visible before they appear.
 */
#include "app/shell/splashpage.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/shell/splashsequence.h"
#include "app/ui/apptheme.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/image/imagefile.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::app {

namespace {
constexpr int kFullAfterSteps = 6;
// Set by setUp and cleared by itself when the page is destroyed, so current() gives null before
// and after the page's life.
QPointer<SplashPage> g_current;
const QString kProductBackground =
    QStringLiteral("assets/images/themes/corvalen/background_plain.jpg");
const QString kLogo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
const QString kLoading = QStringLiteral("assets/images/themes/{{theme}}/loading.png");

} // namespace

// An image drawn to fit its box (aspect kept, centred); nothing until one is set.
class SplashImage final : public QWidget {
public:
    explicit SplashImage(QWidget *parent = nullptr)
        : QWidget(parent)
    {}

    void setImage(const QImage &image)
    {
        m_image = image;
        // The size hint is the image's size, so the layout has to be told when it changes.
        updateGeometry();
        update();
    }
    const QImage &image() const { return m_image; }
    // Where the image is drawn in this widget's box.
    QRect imageRect() const
    {
        if (m_image.isNull() || width() <= 0 || height() <= 0)
            return {};
        // Small images are enlarged as well: one of 200 by 100 in a box of 300 by 300 is drawn 300
        // by 150, starting at y = 75.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                     fitted);
    }
    QSize sizeHint() const override { return m_image.isNull() ? QSize(0, 0) : m_image.size(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(imageRect(), m_image);
    }

private:
    QImage m_image;
};

namespace {

// Both parameters are taken by value because the coroutine can outlive the caller's variables. The
// view is tested only after the wait, since it may have been destroyed meanwhile. If the asset is
// not found or cannot be loaded, the view keeps the image it had.
QCoro::Task<void> showAsset(QPointer<SplashImage> view, QString path)
{
    std::optional<QString> found = co_await resolveAsset(path);
    if (!view || !found)
        co_return;
    const QImage image = loadAssetImage(*found);
    if (!image.isNull())
        view->setImage(image);
}

} // namespace

double SplashPage::progressFor(int steps)
{
    const int n = std::max(steps, 0);
    // The divisor is at least 6 and grows with the count, so the result never exceeds 1: 3 steps
    // give 3/6 = 0.5, and 8 give 8/8 = 1. Negative counts are treated as 0.
    return double(n) / std::max(n, kFullAfterSteps);
}

QString SplashPage::percentTextFor(int steps)
{
    // Rounded to the nearest whole percent: one step is 16.67, shown as 17%.
    return QString::number(std::lround(100.0 * progressFor(steps))) + QLatin1Char('%');
}

SplashPage *SplashPage::current()
{
    return g_current;
}

void SplashPage::preloadBackground()
{
    // Loads the same file the constructor uses as the product's background. The second brand has
    // no background image, so there is nothing to load.
    if (!brandTheme()->isSecondBrand())
        toolkit::preloadImage(assetFile(kProductBackground));
}

SplashPage::SplashPage(QWidget *parent)
    : toolkit::Page(parent)
    , m_bar(new toolkit::ProgressBar)
    , m_statusLabel(new QLabel)
    , m_logo(new SplashImage)
    , m_loading(new SplashImage)
    , m_state(new SplashPageState(this))
{
    setObjectName(QStringLiteral("splash_page"));
    const auto brand = brandTheme();
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(50, 0, 50, 50);
    m_logo->setObjectName(QStringLiteral("splash_logo"));
    m_logo->setFixedHeight(153);
    m_logo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bar->setFixedHeight(18);
    m_bar->setRadius(10);
    // Over the fill the brand's text colour where it reads on the accent (not the
    // product's white on green); over the clear track the page's own text colour.
    m_bar->setColors(QColor::fromRgba(brand->accent()), Qt::transparent, textOnAccent(*brand));
    m_bar->setTextOnTrack(brand->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white));
    m_bar->setObjectName(QStringLiteral("splash_progress"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    // Takes no room in the layout until setStatus first shows it.
    m_statusLabel->hide();
    m_loading->setObjectName(QStringLiteral("splash_loading"));
    m_loading->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    col->addStretch();
    col->addWidget(m_logo);
    col->addStretch();
    col->addWidget(m_bar);
    col->addStretch();
    col->addWidget(m_statusLabel);
    col->addWidget(m_loading, 0, Qt::AlignHCenter);
    col->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageScaffoldOptions o;
    o.title = QString();
    if (!brand->isSecondBrand())
        o.background = toolkit::Background::ofImage(assetFile(kProductBackground));
    else
        o.background = toolkit::Background();
    layout->addWidget(new PageScaffold(content, o, this));
    showProgress();
    // The state object receives the page in the initializer list, when no widget is laid out yet,
    // so its initialisation waits until everything is in place.
    m_state->initSplash();
}

void SplashPage::setUp()
{
    g_current = this;
    // Watching the translations model makes it choose the language first.
    watch<LocaleModel>();
    showAsset(m_loading, kLoading);
}

void SplashPage::dependenciesChanged()
{
    // The logo's path contains a language placeholder, so the picture is fetched again when the
    // language differs from the one last loaded. Other changes of the model end here.
    if (m_logoLanguage == currentLanguage())
        return;
    m_logoLanguage = currentLanguage();
    toolkit::spawn(showAsset(m_logo, kLogo));
}

void SplashPage::afterFirstFrame()
{
    if (splashSequenceEnabled())
        toolkit::spawn(m_state->startSplash());
}

QWidget *SplashPage::logoView() const
{
    return m_logo;
}

QRect SplashPage::logoImageRect() const
{
    return m_logo->imageRect();
}

QSize SplashPage::logoImageSize() const
{
    return m_logo->image().size();
}

QImage SplashPage::logoImage() const
{
    return m_logo->image();
}

void SplashPage::stepDone()
{
    // There is no upper limit; from the sixth step on the bar simply stays at 100%.
    ++m_steps;
    showProgress();
}

void SplashPage::setStatus(const QString &status)
{
    m_status = status;
    m_statusLabel->setText(status);
    m_statusLabel->setVisible(true);
}

void SplashPage::showProgress()
{
    m_bar->setValue(progressFor(m_steps));
    m_bar->setText(percentTextFor(m_steps));
}

void SplashPage::paintEvent(QPaintEvent *)
{
    // The second brand's scaffold gets an empty background, so the page paints the white itself.
    // For the product the scaffold draws the image.
    if (brandTheme()->isSecondBrand()) {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
    }
}

} // namespace corvalen::app
