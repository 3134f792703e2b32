#include "app/shell/splashpage.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/shell/pagescaffold.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::app {

namespace {
constexpr int kFullAfterSteps = 6;
QPointer<SplashPage> g_current;
const QString kProductBackground = QStringLiteral("assets/images/themes/corvalen/background_plain.jpg");
const QString kLogo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
const QString kLoading = QStringLiteral("assets/images/themes/{{theme}}/loading.png");

QCoro::Task<void> showAsset(QPointer<QLabel> label, QString path, int height)
{
    std::optional<QString> found = co_await resolveAsset(path);
    if (!label || !found)
        co_return;
    const QPixmap pix(assetFile(*found));
    if (!pix.isNull())
        label->setPixmap(height > 0 ? pix.scaledToHeight(height, Qt::SmoothTransformation) : pix);
}
} // namespace

double SplashPage::progressFor(int steps)
{
    const int n = std::max(steps, 0);
    return double(n) / std::max(n, kFullAfterSteps);
}

QString SplashPage::percentTextFor(int steps)
{
    return QString::number(std::lround(100.0 * progressFor(steps))) + QLatin1Char('%');
}

SplashPage *SplashPage::current()
{
    return g_current;
}

SplashPage::SplashPage(QWidget *parent)
    : toolkit::Page(parent), m_bar(new toolkit::ProgressBar), m_statusLabel(new QLabel), m_logo(new QLabel),
      m_loading(new QLabel)
{
    setObjectName(QStringLiteral("splash_page"));
    const auto brand = brandTheme();
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(50, 0, 50, 50);
    m_logo->setFixedHeight(153);
    m_logo->setAlignment(Qt::AlignCenter);
    m_bar->setFixedHeight(18);
    m_bar->setRadius(10);
    m_bar->setColors(QColor::fromRgba(brand->accent()), Qt::transparent, QColor::fromRgba(brand->onAccent()));
    m_bar->setObjectName(QStringLiteral("splash_progress"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->hide();
    m_loading->setAlignment(Qt::AlignCenter);
    col->addStretch();
    col->addWidget(m_logo);
    col->addStretch();
    col->addWidget(m_bar);
    col->addStretch();
    col->addWidget(m_statusLabel);
    col->addWidget(m_loading);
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
}

void SplashPage::setUp()
{
    g_current = this;
    showAsset(m_logo, kLogo, 153);
    showAsset(m_loading, kLoading, 0);
}

void SplashPage::stepDone()
{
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
    if (brandTheme()->isSecondBrand()) {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
    }
}

} // namespace corvalen::app
