#pragma once

#include <chrono>
#include <memory>

#include "host/helper/crvxpc.h"
#include "host/helper/helpersetup.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/plugin/pluginregistry.h"

namespace corvalen::host {

class CRVHelperProtocol;
class HelperLink;

// How long the helper may take to run an installer package.
inline constexpr std::chrono::milliseconds kInstallerTimeout{40000};

struct InAppUpdateConfig {
    CRVXPC xpcService;
    HelperSetup helper;
    QString downloadFolder; // the only folder installer packages may come from
    std::chrono::milliseconds timeout = kInstallerTimeout;

    // The running bundle and settings. Main thread.
    static InAppUpdateConfig fromBundle();
};

// The installer channel "com.corvalen.app/inAppUpdate": hands a downloaded package to
// the privileged helper and answers exactly once (success, the helper's failure, a
// connection failure or a timeout). Calls arrive on the main thread; the helper's reply
// answers from the connection's queue.
class InAppUpdate final : public toolkit::MethodCallDelegate,
                          public std::enable_shared_from_this<InAppUpdate> {
public:
    // Creates the channel and a new InAppUpdate, both kept by the registrar.
    static void registerWithRegistrar(toolkit::PluginRegistrar *registrar);
    static std::shared_ptr<InAppUpdate> create(InAppUpdateConfig config);

    ~InAppUpdate() override;
    Q_DISABLE_COPY_MOVE(InAppUpdate)

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

    bool hasHelperProxy() const;

private:
    explicit InAppUpdate(InAppUpdateConfig config);
    void send(const std::shared_ptr<CRVHelperProtocol> &helper, const QString &path,
              const toolkit::MethodResultPtr &result) const;

    const InAppUpdateConfig m_config;
    const std::shared_ptr<HelperLink> m_link; // holds `remote`
};

} // namespace corvalen::host
