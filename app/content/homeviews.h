#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace corvalen::app {

// The home view of the daily check-in: the user's check-ins against the limit. The
// check-in feature gives it its action. Main thread only.
class CheckInCard final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CheckInCard(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CheckInCard)

    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateText();
};

// The second brand's home header: a web search bar while "search_bar_status" is on and
// a bookmarks section while "bookmark_section_status" is on (both on when not
// configured); a gap of 10 in place of the bookmarks otherwise.
class HomeSearchHeader final : public QWidget {
    Q_OBJECT
public:
    explicit HomeSearchHeader(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(HomeSearchHeader)

    QWidget *searchBar() const { return m_searchBar; }
    QWidget *bookmarks() const { return m_bookmarks; }
    // Re-reads the configuration and the texts.
    void rebuild();

private:
    QWidget *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QWidget *m_bookmarks = nullptr;
    QWidget *m_gap = nullptr;
};

} // namespace corvalen::app
