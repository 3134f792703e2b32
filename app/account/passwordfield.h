#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QLineEdit;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

// The password input of the account pages: a line edit (object name "password_field",
// placeholder "placeholder_pass", autofill hint "password" as its "autofillHint" property)
// obscured with "•" unless the text is visible, and the visibility toggle beside it. The
// toggle runs the toggle action and nothing else: the owner decides the visibility. With no
// toggle action it is disabled. Enter runs the submit action. Main thread only.
class PasswordField final : public QWidget {
    Q_OBJECT
public:
    explicit PasswordField(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PasswordField)

    QLineEdit *lineEdit() const { return m_edit; }
    toolkit::StyledButton *toggleButton() const { return m_toggle; }

    void setTextVisible(bool visible);
    bool textVisible() const { return m_visible; }
    // None disables the toggle.
    void setToggleAction(std::function<void()> action);
    void setSubmitAction(std::function<void()> action);

    QString text() const;
    void setText(const QString &text);

private:
    void updateToggle();

    QLineEdit *m_edit;
    toolkit::StyledButton *m_toggle;
    std::function<void()> m_toggleAction;
    std::function<void()> m_submitAction;
    bool m_visible = false;
};

} // namespace corvalen::app
