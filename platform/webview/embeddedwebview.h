#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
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

// How long the engine check may take: Chromium's start, one page, the process's end.
inline constexpr std::chrono::milliseconds kWebEngineCheckTimeout{20'000};

// Whether a web engine can start on this machine. Chromium ends the process it cannot start
// in (run as root with its sandbox, which stays on; no usable graphics; a resource missing),
// so the first call runs the check program beside the engine module, which shows one page
// in a process of its own, and waits for it at most kWebEngineCheckTimeout; the reason of a
// failure is logged. The verdict is kept for the process: later calls answer at once, and
// calls made while the check runs share it. With a test factory set: true at once. Main
// thread only; never blocks.
QCoro::Task<bool> webEngineUsable();
// The verdict, once the check has ended.
std::optional<bool> webEngineVerdict();
// Tests: forget the verdict; the next check waits at most `timeout`.
void resetWebEngineCheckForTesting(std::chrono::milliseconds timeout = kWebEngineCheckTimeout);

// A new view, or nullptr unless webEngineUsable() has answered true (or a test factory is
// set) and the engine module loads (the reason is logged once). The first view loads the
// module (it blocks for that while); later ones reuse it. Main thread only.
EmbeddedWebView *createEmbeddedWebView(QWidget *parent = nullptr);

// Whether the engine module has been loaded in this process.
bool isWebEngineLoaded();

// Tests: views from `factory` instead of the engine (none: the engine again).
using EmbeddedWebViewFactory = std::function<EmbeddedWebView *(QWidget *parent)>;
void setEmbeddedWebViewFactoryForTesting(EmbeddedWebViewFactory factory);

// The check program's name, beside the engine module.
inline constexpr char kWebEngineCheckProgram[] = "corvalen-webengine-check";

// The module's one entry, resolved by name.
using CreateEmbeddedWebViewEntry = EmbeddedWebView *(*)(QWidget *parent);
inline constexpr char kCreateEmbeddedWebViewEntry[] = "corvalenCreateEmbeddedWebView";

} // namespace corvalen::platform
