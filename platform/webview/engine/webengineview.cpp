// The web engine side of EmbeddedWebView, built as a module of its own so that Qt
// WebEngine (and Chromium behind it) is mapped only when a page first needs it.
#include <QAction>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "platform/webview/embeddedwebview.h"

namespace corvalen::platform {

namespace {

// What a page may fetch besides its documents: inline data and blobs it made itself, and
// sockets; never a local file or another scheme of the engine.
bool webEngineSubresourceAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return isWebViewLoadable(url) || scheme == QLatin1String("ws") ||
           scheme == QLatin1String("wss") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("blob");
}

class WebEngineRequestGate final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const bool mainFrame =
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
        const bool allowed = mainFrame ? isWebViewLoadable(url) : webEngineSubresourceAllowed(url);
        if (!allowed)
            info.block(true);
        Q_EMIT seen(url, allowed);
    }

Q_SIGNALS:
    void seen(const QUrl &url, bool allowed);
};

class WebEngineGatedPage final : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

Q_SIGNALS:
    void refused(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // Frames of a page may be blank or written in place; documents come only over http(s).
        if (isWebViewLoadable(url) || (!isMainFrame && url.scheme() == QLatin1String("about")))
            return true;
        Q_EMIT refused(url);
        return false;
    }
};

// One profile for the process, kept in memory only: nothing of a visit is written to disk.
QWebEngineProfile *webEngineProfile()
{
    static QWebEngineProfile *profile = [] {
        auto *p = new QWebEngineProfile(QCoreApplication::instance());
        QWebEngineSettings *s = p->settings();
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        return p;
    }();
    return profile;
}

class EngineWebView final : public EmbeddedWebView {
    Q_OBJECT
public:
    explicit EngineWebView(QWidget *parent)
        : EmbeddedWebView(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Children go in the order they came: the view (with its page) before the gate.
        m_view = new QWebEngineView(this);
        m_page = new WebEngineGatedPage(webEngineProfile(), m_view);
        m_gate = new WebEngineRequestGate(this);
        m_page->setUrlRequestInterceptor(m_gate);
        m_view->setPage(m_page);
        layout->addWidget(m_view);
        connect(m_gate, &WebEngineRequestGate::seen, this, &EmbeddedWebView::requestSeen);
        connect(m_page, &WebEngineGatedPage::refused, this,
                [this](const QUrl &url) { Q_EMIT requestSeen(url, false); });
        for (QWebEnginePage::WebAction a : {QWebEnginePage::Back, QWebEnginePage::Forward})
            connect(m_page->action(a), &QAction::changed, this, &EmbeddedWebView::historyChanged);
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            Q_EMIT historyChanged();
            Q_EMIT loadFinished(ok);
        });
    }

    bool canGoBack() const override { return m_page->action(QWebEnginePage::Back)->isEnabled(); }
    bool canGoForward() const override
    {
        return m_page->action(QWebEnginePage::Forward)->isEnabled();
    }
    void goBack() override { m_page->triggerAction(QWebEnginePage::Back); }
    void goForward() override { m_page->triggerAction(QWebEnginePage::Forward); }
    void reload() override { m_page->triggerAction(QWebEnginePage::Reload); }
    bool load(const QUrl &url) override
    {
        if (!isWebViewLoadable(url)) {
            Q_EMIT requestSeen(url, false);
            return false;
        }
        m_page->load(url);
        return true;
    }
    QUrl url() const override { return m_page->url(); }

private:
    QWebEngineView *m_view = nullptr;
    WebEngineGatedPage *m_page = nullptr;
    WebEngineRequestGate *m_gate = nullptr;
};

} // namespace

} // namespace corvalen::platform

extern "C" Q_DECL_EXPORT corvalen::platform::EmbeddedWebView *
corvalenCreateEmbeddedWebView(QWidget *parent)
{
    return new corvalen::platform::EngineWebView(parent);
}

#include "webengineview.moc"
