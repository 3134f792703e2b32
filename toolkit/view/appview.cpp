/*
 * Hosts the app library inside a widget. The constructor puts an empty content widget into a
 * layout without margins and queues startApp() for the next event-loop turn. startApp() resolves
 * the entry symbol and calls it with an embedding that points back at this view's messenger,
 * registrars and content, or shows the load error in the content instead. Either way the first
 * widget placed in the content trips eventFilter(), which queues contentAttached() once and stops
 * watching.
 */
#include "toolkit/view/appview.h"

#include <QChildEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "toolkit/channel/binarymessenger.h"

namespace corvalen::toolkit {

AppView::AppView(QString libraryPath, QStringList arguments, QWidget *parent)
    : QWidget(parent)
    , m_libraryPath(std::move(libraryPath))
    , m_arguments(std::move(arguments))
    , m_messenger(std::make_unique<LocalBinaryMessenger>())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("appContent"));
    layout->addWidget(m_content);
    m_content->installEventFilter(this);
    QTimer::singleShot(0, this, &AppView::startApp);
}

bool AppView::eventFilter(QObject *watched, QEvent *event)
{
    // Layouts are children too, so only a widget counts. ChildAdded can arrive while the child is
    // still being constructed, so isWidgetType() is asked instead of casting to a widget.
    if (watched == m_content && event->type() == QEvent::ChildAdded && !m_contentAttached &&
        static_cast<QChildEvent *>(event)->child()->isWidgetType()) {
        m_contentAttached = true;
        m_content->removeEventFilter(this);
        // The widget is handed over before it is laid out and shown: told once that is done.
        QTimer::singleShot(0, this, &AppView::contentAttached);
    }
    return QWidget::eventFilter(watched, event);
}

AppView::~AppView()
{
    // The app's widgets were built from code in the library: drop them before it could go.
    delete m_content;
    m_content = nullptr;
}

BinaryMessenger *AppView::messenger() const
{
    return m_messenger.get();
}

PluginRegistrar *AppView::registrarForPlugin(const QString &pluginName)
{
    // One registrar per name: a repeated name gets the first one back, and m_order keeps the order
    // of first requests, which the sorted map loses.
    auto it = m_registrars.find(pluginName);
    if (it == m_registrars.end()) {
        it = m_registrars
                 .emplace(pluginName,
                          std::make_unique<PluginRegistrar>(pluginName, m_messenger.get()))
                 .first;
        m_order.append(pluginName);
    }
    return it->second.get();
}

void AppView::startApp()
{
    m_library.setFileName(m_libraryPath);
    // The library stays loaded for the life of the process: its code backs live objects.
    m_library.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    auto entry = reinterpret_cast<AppEntryFunction>(m_library.resolve(kAppEntrySymbol));
    if (!entry) {
        const QString error = m_library.errorString();
        qCritical().noquote() << "cannot start the app library" << m_libraryPath << ":" << error;
        auto *label = new QLabel(tr("The app could not be loaded:\n%1").arg(error), m_content);
        label->setWordWrap(true);
        auto *layout = new QVBoxLayout(m_content);
        layout->addWidget(label);
        Q_EMIT appStarted(false, error);
        return;
    }
    // The embedding is a member, so the pointer the entry receives stays valid after startApp()
    // returns.
    m_embedding.arguments = m_arguments;
    m_embedding.messenger = m_messenger.get();
    m_embedding.registry = this;
    m_embedding.content = m_content;
    m_started = true;
    entry(&m_embedding);
    Q_EMIT appStarted(true, QString());
}

} // namespace corvalen::toolkit
