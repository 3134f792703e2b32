#pragma once

#include <functional>

#include <QUrl>
#include <QWidget>

namespace corvalen::platform {

// The only addresses an embedded page may show: absolute http and https URLs with a host.
// Any thread.
bool isWebViewLoadable(const QUrl &url);

// One embedded web page with its history. The view is a plain widget: the web engine
// behind it lives in a module of its own, loaded at the first createEmbeddedWebView, so
// that nothing of it is mapped while the app starts. Pages may load only what
// isWebViewLoadable allows (typed, linked or redirected); local content cannot read file
// URLs; addresses of other schemes are neither loaded nor handed to the desktop. Main
// thread only; the widget owns its engine page.
class EmbeddedWebView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    Q_DISABLE_COPY_MOVE(EmbeddedWebView)

    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    // Loads `url` when isWebViewLoadable; otherwise loads nothing and answers false.
    virtual bool load(const QUrl &url) = 0;
    // The address shown (empty before the first load).
    virtual QUrl url() const = 0;

Q_SIGNALS:
    // canGoBack or canGoForward may have changed.
    void historyChanged();
    void loadFinished(bool ok);
    // Each request of the page as the engine asked for it, and whether it was let through.
    void requestSeen(const QUrl &url, bool allowed);
};

// A new view, or nullptr when no web engine can be loaded on this machine (the reason is
// logged once). The first call loads the engine module (it blocks for that while); later
// calls reuse it. Main thread only.
EmbeddedWebView *createEmbeddedWebView(QWidget *parent = nullptr);

// Whether the engine module has been loaded in this process.
bool isWebEngineLoaded();

// Tests: views from `factory` instead of the engine (none: the engine again).
using EmbeddedWebViewFactory = std::function<EmbeddedWebView *(QWidget *parent)>;
void setEmbeddedWebViewFactoryForTesting(EmbeddedWebViewFactory factory);

// The module's one entry, resolved by name.
using CreateEmbeddedWebViewEntry = EmbeddedWebView *(*)(QWidget *parent);
inline constexpr char kCreateEmbeddedWebViewEntry[] = "corvalenCreateEmbeddedWebView";

} // namespace corvalen::platform
