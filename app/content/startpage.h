#pragma once

#include <chrono>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QHBoxLayout;

namespace corvalen::toolkit {
class CircularProgress;
class IconView;
} // namespace corvalen::toolkit

namespace corvalen::app {

// The address pattern used while the configuration has no "url_regex".
inline constexpr char kDefaultUrlPattern[] =
    R"(^(?:(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}|(?:\d{1,3}\.){3}\d{1,3})(?::[0-9]{1,5})?(?:\/[^\s]*)?(?:\?[^\s]*)?(?:#[^\s]*)?$)";

// Whether `text` reads as a web address without a scheme: the configured "url_regex" (else
// kDefaultUrlPattern) finds a match in it, case-sensitive. False for an empty text or an
// empty pattern; a configured pattern that does not compile counts as the default. Main
// thread only (reads the remote configuration).
bool looksLikeUrl(const QString &text);

// The setting "web_search_url": the search address the typed query is appended to.
QString webSearchAddress();

// What openAddress opens for `text`: the text itself when it starts with a scheme;
// "https://" + text when looksLikeUrl holds; else the search address followed by the text
// percent-encoded, so that "&", "#" and spaces stay part of the one query.
QString startPageAddress(const QString &text);

// Opens startPageAddress(text) through openLink with `context`, logging "launch_url". What
// the user typed goes out as typed: no placeholder in it is ever filled. Does not wait.
void openAddress(const QString &text, QWidget *context);

// One bookmark as stored: {"title", "link", "logo" (Base64 image bytes, may be empty)}.
using Bookmark = nlohmann::ordered_json;
Bookmark makeBookmark(const QString &title, const QString &link, const QString &logo = {});
QString bookmarkText(const Bookmark &bookmark, const char *member);

// The list a section starts from while "bookmarks" has never been written: one web-search
// bookmark from the setting "default_bookmark". Each call gives a fresh copy.
QList<Bookmark> defaultBookmarks();
// The stored list (the default one when the preference is absent); texts that are not
// JSON objects are skipped.
QList<Bookmark> loadBookmarks();
// Stores the list whole as "bookmarks" (one compact JSON text each); does not wait.
void saveBookmarks(const QList<Bookmark> &bookmarks);

// The picture of a stored logo: the text after the last "," decoded from Base64; null
// when it does not decode to an image.
QPixmap bookmarkLogoPixmap(const QString &logo);

// How long a new bookmark waits for its picture.
std::chrono::milliseconds bookmarkLogoLimit();
void setBookmarkLogoLimitForTesting(std::chrono::milliseconds limit);

inline constexpr int kBookmarkSlots = 5;

// The address-or-search box of the start page. Enter and the search button open the text
// with openAddress; a press anywhere outside the box takes its focus away.
class WebSearchBar final : public QWidget {
    Q_OBJECT
public:
    explicit WebSearchBar(QWidget *parent = nullptr);
    ~WebSearchBar() override;
    Q_DISABLE_COPY_MOVE(WebSearchBar)

    QLineEdit *field() const { return m_field; }
    QAbstractButton *searchButton() const { return m_search; }
    void retranslate();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateFocusWatch();

    QLineEdit *m_field = nullptr;
    QAbstractButton *m_search = nullptr;
    bool m_watching = false;
};

// One bookmark: its picture (or a spinner while it loads, or a site icon) above its label.
class BookmarkTile final : public QAbstractButton {
    Q_OBJECT
public:
    explicit BookmarkTile(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(BookmarkTile)

    void setBookmark(const QString &title, const QString &logo, bool loading);
    QString title() const { return m_title; }
    bool loading() const { return m_loading; }
    // Whether a picture (not the site icon) is shown.
    bool showsLogo() const { return !m_loading && !m_logo.isNull(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_title;
    QPixmap m_logo;
    bool m_loading = false;
    toolkit::CircularProgress *m_spinner;
};

struct BookmarksSectionState {
    bool editing = false;
    QList<Bookmark> bookmarks;
    QSet<int> loadingLogos;
    QString newBookmarkUrl;
    bool newBookmarkUrlEmpty = true;
};

// The start page's row of up to five bookmarks with its edit toggle. Loads the stored list
// once, when created, and saves the whole list after every change. Main thread only.
class BookmarksSection final : public QWidget {
    Q_OBJECT
public:
    explicit BookmarksSection(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(BookmarksSection)

    const BookmarksSectionState &state() const { return m_state; }
    BookmarksSectionState &state() { return m_state; }

    // The slot's bookmark tile, add tile or remove badge; null when the slot shows none.
    BookmarkTile *tileAt(int slot) const;
    QAbstractButton *addTile() const;
    int addTileSlot() const;
    QAbstractButton *removeBadgeAt(int slot) const;
    QAbstractButton *editToggle() const { return m_toggle; }

    void setEditing(bool editing);
    void removeBookmark(int position);
    // Appends a bookmark for `address` and fetches its picture (the add dialog's end).
    void addBookmark(const QString &name, const QString &address);
    // Redraws the row from the state.
    void refresh();

    QCoro::Task<void> fetchBookmarkLogo(int position, QString address);

private:
    void tapTile(int slot);
    void retranslate();

    BookmarksSectionState m_state;
    QLabel *m_title = nullptr;
    QAbstractButton *m_toggle = nullptr;
    QList<QWidget *> m_slots;
    QList<BookmarkTile *> m_tiles;
    QList<QAbstractButton *> m_badges;
    QList<QAbstractButton *> m_addTiles;
};

// The add dialog of `section` (over its navigator): on confirm, the bookmark is added.
QCoro::Task<void> addBookmarkDialog(BookmarksSection *section);

// The start page's sections: the search bar while "search_bar_status" is on, then the
// bookmarks while "bookmark_section_status" is on, else a gap of 10 (absent keys are on).
class StartPageSections final : public QWidget {
    Q_OBJECT
public:
    explicit StartPageSections(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(StartPageSections)

    WebSearchBar *searchBar() const { return m_searchBar; }
    BookmarksSection *bookmarks() const { return m_bookmarks; }
    QWidget *gap() const { return m_gap; }
    // Reads the switches and the texts again.
    void rebuild();

private:
    WebSearchBar *m_searchBar;
    BookmarksSection *m_bookmarks;
    QWidget *m_gap;
};

QWidget *startPageSections(QWidget *parent = nullptr);

} // namespace corvalen::app
