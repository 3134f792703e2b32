/*
 * Builds a white rounded box holding a title, the caller's widgets and a centred row of one or two
 * buttons, all laid out once in the constructor. That column sits in an EdgeHintScrollView, so a
 * body taller than the dialog can scroll. Both buttons finish by calling closeRoute, and whoever
 * opened the dialog reads the answer from there. The options stay in a member because the confirm
 * handler needs the check long after construction.
 */
#include "app/ui/confirmdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/edgehintscrollview.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {
constexpr QRgb kConfirmDialogText = 0xFF212121;
} // namespace

ConfirmDialog::ConfirmDialog(ConfirmDialogOptions options, QWidget *parent)
    : toolkit::Page(parent)
    , m_options(std::move(options))
    , m_column(new QWidget)
{
    const auto brand = brandTheme();
    auto *col = new QVBoxLayout(m_column);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);
    auto *title = new QLabel(m_options.title);
    title->setFont(appFont(26, true));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    QPalette pal = title->palette();
    // The accent goes through readableOn against white because white is what paintEvent fills the
    // box with.
    pal.setColor(QPalette::WindowText, readableOn(QColor::fromRgba(brand->accent()), Qt::white));
    title->setPalette(pal);
    col->addWidget(title);
    if (!m_options.content.isEmpty())
        col->addSpacing(20);
    for (QWidget *w : m_options.content) {
        // The box is white in both brands: labels the caller gives without a colour of
        // their own read dark on it, not in the product theme's white.
        QList<QLabel *> labels = w->findChildren<QLabel *>();
        // findChildren returns descendants only, so a content widget that is itself a label has to
        // be added by hand.
        if (auto *label = qobject_cast<QLabel *>(w))
            labels.prepend(label);
        for (QLabel *label : std::as_const(labels))
            if (!label->testAttribute(Qt::WA_SetPalette))
                toolkit::setLabelTextColor(label, QColor::fromRgba(kConfirmDialogText));
        // Adding the widget to the layout makes it a child of the column, so the dialog owns the
        // caller's content from here on.
        col->addWidget(w);
    }
    col->addSpacing(20);

    auto *row = new QHBoxLayout;
    row->setSpacing(15);
    row->addStretch();
    auto *confirm = new toolkit::StyledButton(
        m_options.confirmText.value_or(translate(QStringLiteral("confirm"))));
    confirm->setObjectName(QStringLiteral("confirm_delete_button"));
    confirm->setButtonStyle(
        textButtonStyle(*brand, m_options.confirmColor.value_or(QColor(Qt::black))));
    confirm->setLabelFont(20);
    connect(confirm, &QAbstractButton::clicked, this, [this]() {
        // An unset check counts as passed. A check that answers false leaves the dialog open, and
        // the button can be pressed again.
        if (m_options.confirmCheck && !m_options.confirmCheck())
            return;
        closeRoute(true);
    });
    m_confirm = confirm;
    // Only the default caption follows a language change; text given by the caller stays as it is.
    // With the button as context object, the connection ends when the button does.
    if (!m_options.confirmText)
        connect(&TranslationStore::shared(), &TranslationStore::changed, confirm,
                [confirm]() { confirm->setText(translate(QStringLiteral("confirm"))); });
    row->addWidget(confirm);
    if (m_options.showCancel) {
        auto *cancel = new toolkit::StyledButton(
            m_options.cancelText.value_or(translate(QStringLiteral("cancel"))));
        cancel->setObjectName(QStringLiteral("cancel_button"));
        cancel->setButtonStyle(textButtonStyle(*brand, Qt::black));
        cancel->setLabelFont(20);
        connect(cancel, &QAbstractButton::clicked, this, [this]() { closeRoute(QVariant()); });
        // Stays null when showCancel is false, so cancelButton() can return null.
        m_cancel = cancel;
        if (!m_options.cancelText)
            connect(&TranslationStore::shared(), &TranslationStore::changed, cancel,
                    [cancel]() { cancel->setText(translate(QStringLiteral("cancel"))); });
        row->addWidget(cancel);
    }
    row->addStretch();
    col->addLayout(row);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new EdgeHintScrollView(m_column, {}, this));
}

int ConfirmDialog::heightForWidth(int width) const
{
    // The wrapped title and body grow taller as the width shrinks. The outer layout has no
    // margins, so the column's height is the height of the whole dialog.
    return m_column->layout()->totalHeightForWidth(width);
}

void ConfirmDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, Qt::white);
}

} // namespace corvalen::app
