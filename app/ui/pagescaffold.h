#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "toolkit/ui/theme.h"

class QAbstractScrollArea;
class QLabel;
class QVariantAnimation;

namespace corvalen::toolkit {
class StyledButton;
}

class QScrollArea;

namespace corvalen::app {

// A round icon button of the app bar: the icon at 24 in `color`, 40 across at least.
toolkit::StyledButton *appBarIconButton(char32_t codePoint, QColor color,
                                        QWidget *parent = nullptr);

struct PageScaffoldOptions {
    // Replaces the whole default app bar (no title, no host-status actions).
    QWidget *appBar = nullptr;
    QWidget *titleView = nullptr;
    // None: the brand icon. An empty text is a title too.
    std::optional<QString> title;
    QList<QWidget *> actions;
    QWidget *leading = nullptr;
    int leadingWidth = -1;
    std::optional<toolkit::Background> background;
    // A back control when the page's navigator can go back.
    bool automaticLeading = true;
};

// A page body that scrolls vertically with `content`, letting the page background show
// through.
QScrollArea *scrollingPageBody(QWidget *content);

// The opacity-0.5 grey of the line under the app bar once the body has scrolled.
inline constexpr QRgb kScrolledHairline = 0x809E9E9E;

// The page frame of nearly every page: a 50-high app bar (title, title view or the brand
// icon; the host-status actions; the page's actions), a 1-high line under it that shows
// once the body has scrolled, and the body over the page background. The body's first
// vertical scroll area drives the line. Main thread only.
class PageScaffold final : public QWidget {
    Q_OBJECT
public:
    explicit PageScaffold(QWidget *body, PageScaffoldOptions options = {},
                          QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PageScaffold)

    // A scaffold filling `page` edge to edge.
    static PageScaffold *fill(QWidget *page, QWidget *body, PageScaffoldOptions options = {});

    QWidget *body() const { return m_body; }
    bool scrolled() const { return m_scrolled; }
    QColor hairlineColor() const { return m_hairlineColor; }
    QWidget *hairline() const { return m_hairline; }
    QWidget *appBar() const { return m_appBar; }
    // Present while the host has not answered (red) / while it is not a hub host.
    QWidget *hostNotReadyAction() const;
    QWidget *hubAction() const;
    void setTitle(const QString &title);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildAppBar();
    // Shows the host-status actions that apply; true when that changed any.
    bool showHostActions();
    void updateHostActions();
    void trackScrolling();
    void clearScrollBackgrounds();
    void setScrolled(bool scrolled);
    void updateBack();

    PageScaffoldOptions m_options;
    QWidget *m_body;
    QWidget *m_appBar = nullptr;
    QWidget *m_hairline = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_hostNotReady = nullptr;
    QWidget *m_hub = nullptr;
    QWidget *m_back = nullptr;
    QPointer<QAbstractScrollArea> m_scrollArea;
    toolkit::Background m_background;
    bool m_scrolled = false;
    bool m_backWatched = false;
    QColor m_hairlineColor = Qt::transparent;
    QVariantAnimation *m_fade;
};

} // namespace corvalen::app
