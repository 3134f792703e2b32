/*
 * Implements a card that shows one value and, while editing, an area for changing it, with an
 * optional verification code row. m_editing, m_busy, m_codeSent and m_countdown hold the state,
 * and rebuild() writes it into the widgets and emits sectionRebuilt. The constructor leaves the
 * texts blank, so a rebuild() must follow it before the card is shown. toggleEditing() opens the
 * edit area and resetEditSection() closes it; startSectionBusy() and stopSectionBusy() frame work
 * in progress, and results are told in dialogs. A brand theme must be present, as building buttons
 * and painting dereference it.
 */
#include "app/account/editsection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/revokedsignin.h"
#include "app/account/state/usermodel.h"
#include "app/account/verificationcodes.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "app/ui/submitbutton.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr QRgb kEditSectionErrorRed = 0xFFF44336;
constexpr int kEditSectionRadius = 12;
// The submit buttons are 400 wide in a 420 window: the card keeps 6 a side.
constexpr int kEditSectionSideMargin = 6;

// One value for the whole process. A change reaches a countdown only when it is next started,
// since startCodeCountdown() sets the interval.
std::chrono::milliseconds &editSectionTick()
{
    static std::chrono::milliseconds tick = kCodeCountdownTick;
    return tick;
}

// Read once per controller, when addSectionAnimation() creates it, so a new duration has to be set
// before the animations are added.
std::chrono::milliseconds &editSectionAnimationRun()
{
    static std::chrono::milliseconds run = kSectionAnimationDuration;
    return run;
}

toolkit::StyledButton *editSectionTextButton(const QString &name, QWidget *parent)
{
    auto *button = new toolkit::StyledButton(QString(), parent);
    button->setObjectName(name);
    button->setButtonStyle(textButtonStyle(*brandTheme(), accentText(*brandTheme())));
    button->setLabelFont(15, QFont::Medium);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Enter on a focused action button runs the action; the key still goes on to the button.
class EditSectionEnterFilter final : public QObject {
public:
    EditSectionEnterFilter(std::function<void()> action, QObject *parent)
        : QObject(parent)
        , m_action(std::move(action))
    {}

    // Takes both the main Return key and the keypad's Enter. The base call returns false, which
    // lets the button handle the key too.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_action)
                m_action();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

void setCodeCountdownTick(std::chrono::milliseconds tick)
{
    editSectionTick() = tick;
}

std::chrono::milliseconds codeCountdownTick()
{
    return editSectionTick();
}

void setSectionAnimationDuration(std::chrono::milliseconds duration)
{
    editSectionAnimationRun() = duration;
}

std::chrono::milliseconds sectionAnimationDuration()
{
    return editSectionAnimationRun();
}

QString sectionValueText(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return translate(QStringLiteral("not_applicable"));
    return *value;
}

AccountEditSection::AccountEditSection(QWidget *parent)
    : QWidget(parent)
{
    // The card is as tall as its rows; the page's closing stretch takes the rest.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kEditSectionSideMargin, 12, kEditSectionSideMargin, 16);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 0, 4, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("section_title"));
    m_title->setFont(appFont(17, true));
    header->addWidget(m_title, 1);
    m_toggle = editSectionTextButton(QStringLiteral("edit_toggle"), this);
    connect(m_toggle, &QAbstractButton::clicked, this, &AccountEditSection::toggleEditing);
    header->addWidget(m_toggle);
    column->addLayout(header);

    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("section_value"));
    m_value->setFont(appFont(16));
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_value->setContentsMargins(10, 0, 10, 0);
    column->addWidget(m_value);

    m_editArea = new QWidget(this);
    m_editArea->setObjectName(QStringLiteral("section_edit_area"));
    m_editLayout = new QVBoxLayout(m_editArea);
    m_editLayout->setContentsMargins(0, 4, 0, 4);
    m_editLayout->setSpacing(10);
    m_editArea->hide();
    column->addWidget(m_editArea);

    m_explanation = new QLabel(this);
    m_explanation->setObjectName(QStringLiteral("section_explanation"));
    m_explanation->setFont(appFont(12));
    m_explanation->setWordWrap(true);
    m_explanation->setContentsMargins(10, 0, 10, 0);
    QPalette hint = m_explanation->palette();
    QColor hintColor = hint.color(QPalette::WindowText);
    hintColor.setAlphaF(0.7f);
    hint.setColor(QPalette::WindowText, hintColor);
    m_explanation->setPalette(hint);
    column->addWidget(m_explanation);
}

AccountEditSection::~AccountEditSection() = default;

void AccountEditSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.15f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(QColor::fromRgba(brandTheme()->panel()));
    // The half-pixel inset puts the centre of the 1-wide pen in the middle of the edge pixels: at
    // width 400 the outline runs from 0.5 to 399.5, so no part of it is clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kEditSectionRadius,
                            kEditSectionRadius);
}

bool AccountEditSection::countdownRunning() const
{
    return m_countdownTimer && m_countdownTimer->isActive();
}

bool AccountEditSection::sectionShown() const
{
    // The nearest enclosing page decides. A section with no page above it counts as shown, so it
    // can be used on its own.
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page->mounted();
    return true;
}

UserModel *AccountEditSection::userModel() const
{
    return toolkit::readModel<UserModel>(this);
}

void AccountEditSection::startSectionBusy(toolkit::AnimationController *animation)
{
    if (!sectionShown())
        return;
    // Without a given animation the first one added stands in; a section with none only changes
    // its flag and widgets.
    if (!animation && !m_animations.isEmpty())
        animation = m_animations.first();
    m_busy = true;
    rebuild();
    if (animation)
        animation->forward();
}

void AccountEditSection::stopSectionBusy(toolkit::AnimationController *animation)
{
    if (!sectionShown())
        return;
    if (!animation && !m_animations.isEmpty())
        animation = m_animations.first();
    m_busy = false;
    rebuild();
    if (animation)
        animation->reverse();
}

void AccountEditSection::startCodeCountdown()
{
    m_countdown = kCodeCountdownSeconds;
    // The timer is made and connected once and then reused, so a restart does not add a second
    // connection that would count down twice per tick.
    if (!m_countdownTimer) {
        m_countdownTimer = new QTimer(this);
        connect(m_countdownTimer, &QTimer::timeout, this, &AccountEditSection::tickCodeCountdown);
    }
    m_countdownTimer->stop();
    m_countdownTimer->setInterval(codeCountdownTick());
    m_countdownTimer->start();
    rebuild();
}

// Stops the ticking but leaves m_countdown as it is, so the resend button keeps its last text and
// state until the count is set and the button updated.
void AccountEditSection::cancelCodeCountdown()
{
    if (m_countdownTimer)
        m_countdownTimer->stop();
}

void AccountEditSection::tickCodeCountdown()
{
    // From 1 the tick goes to 0, which enables the resend button; the timer is stopped one tick
    // later, so countdownRunning() is still true for that interval.
    if (m_countdown > 0) {
        --m_countdown;
        // Only the button shows the seconds: the rest of the card stays as it is.
        updateResendButton();
        return;
    }
    cancelCodeCountdown();
}

void AccountEditSection::resetEditSection()
{
    for (toolkit::AnimationController *animation : std::as_const(m_animations))
        stopSectionBusy(animation);
    // stopSectionBusy() does nothing on a page that is not mounted, and the loop does not run
    // without animations, so the flag is cleared here too.
    m_busy = false;
    cancelCodeCountdown();
    if (m_codeField)
        m_codeField->clear();
    m_codeSent = false;
    m_editing = false;
    rebuild();
}

void AccountEditSection::showEditFailure(const std::exception_ptr &error,
                                         const QStringList &titleKeys,
                                         toolkit::AnimationController *animation)
{
    if (!sectionShown())
        return;
    stopSectionBusy(animation);
    QString message = userModelErrorMessage(error).value_or(QString());
    // The reason is compared in its raw form first, because the next step replaces it with the
    // translated text.
    const bool overLimit = message == QLatin1String(kCodeOverLimitReason);
    if (overLimit)
        message = translate(QStringLiteral("code_over_limit"));
    openFailureDialog(translateFirst(titleKeys), message);
    // titleKeys also tells which step failed. An over-limit refusal leaves a running countdown
    // alone, so the resend button stays disabled until the count has run out.
    if (titleKeys.contains(QStringLiteral("code_send_failed")) && !overLimit) {
        // The code never left: another may be asked for at once.
        cancelCodeCountdown();
        m_countdown = 0;
        rebuild();
    }
}

// Closing goes through resetEditSection(), which drops the typed code and the code-sent state,
// rather than just hiding the area.
void AccountEditSection::toggleEditing()
{
    if (m_editing) {
        resetEditSection();
        return;
    }
    m_editing = true;
    rebuild();
    focusAfterNextFrame(firstEditField());
}

// Writes the whole state into existing widgets and creates none, so it can be repeated after each
// change. The signal comes last, when the widgets already match the state.
void AccountEditSection::rebuild()
{
    m_title->setText(sectionTitle());
    m_toggle->setText(translate(m_editing ? QStringLiteral("cancel") : QStringLiteral("update")));
    m_value->setText(sectionValue());
    m_editArea->setVisible(m_editing);
    m_explanation->setText(sectionExplanation());
    if (m_codeRow)
        m_codeRow->setVisible(m_codeSent);
    updateResendButton();
    updateEditFields();
    Q_EMIT sectionRebuilt();
}

void AccountEditSection::updateResendButton()
{
    if (!m_resend)
        return;
    // At 42 the button shows "42" followed by the unit and is disabled; at 0 it offers the resend.
    if (m_countdown >= 1) {
        m_resend->setText(QString::number(m_countdown) + translate(QStringLiteral("second_unit")));
        m_resend->setEnabled(false);
    } else {
        m_resend->setText(translate(QStringLiteral("code_resend")));
        m_resend->setEnabled(true);
    }
}

// The order of calls matters: the first controller added is the default for startSectionBusy() and
// stopSectionBusy().
toolkit::AnimationController *AccountEditSection::addSectionAnimation()
{
    auto *animation = new toolkit::AnimationController(sectionAnimationDuration(), this);
    m_animations.append(animation);
    return animation;
}

QWidget *AccountEditSection::buildCodeRow(std::function<void()> onSubmit)
{
    // One row per section: a second call returns the first row and ignores its onSubmit. The row
    // gets m_editArea as parent but is not put into a layout here, which is left to the caller.
    if (m_codeRow)
        return m_codeRow;
    m_codeRow = new QWidget(m_editArea);
    m_codeRow->setObjectName(QStringLiteral("code_row"));
    auto *column = new QVBoxLayout(m_codeRow);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_codeField = new QLineEdit(m_codeRow);
    m_codeField->setObjectName(QStringLiteral("verification_code_field"));
    m_codeField->setProperty("autofillHint", QStringLiteral("oneTimeCode"));
    // Digits only, at any length, and kept as text so leading zeros survive. The pattern also
    // accepts an empty field, so returnPressed, and with it onSubmit, can come with no code typed.
    m_codeField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_codeField));
    m_codeField->setInputMethodHints(Qt::ImhDigitsOnly);
    m_codeField->setFont(appFont(16));
    m_codeField->setMinimumHeight(40);
    TranslateOptions none;
    none.defaultText = QString();
    m_codeField->setPlaceholderText(translateFirst(
        {QStringLiteral("placeholder_verification_code"), QStringLiteral("verification_code")},
        none));
    if (onSubmit)
        connect(m_codeField, &QLineEdit::returnPressed, this, [onSubmit]() { onSubmit(); });
    column->addWidget(m_codeField);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    auto *notReceived = new QLabel(translate(QStringLiteral("code_not_receive")), m_codeRow);
    notReceived->setObjectName(QStringLiteral("code_not_receive"));
    notReceived->setFont(appFont(14));
    line->addWidget(notReceived);
    m_resend = editSectionTextButton(QStringLiteral("code_resend_button"), m_codeRow);
    connect(m_resend, &QAbstractButton::clicked, this, [this]() { submitContactCode(); });
    line->addWidget(m_resend);
    line->addStretch(1);
    column->addLayout(line);
    m_codeRow->setVisible(m_codeSent);
    updateResendButton();
    return m_codeRow;
}

SubmitButton *AccountEditSection::buildActionButton(const QString &label,
                                                    std::function<void()> action,
                                                    toolkit::AnimationController *animation)
{
    auto *button = new SubmitButton(label, action, animation, m_editArea);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFontSize(17);
    // action was copied into the button above and is moved only here; moving it earlier would
    // leave the button with an empty one. The filter is a child of the button and is deleted with
    // it.
    button->installEventFilter(new EditSectionEnterFilter(std::move(action), button));
    return button;
}

void AccountEditSection::setCodeSent(bool sent)
{
    m_codeSent = sent;
    rebuild();
}

void AccountEditSection::focusAfterNextFrame(QWidget *widget)
{
    if (!widget)
        return;
    // The widget may be deleted, or hidden by a quick cancel, before the timer fires; in both
    // cases the focus stays where it is.
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, this, [target]() {
        if (target && target->isVisible())
            target->setFocus(Qt::OtherFocusReason);
    });
}

// Takes over the dialog: one that cannot be opened is deleted here, so callers must not use the
// pointer after this call. m_lastDialog and the signal cover opened dialogs only.
void AccountEditSection::openSectionDialog(AlertDialogBox *dialog)
{
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    if (!toolkit::openDialog(this, dialog, d)) {
        delete dialog;
        return;
    }
    m_lastDialog = dialog;
    Q_EMIT dialogOpened(dialog);
}

void AccountEditSection::openFailureDialog(const QString &title, const QString &message)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kEditSectionErrorRed);
    o.title = title;
    o.message = message;
    auto *dialog = new AlertDialogBox(std::move(o));
    // The name is set before opening, since dialogOpened is emitted inside openSectionDialog() and
    // its receivers can then already tell the dialogs apart.
    dialog->setObjectName(QStringLiteral("edit_failure_dialog"));
    openSectionDialog(dialog);
}

void AccountEditSection::openSuccessDialog(const QStringList &titleKeys,
                                           const QStringList &messageKeys)
{
    TranslateOptions none;
    none.defaultText = QString();
    AlertDialogOptions o;
    o.title = translateFirst(titleKeys);
    o.message = translateFirst(messageKeys, none);
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("edit_success_dialog"));
    openSectionDialog(dialog);
}

} // namespace corvalen::app
