#pragma once

#include <memory>
#include <tuple>

#include <QObject>

namespace corvalen::toolkit {
class ModelScope;
}

namespace corvalen::app {

class AccessModel;
class LocaleModel;
class NodeModel;
class StoreModel;
class UserModel;

// How the parts of the app reach each other is put together here and in the wiring files
// (app/shell/wiring/, one per subsystem whose objects call out to others).
//
// composeServices() wires what the state and the services hand to other subsystems for the
// life of the process. The start-up's registration runs it first (the app and the
// background run both register); running it again sets the same values. Main thread only.
void composeServices();

// The app root's share of the composition, owned by the root and made as the root is built.
//
// - It wires what the screens and the shell fill in, subsystem by subsystem (account,
//   connection, plans, content, service, shell).
// - It registers the app-wide models (LocaleModel, UserModel, NodeModel, StoreModel,
//   AccessModel) as lazy entries of the service locator and provides them, in that order,
//   to the root's model scope. Each is made at its first lookup, there or through the
//   scope, and belongs to this composition: the locator and the scope only hold it.
// - A root built later (the brand switch builds one before the old one goes) takes the
//   entries over; the old composition keeps its models for its own root until it goes.
// - The access model, once made while the entries are this composition's, is registered as
//   the locator's PlanAccessSource too.
// - When it goes it drops the entries it still holds, then its models, newest first.
// Main thread only.
class AppComposition final : public QObject {
    Q_OBJECT
public:
    explicit AppComposition(toolkit::ModelScope &scope, QObject *parent = nullptr);
    ~AppComposition() override;
    Q_DISABLE_COPY_MOVE(AppComposition)

private:
    template <typename T> std::shared_ptr<T> model();
    template <typename T> void offer(toolkit::ModelScope &scope);
    template <typename T> void withdraw();
    void offerAccessSource(const std::shared_ptr<AccessModel> &accesses);

    std::tuple<std::shared_ptr<LocaleModel>, std::shared_ptr<UserModel>, std::shared_ptr<NodeModel>,
               std::shared_ptr<StoreModel>, std::shared_ptr<AccessModel>>
        m_models;
};

} // namespace corvalen::app
