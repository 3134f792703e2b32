#include "platform/webview/embeddedwebview.h"

#include <dlfcn.h>

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

namespace corvalen::platform {

namespace {

constexpr char kWebEngineModuleName[] = "libcorvalen_webengine.so";

EmbeddedWebViewFactory &webViewFactoryOverride()
{
    static EmbeddedWebViewFactory factory;
    return factory;
}

struct WebEngineModule {
    bool tried = false;
    CreateEmbeddedWebViewEntry create = nullptr;
};

WebEngineModule &webEngineModule()
{
    static WebEngineModule module;
    return module;
}

// Beside this library, wherever the bundle was laid out.
QString webEngineModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&webEngineModulePath), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(kWebEngineModuleName);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/')
           + QLatin1String(kWebEngineModuleName);
}

CreateEmbeddedWebViewEntry loadWebEngineModule()
{
    WebEngineModule &module = webEngineModule();
    if (module.tried)
        return module.create;
    module.tried = true;
    // Never unloaded: Chromium's threads outlive any view.
    auto *library = new QLibrary(webEngineModulePath());
    if (!library->load()) {
        qWarning().noquote() << "web view: no web engine:" << library->errorString();
        delete library;
        return nullptr;
    }
    module.create = reinterpret_cast<CreateEmbeddedWebViewEntry>(library->resolve(kCreateEmbeddedWebViewEntry));
    if (!module.create)
        qWarning().noquote() << "web view: the engine module has no entry";
    return module.create;
}

} // namespace

bool isWebViewLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

EmbeddedWebView *createEmbeddedWebView(QWidget *parent)
{
    if (webViewFactoryOverride())
        return webViewFactoryOverride()(parent);
    const CreateEmbeddedWebViewEntry create = loadWebEngineModule();
    return create ? create(parent) : nullptr;
}

bool isWebEngineLoaded()
{
    return webEngineModule().create != nullptr;
}

void setEmbeddedWebViewFactoryForTesting(EmbeddedWebViewFactory factory)
{
    webViewFactoryOverride() = std::move(factory);
}

} // namespace corvalen::platform
