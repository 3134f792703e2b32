/*
 * Matches the typed text against the suggested e-mail domains and keeps a line edit and its
 * suggestion list in step. Each text change reaches updateSuggestions, which renews m_suggestions,
 * the list rows and m_highlight together, so a row number means the same in all three. Key presses
 * pass the event filter before the line edit sees them and either move the highlight or go to
 * submit. Taking a suggestion writes the whole address back, and that change runs the same update
 * again.
 */
#include "app/account/emailautocompletefield.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/inputrules.h"
#include "app/foundation/brandtheme.h"
#include "app/ui/apptheme.h"

namespace corvalen::app {

namespace {
constexpr int kEmailRowHeight = 36;
// More rows than this scroll inside the list.
constexpr int kEmailVisibleRows = 4;
} // namespace

QStringList matchingEmailDomains(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    // The "@" stays in the compared part, so an entry must carry its own "@" to match: "ann@EX" is
    // looked up as "@ex" and finds "@example.com".
    const QString typed = text.mid(at).toLower();
    QStringList matches;
    for (const QString &domain : emailDomainSuggestions()) {
        const QString lower = domain.toLower();
        // A domain typed in full is left out; otherwise Enter would keep taking it and never move
        // on to the next field.
        if (lower.contains(typed) && lower != typed)
            matches.append(domain);
    }
    return matches;
}

EmailAutocompleteField::EmailAutocompleteField(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_list(new QListWidget(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_edit->setObjectName(QStringLiteral("email_field"));
    m_edit->setMinimumHeight(44);
    m_edit->installEventFilter(this);
    column->addWidget(m_edit);

    m_list->setObjectName(QStringLiteral("email_suggestions"));
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QColor focus = QColor::fromRgb(brandTheme()->accent());
    m_list->setStyleSheet(
        QStringLiteral("QListWidget::item { padding-left: 12px; }"
                       "QListWidget::item:selected { background: %1; color: %2; }")
            .arg(focus.name(), textOnAccent(*brandTheme()).name()));
    m_list->hide();
    column->addWidget(m_list);
    setFocusProxy(m_edit);

    // textChanged also fires for setText, so the list follows text set by code; textEdited fires
    // for typing only.
    connect(m_edit, &QLineEdit::textChanged, this, &EmailAutocompleteField::updateSuggestions);
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_changed)
            m_changed(text);
    });
    // Taken on the next turn: completing the text rebuilds the list, and the clicked item must
    // outlive the list's own handling of the click.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The row number is kept instead of the item, because clear() deletes the items. With this
        // as context the call is dropped if the field is destroyed first.
        const int row = m_list->row(item);
        QTimer::singleShot(0, this, [this, row]() { takeSuggestion(row); });
    });
}

void EmailAutocompleteField::setPlaceholder(const QString &text)
{
    m_edit->setPlaceholderText(text);
    // The property marks a name that came from a hint, so that a later hint may replace it. A name
    // set before the first hint is kept.
    if (m_edit->accessibleName().isEmpty() || m_edit->property("namedByHint").toBool()) {
        m_edit->setAccessibleName(text);
        m_edit->setProperty("namedByHint", true);
    }
}

void EmailAutocompleteField::setNextFieldAction(std::function<void()> action)
{
    m_nextField = std::move(action);
}

void EmailAutocompleteField::setChangeAction(std::function<void(const QString &)> action)
{
    m_changed = std::move(action);
}

void EmailAutocompleteField::setReadOnly(bool readOnly)
{
    m_edit->setReadOnly(readOnly);
    // The text has not changed here, so no signal would close or reopen the list.
    updateSuggestions();
}

QString EmailAutocompleteField::text() const
{
    return m_edit->text();
}

void EmailAutocompleteField::setText(const QString &text)
{
    m_edit->setText(text);
}

bool EmailAutocompleteField::suggestionsShown() const
{
    return !m_suggestions.isEmpty();
}

bool EmailAutocompleteField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (suggestionsShown()) {
                moveHighlight(key->key() == Qt::Key_Down ? 1 : -1);
                return true;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter is consumed in both cases, so the line edit never emits returnPressed.
            submit();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EmailAutocompleteField::updateSuggestions()
{
    const QStringList next =
        m_edit->isReadOnly() ? QStringList() : matchingEmailDomains(m_edit->text());
    // An unchanged list keeps the row the user has highlighted.
    if (next == m_suggestions)
        return;
    m_suggestions = next;
    m_list->clear();
    m_list->addItems(m_suggestions);
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setSizeHint(QSize(0, kEmailRowHeight));
    m_highlight = m_suggestions.isEmpty() ? -1 : 0;
    // Two matches give 2 * 36 + 4 = 76 pixels, six are capped at four rows, 148.
    m_list->setFixedHeight(
        int(qMin<qsizetype>(m_suggestions.size(), kEmailVisibleRows)) * kEmailRowHeight + 4);
    m_list->setVisible(!m_suggestions.isEmpty());
    if (m_highlight >= 0)
        m_list->setCurrentRow(m_highlight);
}

void EmailAutocompleteField::moveHighlight(int step)
{
    const int count = int(m_suggestions.size());
    // Adding count keeps the sum from going negative: with 3 rows, Up from row 0 gives (0 - 1 + 3)
    // % 3 = 2. The list must not be empty, which eventFilter checks.
    m_highlight = (m_highlight + step + count) % count;
    m_list->setCurrentRow(m_highlight);
    m_list->scrollToItem(m_list->item(m_highlight), QAbstractItemView::PositionAtCenter);
}

void EmailAutocompleteField::takeSuggestion(int row)
{
    // A clicked row arrives one turn late, when the list may already be shorter.
    if (row < 0 || row >= m_suggestions.size())
        return;
    const QString text = m_edit->text();
    const QString completed = text.left(text.indexOf(QLatin1Char('@'))) + m_suggestions[row];
    m_edit->setText(completed);
    m_edit->setCursorPosition(int(completed.size()));
    m_edit->setFocus(Qt::OtherFocusReason);
    // setText does not emit textEdited, so the change action is run by hand.
    if (m_changed)
        m_changed(completed);
}

void EmailAutocompleteField::submit()
{
    if (suggestionsShown() && m_highlight >= 0) {
        takeSuggestion(m_highlight);
        return;
    }
    if (m_nextField)
        m_nextField();
}

} // namespace corvalen::app
