#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;

namespace corvalen::app {

// The e-mail domains offered for `text`: none unless it contains "@"; otherwise the
// entries of emailDomainSuggestions() whose lower-case form contains the lower-case text
// from its first "@" on, in list order, without one equal to it (ignoring case).
QStringList matchingEmailDomains(const QString &text);

// The account input of the account pages (line edit object name "email_field"): while its
// text contains "@", a list below it offers the matching e-mail domains. Up and Down move
// the highlight (the first row at first); a click on a row completes the address with it.
// Enter takes the highlighted domain and keeps the focus; Enter with nothing to take runs
// the next-field action. Main thread only.
class EmailAutocompleteField final : public QWidget {
    Q_OBJECT
public:
    explicit EmailAutocompleteField(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(EmailAutocompleteField)

    QLineEdit *lineEdit() const { return m_edit; }
    QListWidget *suggestionList() const { return m_list; }

    // The hint in the empty field; also its accessible name while no label names it.
    void setPlaceholder(const QString &text);
    void setNextFieldAction(std::function<void()> action);
    // Runs on every edit the user types (not on setText).
    void setChangeAction(std::function<void(const QString &)> action);
    void setReadOnly(bool readOnly);

    QString text() const;
    void setText(const QString &text);

    bool suggestionsShown() const;
    QStringList suggestions() const { return m_suggestions; }
    int highlightedRow() const { return m_highlight; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateSuggestions();
    void moveHighlight(int step);
    void takeSuggestion(int row);
    void submit();

    QLineEdit *m_edit;
    QListWidget *m_list;
    QStringList m_suggestions;
    int m_highlight = -1;
    std::function<void()> m_nextField;
    std::function<void(const QString &)> m_changed;
};

} // namespace corvalen::app
