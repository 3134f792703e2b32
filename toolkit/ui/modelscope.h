#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace corvalen::toolkit {

// Provides models to the widgets under one host widget, found by type.
//
// - provide<T>() records a factory; providers keep the order in which they were given
//   (outermost first), which order() reports.
// - lookup<T>() creates the model with its factory the first time anyone asks and keeps it
//   for the life of the scope; later lookups return the same object.
// - ModelScope::of(widget) walks the widget's parent chain to the nearest host, so pages,
//   dialogs and overlays drawn inside the host all find the same models.
// - A model the factory makes as a child of the scope (the owner it is given) is the
//   scope's and goes with it, newest provider first; one the factory hands over from an
//   owner of its own (a service locator entry, say) is left to that owner.
// The scope is a child of its host and is destroyed with it. Main thread only.
class ModelScope final : public QObject {
    Q_OBJECT
public:
    explicit ModelScope(QWidget *host);
    ~ModelScope() override;
    Q_DISABLE_COPY_MOVE(ModelScope)

    template <typename T> void provide(std::function<T *(QObject *owner)> factory)
    {
        addProvider(
            typeid(T), QString::fromLatin1(typeid(T).name()),
            [factory = std::move(factory)](QObject *owner) -> QObject * { return factory(owner); });
    }

    // The model, created at this first lookup; nullptr when no provider gives T.
    template <typename T> T *lookup() { return static_cast<T *>(lookupObject(typeid(T))); }

    template <typename T> bool isCreated() const
    {
        const Provider *p = findProvider(typeid(T));
        return p && p->instance;
    }

    template <typename T> bool provides() const { return findProvider(typeid(T)) != nullptr; }

    std::vector<std::type_index> order() const;
    // How many models have been created so far.
    int createdCount() const;

    // The nearest scope of `context` or one of its parent widgets; nullptr when none.
    static ModelScope *of(const QWidget *context);

Q_SIGNALS:
    void modelCreated(std::type_index type);

private:
    struct Provider {
        std::type_index type;
        QString name;
        std::function<QObject *(QObject *)> factory;
        QPointer<QObject> instance;
        bool creating = false;
    };

    void addProvider(std::type_index type, QString name,
                     std::function<QObject *(QObject *)> factory);
    QObject *lookupObject(std::type_index type);
    const Provider *findProvider(std::type_index type) const;

    std::vector<Provider> m_providers;
};

// Reads a model from the context's scope without subscribing; nullptr when none provides T.
template <typename T> T *readModel(const QWidget *context)
{
    ModelScope *scope = ModelScope::of(context);
    return scope ? scope->template lookup<T>() : nullptr;
}

} // namespace corvalen::toolkit
