/*
 * Keeps a list of model factories and creates a model the first time its type is looked up. A
 * scope marks its host widget with a dynamic property pointing back at itself, and of() climbs the
 * parent chain reading that property, so a widget needs no direct link to its scope. Providers
 * stay in the order given; lookups scan the list forwards and the destructor walks it backwards.
 */
#include "toolkit/ui/modelscope.h"

#include <stdexcept>

#include <QWidget>

namespace corvalen::toolkit {

namespace {
constexpr char kScopeProperty[] = "_corvalen_model_scope";
}

ModelScope::ModelScope(QWidget *host)
    : QObject(host)
{
    host->setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

ModelScope::~ModelScope()
{
    // Newest first, so that a model may use an older one while it goes away.
    for (auto it = m_providers.rbegin(); it != m_providers.rend(); ++it)
        if (it->instance && it->instance->parent() == this)
            delete it->instance.data();
}

void ModelScope::addProvider(std::type_index type, QString name,
                             std::function<QObject *(QObject *)> factory)
{
    if (findProvider(type))
        throw std::logic_error("a model type is provided twice: " + name.toStdString());
    m_providers.push_back(Provider{type, std::move(name), std::move(factory), {}, false});
}

// The instance sits in a QPointer, so a model destroyed elsewhere reads as null here and the
// factory runs again at the next lookup. A type without a provider gives nullptr, not an
// exception.
QObject *ModelScope::lookupObject(std::type_index type)
{
    for (auto &p : m_providers) {
        if (p.type != type)
            continue;
        if (p.instance)
            return p.instance;
        if (p.creating)
            throw std::logic_error("a model looks itself up while it is created: " +
                                   p.name.toStdString());
        p.creating = true;
        QObject *made = nullptr;
        try {
            made = p.factory(this);
        } catch (...) {
            p.creating = false;
            throw;
        }
        p.creating = false;
        // The vector may have grown while the factory ran; find the entry again.
        for (auto &q : m_providers) {
            if (q.type == type) {
                q.instance = made;
                break;
            }
        }
        // Emitted after the instance is stored, so a slot that looks up the same type gets this
        // object instead of starting the factory again.
        Q_EMIT modelCreated(type);
        return made;
    }
    return nullptr;
}

const ModelScope::Provider *ModelScope::findProvider(std::type_index type) const
{
    for (const auto &p : m_providers)
        if (p.type == type)
            return &p;
    return nullptr;
}

std::vector<std::type_index> ModelScope::order() const
{
    std::vector<std::type_index> out;
    out.reserve(m_providers.size());
    for (const auto &p : m_providers)
        out.push_back(p.type);
    return out;
}

// Counts live instances: a model that was destroyed has cleared its QPointer and drops out.
int ModelScope::createdCount() const
{
    int n = 0;
    for (const auto &p : m_providers)
        n += p.instance ? 1 : 0;
    return n;
}

ModelScope *ModelScope::of(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        if (v.isValid())
            if (auto *scope = qobject_cast<ModelScope *>(v.value<QObject *>()))
                return scope;
    }
    return nullptr;
}

} // namespace corvalen::toolkit
