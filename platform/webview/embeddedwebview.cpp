#include "platform/webview/embeddedwebview.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "toolkit/async/completer.h"

#include <dlfcn.h>

QT_BEGIN_NAMESPACE
// Qt's own, exported and not declared in a public header (Qt WebEngine declares it so too).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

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
QString besideThisLibrary(const char *name)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&besideThisLibrary), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(name);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(name);
}

QString webEngineModulePath()
{
    return besideThisLibrary(kWebEngineModuleName);
}

// What the check program said last on its error output, for the log.
constexpr qint64 kWebEngineCheckReasonBytes = 2048;

// The one check of the process: the program, its deadline and everyone waiting for it.
class WebEngineCheck final : public QObject {
public:
    explicit WebEngineCheck(std::chrono::milliseconds timeout, QObject *parent)
        : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(timeout);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            m_reason = QStringLiteral("no answer within %1 ms").arg(m_timer.interval());
            m_process.kill();
            finish(false);
        });
        connect(&m_process, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus status) {
                    if (status != QProcess::NormalExit || code != 0)
                        m_reason = status == QProcess::NormalExit
                                       ? QStringLiteral("exit code %1").arg(code)
                                       : QStringLiteral("crashed");
                    finish(status == QProcess::NormalExit && code == 0);
                });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            m_reason = m_process.errorString();
            finish(false);
        });
        // Only the last of what it says matters, and it may say a lot.
        connect(&m_process, &QProcess::readyReadStandardError, this, [this]() {
            m_said += m_process.readAllStandardError();
            if (m_said.size() > kWebEngineCheckReasonBytes)
                m_said = m_said.right(kWebEngineCheckReasonBytes);
        });
    }
    ~WebEngineCheck() override
    {
        m_process.disconnect(this);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
        // Whoever still waits hears no.
        if (!verdict) {
            verdict = false;
            done.complete(false);
        }
    }
    Q_DISABLE_COPY_MOVE(WebEngineCheck)

    void start()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_timer.start();
        m_process.start(besideThisLibrary(kWebEngineCheckProgram), {});
    }

    std::optional<bool> verdict;
    toolkit::Completer<bool> done;

private:
    void finish(bool usable)
    {
        if (verdict)
            return;
        m_timer.stop();
        verdict = usable;
        if (!usable) {
            // Its last words: Chromium says why it stops last.
            QStringList lines;
            for (const QString &line : QString::fromLocal8Bit(m_said).split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty())
                    lines << line.trimmed();
            const QString said =
                lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(QStringLiteral(" / "));
            qWarning().noquote()
                << QStringLiteral("web view: the web engine cannot start here (%1)%2")
                       .arg(m_reason, said.isEmpty() ? QString() : QStringLiteral(": ") + said);
        }
        done.complete(usable);
    }

    QProcess m_process;
    QTimer m_timer;
    QString m_reason;
    QByteArray m_said;
};

struct WebEngineCheckState {
    std::chrono::milliseconds timeout = kWebEngineCheckTimeout;
    // Goes with the application.
    QPointer<WebEngineCheck> check;
};

WebEngineCheckState &webEngineCheckState()
{
    static WebEngineCheckState state;
    return state;
}

// The engine draws through the OpenGL context Qt shares with every other one. Asked for at
// the application's start (Qt::AA_ShareOpenGLContexts), Qt makes that context at once and
// so loads the OpenGL driver into every run of the app, most of which never show a web
// page: a software driver alone is some fifty megabytes resident and tens of milliseconds
// before the first frame. It is made here instead, as Qt would have made it, before the
// engine is loaded (the engine looks for it as it loads), and kept for the process.
void shareOpenGLContexts()
{
    if (QOpenGLContext::globalShareContext())
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create())
        qWarning("web view: no OpenGL context to share: the engine draws without one");
    qt_gl_set_global_share_context(context);
}

CreateEmbeddedWebViewEntry loadWebEngineModule()
{
    WebEngineModule &module = webEngineModule();
    if (module.tried)
        return module.create;
    module.tried = true;
    shareOpenGLContexts();
    // Never unloaded: Chromium's threads outlive any view.
    auto *library = new QLibrary(webEngineModulePath());
    if (!library->load()) {
        qWarning().noquote() << "web view: no web engine:" << library->errorString();
        delete library;
        return nullptr;
    }
    module.create =
        reinterpret_cast<CreateEmbeddedWebViewEntry>(library->resolve(kCreateEmbeddedWebViewEntry));
    if (!module.create)
        qWarning().noquote() << "web view: the engine module has no entry";
    return module.create;
}

} // namespace

bool isWebViewLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QCoro::Task<bool> webEngineUsable()
{
    if (webViewFactoryOverride())
        co_return true;
    WebEngineCheckState &state = webEngineCheckState();
    if (!state.check) {
        state.check = new WebEngineCheck(state.timeout, QCoreApplication::instance());
        state.check->start();
    }
    if (state.check->verdict)
        co_return *state.check->verdict;
    // A copy: the check may be reset (in tests) while this waits.
    toolkit::Completer<bool> done = state.check->done;
    co_return co_await done;
}

std::optional<bool> webEngineVerdict()
{
    const WebEngineCheckState &state = webEngineCheckState();
    return state.check ? state.check->verdict : std::nullopt;
}

void resetWebEngineCheckForTesting(std::chrono::milliseconds timeout)
{
    WebEngineCheckState &state = webEngineCheckState();
    delete state.check.data();
    state.timeout = timeout;
}

EmbeddedWebView *createEmbeddedWebView(QWidget *parent)
{
    if (webViewFactoryOverride())
        return webViewFactoryOverride()(parent);
    // Chromium would end the app where it cannot start.
    if (webEngineVerdict() != true)
        return nullptr;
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
