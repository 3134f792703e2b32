#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "toolkit/ui/page.h"

class QLineEdit;
class QListWidget;

namespace corvalen::app {

// One row of a country picker: the code it closes with, the name shown and searched, and
// further texts a search matches by their start (a dial code, say), kept as the row's
// Qt::UserRole + 1 data.
struct CountryPickerEntry {
    QString code;
    QString name;
    QStringList searchKeys;
};

// The country picker of the country page, shown in the root navigator's bottom sheet:
// a search field over the list of countries in the UI language. It closes with the
// chosen code, or with no value when dismissed.
class CountryPickerSheet final : public toolkit::Page {
    Q_OBJECT
public:
    explicit CountryPickerSheet(const QString &language, QWidget *parent = nullptr);
    // Only these rows, in this order.
    explicit CountryPickerSheet(const QList<CountryPickerEntry> &entries,
                                QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CountryPickerSheet)

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    // The codes the list shows now, in order.
    QStringList visibleCodes() const;
    void choose(const QString &code);
    void applyFilter(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QList<QString> m_folded;   // the names folded for matching, by row
    QList<QStringList> m_keys; // the further search texts folded, by row
};

} // namespace corvalen::app
