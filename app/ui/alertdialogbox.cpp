/*
 * Turns one options struct into a modal box and reports how it ended as the value its route closes
 * with. The constructor settles the paragraph list and the check state first, because build()
 * reads both, then lays the content out once in a column inside a scroll view. Its own buttons end
 * the dialog through closeRoute, with true or with an empty QVariant. showAlertDialog waits for
 * that value, and closeEnclosingDialog lets a widget the caller put inside supply another one.
 */
#include "app/ui/alertdialogbox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/edgehintscrollview.h"
#include "app/ui/htmlview.h"
#include "app/ui/largescreen.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr char32_t kCloseIcon = 0xEF5A;

// A rule 2 thick in the middle of a 40-high space.
class ParagraphRule final : public QWidget {
public:
    ParagraphRule(QColor color, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedHeight(40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // With the fixed height of 40 the rule starts at 40 / 2 - 1 = 19 and fills rows 19 and 20.
        p.fillRect(QRect(0, height() / 2 - 1, width(), 2), m_color);
    }

private:
    QColor m_color;
};

// The check-box row: a tap anywhere on it toggles the box.
class CheckRow final : public QWidget {
public:
    CheckRow(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it, so dragging off the row before letting go cancels the tap.
        if (rect().contains(event->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

AlertDialogBox::AlertDialogBox(AlertDialogOptions options, QWidget *parent)
    : toolkit::Page(parent)
    , m_options(std::move(options))
{
    // An empty message is left out, else it would add a blank paragraph and a rule after it.
    if (!m_options.message.isEmpty())
        m_paragraphs << m_options.message;
    m_paragraphs << m_options.paragraphs;
    // Without a checkValue the state is false. It must be set before build(), which copies it into
    // the box.
    m_checkState = m_options.checkValue.value_or(false);
    build();
}

AlertDialogBox::~AlertDialogBox() = default;

void AlertDialogBox::build()
{
    const auto brand = brandTheme();
    const QColor accent = QColor::fromRgba(brand->accent());
    // The loading look paints no white box behind the text, hence the white.
    const QColor paragraphColor = m_options.loadingLook ? QColor(Qt::white) : QColor(Qt::black);
    m_column = new QWidget;
    auto *col = new QVBoxLayout(m_column);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);

    // Only whether the list is given counts: an empty one also takes this branch and leaves the
    // column empty. No primary button or check row is built here, so primaryButton() and
    // checkBox() return null, while showClose still applies further down.
    if (m_options.children) {
        for (QWidget *w : *m_options.children)
            col->addWidget(w);
        // Everything else the caller passed is not shown; the dialog owns it still.
        for (QWidget *w : {m_options.header, m_options.extraAction})
            if (w)
                w->setParent(this), w->hide();
    } else {
        if (m_options.header) {
            // An icon of the caller's colour stands out from the white box (the info
            // dialogs' yellow did not).
            if (auto *icon = qobject_cast<toolkit::IconView *>(m_options.header);
                icon && !m_options.loadingLook)
                icon->setColor(readableOn(icon->color(), Qt::white));
            col->addSpacing(10);
            col->addWidget(m_options.header, 0, Qt::AlignHCenter);
            col->addSpacing(30);
        }
        if (!m_options.title.isEmpty()) {
            auto *title = new QLabel(m_options.title);
            title->setObjectName(QStringLiteral("dialog_title"));
            title->setFont(appFont(26, true));
            title->setAlignment(Qt::AlignCenter);
            title->setWordWrap(true);
            // The caller's colour, or the accent, shaded where it would not read on white
            // (the info titles' #FBC02D, the product's green).
            const QColor titleColor = m_options.titleColor.value_or(accent);
            // The loading look keeps the colour as it is, since there is no white box to measure
            // it against.
            setTextColor(title,
                         m_options.loadingLook ? titleColor : readableOn(titleColor, Qt::white));
            col->addWidget(title);
        }
        if (!m_paragraphs.isEmpty()) {
            col->addSpacing(10);
            for (int i = 0; i < m_paragraphs.size(); ++i) {
                const QString &text = m_paragraphs[i];
                // Decided for each paragraph, so plain and HTML ones can be mixed. The 16-pixel
                // font and textAlign reach only the plain ones.
                if (isHtml(text)) {
                    // Links go through the app's link opening, never straight to the desktop.
                    HtmlStyleTable overrides;
                    // True only for the white text of the loading look; black text passes an empty
                    // table and keeps the view's own styles.
                    if (paragraphColor != QColor(Qt::black)) {
                        HtmlStyle body;
                        body.margin = {0, 0, 0, 0};
                        body.color = paragraphColor;
                        body.lineHeight = 1.38;
                        overrides.emplace_back(QStringLiteral("body"), body);
                    }
                    auto *view = new HtmlView(text, std::move(overrides));
                    view->setObjectName(QStringLiteral("html_paragraph"));
                    col->addWidget(view);
                } else {
                    auto *label = new QLabel;
                    label->setWordWrap(true);
                    label->setObjectName(QStringLiteral("text_paragraph"));
                    // Without this QLabel would guess the format itself and might render as markup
                    // a text that isHtml has just called plain.
                    label->setTextFormat(Qt::PlainText);
                    label->setText(text);
                    label->setFont(appFont(16));
                    // The option starts out as AlignHCenter, so left applies only when the caller
                    // resets it to nullopt.
                    label->setAlignment(m_options.textAlign.value_or(Qt::AlignLeft) |
                                        Qt::AlignVCenter);
                    setTextColor(label, paragraphColor);
                    col->addWidget(label);
                }
                // Rules stand between paragraphs, never after the last: three paragraphs give two
                // rules, and ruleCount() returns 2.
                if (i + 1 < m_paragraphs.size()) {
                    col->addWidget(new ParagraphRule(accent, m_column));
                    ++m_rules;
                }
            }
        }
        if (!m_options.hideButton) {
            col->addSpacing(20);
            auto *button = new toolkit::StyledButton(
                m_options.buttonText.value_or(translate(QStringLiteral("popup_dismiss"))));
            button->setObjectName(QStringLiteral("popup_dismiss_button"));
            button->setButtonStyle(filledButtonStyle(*brand, m_options.fullWidthButton));
            button->setLabelFont(20);
            connect(button, &QAbstractButton::clicked, this, [this]() { closeRoute(true); });
            m_primary = button;
            // Only the default label follows a change of translations; a caller's text stays as
            // given. With the button as the connection's context, the connection ends when the
            // button is destroyed, so the lambda never meets a dead pointer.
            if (!m_options.buttonText)
                connect(
                    &TranslationStore::shared(), &TranslationStore::changed, button,
                    [button]() { button->setText(translate(QStringLiteral("popup_dismiss"))); });
            // With no alignment the layout stretches the button over the column's width;
            // AlignHCenter would keep it at its preferred size.
            col->addWidget(button, 0,
                           m_options.fullWidthButton ? Qt::Alignment() : Qt::AlignHCenter);
        }
        // All three options are needed. The test on checkValue asks whether it is given, so a
        // value of false still shows the row, unchecked. Testing onCheckChanged here is what lets
        // the handler below call it without another check.
        if (m_options.checkValue && m_options.checkLabel && m_options.onCheckChanged) {
            auto *row = new CheckRow([this]() { toggleCheck(); }, m_column);
            row->setObjectName(QStringLiteral("check_row"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 10, 0, 10);
            line->addStretch();
            m_check = new QCheckBox(row);
            // Set before the connection is made, so that the starting value is not reported to
            // onCheckChanged.
            m_check->setChecked(m_checkState);
            connect(m_check, &QCheckBox::toggled, this, [this](bool on) {
                if (on == m_checkState)
                    return;
                // Stored before the callback runs, so a callback that asks checkState() gets the
                // new value.
                m_checkState = on;
                m_options.onCheckChanged(on);
            });
            auto *label = new QLabel(*m_options.checkLabel, row);
            // The box has no text of its own, and assistive tools would not connect it with the
            // separate label.
            m_check->setAccessibleName(label->text());
            label->setFont(appFont(14));
            setTextColor(label, Qt::black);
            // Clicks on the label fall through to the row, which toggles the box.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(m_check);
            line->addWidget(label);
            line->addStretch();
            m_checkRow = row;
            col->addWidget(row);
        }
        if (m_options.extraAction) {
            col->addSpacing(20);
            col->addWidget(m_options.extraAction);
        }
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new EdgeHintScrollView(m_column, {}, this);
    outer->addWidget(m_scroll);

    // The button is a child of the dialog but in no layout, so it stays put while the column
    // scrolls; resizeEvent places it.
    if (m_options.showClose) {
        auto *close = new toolkit::StyledButton(QString(), this);
        toolkit::setAccessibleText(close, QAccessible::NoRole,
                                   []() { return translate(QStringLiteral("accessible_close")); });
        close->setObjectName(QStringLiteral("dialog_close_button"));
        toolkit::ButtonStyle s;
        s.foreground = [](toolkit::ButtonStates) { return QColor(Qt::black); };
        s.padding = QMargins(10, 10, 10, 10);
        s.shape = toolkit::BoxShape::circle();
        close->setButtonStyle(s);
        close->setIconCodePoint(kCloseIcon, 30);
        // The empty QVariant marks a dismissal, distinct from the primary button's true.
        connect(close, &QAbstractButton::clicked, this, [this]() { closeRoute(QVariant()); });
        m_close = close;
    }
}

// Goes through the box so that its toggled handler does the rest. From false, setChecked(true)
// emits toggled(true), which stores true and calls onCheckChanged(true). Does nothing when no
// check row was built.
void AlertDialogBox::toggleCheck()
{
    if (m_check)
        m_check->setChecked(!m_checkState);
}

// Measures the column, not the scroll view around it, so the answer is the height at which nothing
// needs to scroll. The margins count: at a width of 400 the text wraps at 360.
int AlertDialogBox::heightForWidth(int width) const
{
    return m_column->layout()->totalHeightForWidth(width);
}

void AlertDialogBox::resizeEvent(QResizeEvent *event)
{
    toolkit::Page::resizeEvent(event);
    // Pins the button to the top right corner: in a dialog 400 wide, a button 50 wide goes to x =
    // 350. Raising it keeps it above the scroll view, which fills the whole page.
    if (m_close) {
        m_close->adjustSize();
        m_close->move(width() - m_close->width(), 0);
        m_close->raise();
    }
}

void AlertDialogBox::paintEvent(QPaintEvent *)
{
    if (m_options.loadingLook)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The corners outside the radius stay unpainted, so what lies behind the dialog shows there.
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, Qt::white);
}

// Climbs from `widget` itself to the nearest page and returns what its closeRoute returns; pages
// further out are not tried. False when `widget` is null or no page encloses it.
bool closeEnclosingDialog(QWidget *widget, const QVariant &value)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *page = qobject_cast<toolkit::Page *>(w))
            return page->closeRoute(value);
    return false;
}

// `options` is taken by value and moved into the dialog, together with the widget pointers in it,
// so the caller's struct need not outlive the call.
QCoro::Task<QVariant> showAlertDialog(const QWidget *context, AlertDialogOptions options,
                                      bool barrierDismissible)
{
    toolkit::DialogOptions d;
    d.barrierDismissible = barrierDismissible;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    QVariant value =
        co_await toolkit::showDialog(context, new AlertDialogBox(std::move(options)), d);
    co_return value;
}

} // namespace corvalen::app
