#pragma once

#include <map>
#include <memory>

#include <QLibrary>
#include <QWidget>

#include "toolkit/plugin/pluginregistry.h"
#include "toolkit/view/appembedding.h"

namespace corvalen::toolkit {

class LocalBinaryMessenger;

// The embedding view: owns the messenger and the plugin registry, loads the app library
// with QLibrary and calls its entry on the event-loop turn after construction, so that
// whatever the host binds in the same turn is bound before the app can call it. It tells
// when the content first holds a widget, so that a window showing it is first painted
// with the app's own screen rather than empty. Main thread only.
class AppView final : public QWidget, public PluginRegistry {
    Q_OBJECT
public:
    AppView(QString libraryPath, QStringList arguments, QWidget *parent = nullptr);
    ~AppView() override;
    Q_DISABLE_COPY_MOVE(AppView)

    BinaryMessenger *messenger() const;
    PluginRegistrar *registrarForPlugin(const QString &pluginName) override;
    QStringList registeredPlugins() const override { return m_order; }

    // The widget the app attaches its screens to.
    QWidget *content() const { return m_content; }
    bool isAppStarted() const { return m_started; }

    bool isContentAttached() const { return m_contentAttached; }

Q_SIGNALS:
    void appStarted(bool ok, const QString &error);
    // Once, on the event-loop turn after the content first took a widget (the app's root,
    // or the reason the app could not be loaded).
    void contentAttached();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startApp();

    QString m_libraryPath;
    QStringList m_arguments;
    std::unique_ptr<LocalBinaryMessenger> m_messenger;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    QStringList m_order;
    QLibrary m_library;
    AppEmbedding m_embedding;
    QWidget *m_content = nullptr;
    bool m_started = false;
    bool m_contentAttached = false;
};

} // namespace corvalen::toolkit
