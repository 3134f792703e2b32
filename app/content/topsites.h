#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "toolkit/ui/page.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class AdView;
class LocaleModel;
class PageScaffold;

// The top sites of one language: category -> entries, categories in the order first met.
struct TopSiteCategories {
    QStringList order;
    QHash<QString, QList<nlohmann::ordered_json>> lists;
    bool isEmpty() const { return order.isEmpty(); }
};

// Process-wide: language -> its top sites. Replaced per language at each successful load.
QHash<QString, TopSiteCategories> &topSitesByLanguage();

inline const QString kFeaturedCategory = QStringLiteral("featured");

// The normalised entry ("title" plain text, the first "field_links" address, "field_logo"
// and "body" rewritten), or none when the app key or an excluded channel drops it.
std::optional<nlohmann::ordered_json> normaliseTopSite(const nlohmann::ordered_json &raw);
// "featured" when "promote" is on, then the trimmed parts of "field_category".
QStringList topSiteCategoriesOf(const nlohmann::ordered_json &raw);
// Replaces `language`'s top sites by the accepted records; "featured" holds no two entries
// with the same title and link.
void fileTopSites(const QString &language, const std::vector<nlohmann::ordered_json> &records);

// Loads the top sites of the model's language when due (forced: unless one runs), then
// notifies the model and precaches "top_sites_precache_images" logos per category.
// Never raises.
QCoro::Task<void> loadTopSites(LocaleModel *locale, bool force = false);
bool topSitesLoading();

// The featured grid at `width`: max(floor(width / 50) - 1, 5) tiles per line, 8 apart.
int topSiteTilesPerLine(qreal width);
qreal topSiteTileWidth(qreal width);

inline constexpr int kTopSitesCountdownSeconds = 30;
// One countdown step; tests shorten it.
std::chrono::milliseconds topSitesTick();
void setTopSitesTickForTesting(std::optional<std::chrono::milliseconds> tick);

// One top site: a tap opens its link (none: no action).
class TopSiteTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit TopSiteTile(nlohmann::ordered_json entry, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TopSiteTile)

    const nlohmann::ordered_json &entry() const { return m_entry; }
    QString title() const;
    QString link() const;
    bool logoLoading() const { return m_loading; }
    bool hasLogo() const { return !m_logo.isNull(); }

protected:
    void paintLogo(QPainter &painter, const QRect &box) const;

    nlohmann::ordered_json m_entry;

private:
    QCoro::Task<void> loadLogo(QUrl url);
    void openSite();

    QImage m_logo;
    bool m_loading = false;
};

// A featured tile: the logo in a box as wide as the tile and 40 high, then the title
// centred in a font of 0.18 x the width.
class TopSiteGridTile final : public TopSiteTile {
    Q_OBJECT
public:
    explicit TopSiteGridTile(nlohmann::ordered_json entry, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TopSiteGridTile)
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A card of any other category: the logo (50 x 40), the title above the body.
class TopSiteCard final : public TopSiteTile {
    Q_OBJECT
public:
    explicit TopSiteCard(nlohmann::ordered_json entry, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TopSiteCard)
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QWidget *m_body = nullptr;
};

// The featured tiles in wrapping lines (8 across, 16 between lines).
class TopSitesGrid final : public QWidget {
    Q_OBJECT
public:
    explicit TopSitesGrid(const QList<nlohmann::ordered_json> &entries, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TopSitesGrid)
    QList<TopSiteGridTile *> tiles() const { return m_tiles; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<TopSiteGridTile *> m_tiles;
};

// The page of route "topSites". Opened after a connection (`openedOnConnect`), it offers
// "stay_open" and otherwise closes itself kTopSitesCountdownSeconds + 1 ticks after it
// starts. Main thread only.
class TopSitesPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit TopSitesPage(bool openedOnConnect = false, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TopSitesPage)

    bool openedOnConnect() const { return m_openedOnConnect; }
    bool showOnConnect() const { return m_showOnConnect; }
    bool stayOpen() const { return m_stayOpen; }
    int secondsLeft() const { return m_secondsLeft; }
    bool countdownRunning() const;
    QString selectedCategory() const { return m_selected; }
    QStringList categoryNames() const;

    QList<QAbstractButton *> categoryTabs() const { return m_tabs; }
    QWidget *categoryColumn() const { return m_column; }
    TopSitesGrid *grid() const { return m_grid; }
    QList<TopSiteCard *> cards() const { return m_cards; }
    QCheckBox *showOnConnectBox() const { return m_showBox; }
    QCheckBox *stayOpenBox() const { return m_stayBox; }
    QLabel *countdownLabel() const { return m_countdown; }
    toolkit::StyledButton *moreButton() const { return m_more; }
    QWidget *emptyView() const { return m_empty; }
    toolkit::StyledButton *refreshButton() const { return m_refresh; }
    QProgressBar *progressBar() const { return m_progress; }

    // None: the opposite of the current value.
    void setShowSitesOnConnect(std::optional<bool> checked = std::nullopt);
    void setSitesStayOpen(std::optional<bool> value = std::nullopt);
    void startStayOpenCountdown();
    void selectCategory(const QString &name);

protected:
    void setUp() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dependenciesChanged() override;
    void refresh() override;
    void removed() override;

private:
    QCoro::Task<void> runLoad(bool force);
    QCoro::Task<void> askMoreLink();
    void tick();
    void rebuildContent();
    void rebuildHeaderAd();
    void updateTexts();

    bool m_openedOnConnect;
    bool m_showOnConnect = true;
    bool m_stayOpen = false;
    int m_secondsLeft = kTopSitesCountdownSeconds;
    QString m_showKey = QStringLiteral("not_show_sites_again_on_connect");
    QString m_selected = kFeaturedCategory;
    bool m_loading = false;
    bool m_loadedOnce = false;
    bool m_canOpenMore = false;
    QTimer *m_timer = nullptr;

    PageScaffold *m_scaffold = nullptr;
    QProgressBar *m_progress = nullptr;
    QCheckBox *m_showBox = nullptr;
    QLabel *m_showLabel = nullptr;
    toolkit::StyledButton *m_more = nullptr;
    QWidget *m_stayRow = nullptr;
    QCheckBox *m_stayBox = nullptr;
    QLabel *m_stayLabel = nullptr;
    QLabel *m_countdown = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyLabel = nullptr;
    toolkit::StyledButton *m_refresh = nullptr;
    QWidget *m_sites = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QScrollArea *m_contentScroll = nullptr;
    QList<QAbstractButton *> m_tabs;
    TopSitesGrid *m_grid = nullptr;
    QList<TopSiteCard *> m_cards;
    QWidget *m_adBox = nullptr;
    QPointer<AdView> m_adView;
    QStringList m_shownCategories;
};

} // namespace corvalen::app
