#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QPointer>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

#include "app/content/state/htmlstyle.h"

namespace corvalen::app {

// The one view of server HTML: the markup through the pre-pass (prepareHtmlForView) and
// the app's style table of the current brand, links opened outside the app through
// launchUrlWithEvent (placeholders filled, "launch_url" logged), and network pictures
// (http and https only, for <img> and CSS backgrounds alike) from the shared
// NetworkImageLoader. No file, qrc or style-sheet resource is ever read. The body's margin,
// padding and background are the view's own. Main thread only.
class HtmlView final : public QTextBrowser {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HtmlView)

public:
    explicit HtmlView(QString html = {}, HtmlStyleTable styleOverrides = {},
                      bool shrinkToContent = false, QWidget *parent = nullptr);
    ~HtmlView() override;

    // Rebuilds with the current brand's table.
    void setContent(QString html, HtmlStyleTable styleOverrides = {});
    const QString &sourceHtml() const { return m_html; }
    bool shrinkToContent() const { return m_shrink; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Pictures still loading.
    int pendingImageCount() const { return int(m_loading.size()); }

Q_SIGNALS:
    // A picture arrived (or failed) and the layout changed.
    void imagesChanged();

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    // The prepared markup into `doc`, with the body's box and line heights in pixels.
    void fill(QTextDocument *doc);
    // A background picture arrived: Qt takes backgrounds only while it parses.
    void refill();
    void attachStaged();
    // The document being measured or shown.
    QTextDocument *content() const;
    void openTappedLink(const QUrl &url);
    void startImageLoad(const QUrl &url);
    QCoro::Task<void> loadImage(QUrl url);
    void imageLoaded(const QUrl &url, const QImage &image);
    void imageProgressed(const QUrl &url, qint64 received, qint64 total);

    QString m_html;
    HtmlStyleTable m_overrides;
    // What rebuild() made of them.
    QString m_prepared;
    QString m_sheet;
    QMarginsF m_bodyBox;
    qreal m_indent = 40;
    std::optional<double> m_bodyLineHeight;
    bool m_shrink = false;
    QHash<QUrl, QImage> m_images;
    QSet<QUrl> m_loading;
    // Pictures asked for while parsing: CSS and attribute backgrounds.
    QSet<QUrl> m_backgrounds;
    bool m_parsing = false;
    bool m_refillQueued = false;
    // Height for width, until the content changes.
    mutable QHash<int, int> m_heights;
    QPointer<QTextDocument> m_staged;
};

} // namespace corvalen::app
