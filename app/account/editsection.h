#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/ui/alertdialogbox.h"

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace corvalen::toolkit {
class AnimationController;
class StyledButton;
} // namespace corvalen::toolkit

namespace corvalen::app {

class SubmitButton;
class UserModel;

// Seconds before another code may be asked for, and the run of a section's button
// animations.
inline constexpr int kCodeCountdownSeconds = 60;
inline constexpr std::chrono::milliseconds kCodeCountdownTick{1000};
inline constexpr std::chrono::milliseconds kSectionAnimationDuration{1000};

// What sections use from now on (tests shorten them); the constants above by default. A
// running countdown keeps its tick; an animation keeps the duration it was made with.
void setCodeCountdownTick(std::chrono::milliseconds tick);
std::chrono::milliseconds codeCountdownTick();
void setSectionAnimationDuration(std::chrono::milliseconds duration);
std::chrono::milliseconds sectionAnimationDuration();

// The shown form of a user's contact: the text, or "not_applicable" when it is absent or
// empty.
QString sectionValueText(const std::optional<QString> &value);

// The base of the account-management cards. It draws the card (a header row with the
// title and the "update"/"cancel" action, the current value, the edit area shown only in
// edit mode, the explanation in small type) and keeps the state the cards share: editing,
// busy, the button animations (the first one made is the default), and for the code
// cards codeSent, the countdown and its timer. Subclasses fill the edit area, implement
// the hooks and end their constructor with rebuild(). Outcomes of requests arrive only
// while sectionShown(). The UserModel is the one the widget tree provides. Main thread
// only.
class AccountEditSection : public QWidget {
    Q_OBJECT
public:
    explicit AccountEditSection(QWidget *parent = nullptr);
    ~AccountEditSection() override;
    Q_DISABLE_COPY_MOVE(AccountEditSection)

    bool editing() const { return m_editing; }
    bool busy() const { return m_busy; }
    bool codeSent() const { return m_codeSent; }
    int countdown() const { return m_countdown; }
    bool countdownRunning() const;
    // Alive and, inside a page, that page still mounted.
    bool sectionShown() const;
    // The model of the widget tree; nullptr outside one.
    UserModel *userModel() const;

    // Only while shown: sets busy and runs the animation (nullptr: the default one)
    // forward / clears busy and runs it back.
    void startSectionBusy(toolkit::AnimationController *animation = nullptr);
    void stopSectionBusy(toolkit::AnimationController *animation = nullptr);
    // The countdown at kCodeCountdownSeconds, counted down by one on each tick of a new
    // timer until 0.
    void startCodeCountdown();
    // Stops the timer; the countdown keeps its value.
    void cancelCodeCountdown();
    // Back to read-only: busy ends for every animation, the timer stops, the code field
    // is emptied and codeSent cleared. Subclasses clear their own fields, then call this.
    virtual void resetEditSection();
    // The failure outcome of a code send or confirmation: nothing unless shown; busy ends
    // for `animation`; the failure dialog with the first translated of `titleKeys` and the
    // error's message ("over limit" shown as "code_over_limit"). A failed code send
    // (titleKeys hold "code_send_failed") other than "over limit" sets the countdown to 0.
    void showEditFailure(const std::exception_ptr &error, const QStringList &titleKeys,
                         toolkit::AnimationController *animation);

    // The header action: from read-only into edit mode (the first field gets the focus
    // after the next frame), else resetEditSection.
    void toggleEditing();
    // Brings every shown text and visibility up to date with the state and the user.
    void rebuild();

    const QList<toolkit::AnimationController *> &animations() const { return m_animations; }
    QLabel *titleLabel() const { return m_title; }
    toolkit::StyledButton *editToggle() const { return m_toggle; }
    QLabel *valueLabel() const { return m_value; }
    QWidget *editArea() const { return m_editArea; }
    QLabel *explanationLabel() const { return m_explanation; }
    // The code row's parts; nullptr in a card without one.
    QWidget *codeRow() const { return m_codeRow; }
    QLineEdit *codeField() const { return m_codeField; }
    toolkit::StyledButton *resendButton() const { return m_resend; }
    // The last outcome dialog this section opened; nullptr once it is gone.
    AlertDialogBox *lastDialog() const { return m_lastDialog; }

Q_SIGNALS:
    // After every rebuild().
    void sectionRebuilt();
    // An outcome dialog was opened.
    void dialogOpened(AlertDialogBox *dialog);

protected:
    void paintEvent(QPaintEvent *event) override;

    virtual QString sectionTitle() const = 0;
    virtual QString sectionValue() const = 0;
    virtual QString sectionExplanation() const = 0;
    // What gets the focus when edit mode opens.
    virtual QWidget *firstEditField() const = 0;
    // Brings the subclass's own widgets up to date; rebuild() calls it.
    virtual void updateEditFields() {}
    // The resend action of the code row.
    virtual void submitContactCode() {}

    // A button animation of kSectionAnimationDuration owned by the section.
    toolkit::AnimationController *addSectionAnimation();
    // Where the subclass puts its edit-mode widgets.
    QVBoxLayout *editLayout() const { return m_editLayout; }
    // The code row (code field "verification_code_field", digits only, "oneTimeCode";
    // "code_not_receive"; the countdown/resend button); `onSubmit` runs on Enter in the
    // field. Made once; the caller places it.
    QWidget *buildCodeRow(std::function<void()> onSubmit);
    // An action button that takes keyboard focus and runs `action` on Enter (also the
    // keypad's), passing the key on.
    SubmitButton *buildActionButton(const QString &label, std::function<void()> action,
                                    toolkit::AnimationController *animation);
    void setCodeSent(bool sent);
    // Focus `widget` on the next event-loop turn, if it still lives and is shown.
    void focusAfterNextFrame(QWidget *widget);
    // Opens `dialog` over the root navigator without waiting for it.
    void openSectionDialog(AlertDialogBox *dialog);
    // The failure dialog: the brand's error header, the error red title, `message`.
    void openFailureDialog(const QString &title, const QString &message);
    // The success dialog with the first translated keys of each list (empty default).
    void openSuccessDialog(const QStringList &titleKeys, const QStringList &messageKeys);

private:
    void tickCodeCountdown();
    void updateResendButton();

    bool m_editing = false;
    bool m_busy = false;
    bool m_codeSent = false;
    int m_countdown = 0;
    QList<toolkit::AnimationController *> m_animations;
    QTimer *m_countdownTimer = nullptr;

    QLabel *m_title = nullptr;
    toolkit::StyledButton *m_toggle = nullptr;
    QLabel *m_value = nullptr;
    QWidget *m_editArea = nullptr;
    QVBoxLayout *m_editLayout = nullptr;
    QLabel *m_explanation = nullptr;
    QWidget *m_codeRow = nullptr;
    QLineEdit *m_codeField = nullptr;
    toolkit::StyledButton *m_resend = nullptr;
    QPointer<AlertDialogBox> m_lastDialog;
};

} // namespace corvalen::app
