#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace corvalen::app {

// The home button that opens the route "share".
class HomeShareButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit HomeShareButton(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(HomeShareButton)

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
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
