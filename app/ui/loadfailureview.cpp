/*
 * Builds a centred column of two labels and a retry button, to stand in for content that did not
 * load. The constructor makes the parts once, and setFailure() then refills them for a new
 * failure. The view does not retry by itself: a click is passed on as retryRequested() for the
 * owner to act on.
 */
#include "app/ui/loadfailureview.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/buttonstyles.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

LoadFailureView::LoadFailureView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("load_failure"));
    const auto brand = brandTheme();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(10);
    // With a stretch of 1 here and 2 at the end, 300 spare pixels put 100 above the block and 200
    // below.
    column->addStretch(1);
    // In the page's own text colour, which the brand's theme gives.
    const auto text = [this](int pixelSize, bool bold) {
        auto *label = new QLabel(this);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        return label;
    };
    m_what = text(16, true);
    m_what->setObjectName(QStringLiteral("load_failure_what"));
    column->addWidget(m_what);
    m_why = text(14, false);
    m_why->setObjectName(QStringLiteral("load_failure_why"));
    column->addWidget(m_why);
    m_retry = new toolkit::StyledButton(translate(QStringLiteral("load_retry")), this);
    m_retry->setObjectName(QStringLiteral("load_failure_retry"));
    m_retry->setButtonStyle(primaryButtonStyle(*brand));
    connect(m_retry, &QAbstractButton::clicked, this, &LoadFailureView::retryRequested);
    column->addSpacing(6);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
}

void LoadFailureView::setFailure(const QString &what, const QString &why)
{
    m_what->setText(what);
    m_why->setText(why);
    m_why->setVisible(!why.isEmpty());
    // Translated again so that a view kept across a language change shows the new word.
    m_retry->setText(translate(QStringLiteral("load_retry")));
}

QString LoadFailureView::whatText() const
{
    return m_what->text();
}

QString LoadFailureView::whyText() const
{
    // isHidden() reflects setFailure()'s own choice, where isVisible() would also be false while
    // the page is not shown.
    return m_why->isHidden() ? QString() : m_why->text();
}

} // namespace corvalen::app
