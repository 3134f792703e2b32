#pragma once

#include <memory>
#include <tuple>

class QWidget;

namespace corvalen::toolkit {
class ModelScope;
}

namespace corvalen::app {
class AccessModel;
class LocaleModel;
class NodeModel;
class StoreModel;
class UserModel;
} // namespace corvalen::app

namespace corvalen::testing {

// The app-wide models as the app root's composition gives them, for a test without a root:
// lazy entries of the service locator (LocaleModel, UserModel, NodeModel, StoreModel,
// AccessModel), each made at its first lookup, and provided in that order to a model scope
// made on `host`, so that widgets under it find the same instances with readModel. An entry
// of the same type already in the locator is replaced. On destruction the entries that are
// still these go, then the models, newest first. Main thread only.
class ScopedAppModels final {
public:
    explicit ScopedAppModels(QWidget &host);
    ~ScopedAppModels();
    ScopedAppModels(const ScopedAppModels &) = delete;
    ScopedAppModels &operator=(const ScopedAppModels &) = delete;

    toolkit::ModelScope &scope() const { return *m_scope; }

private:
    template <typename T> void offer();
    template <typename T> void withdraw();

    struct Models;
    std::shared_ptr<Models> m_models;
    toolkit::ModelScope *m_scope = nullptr;
};

} // namespace corvalen::testing
