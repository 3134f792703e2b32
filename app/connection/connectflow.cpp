/*
 * Runs a tap on the connect button from the first check to the dialogs and events that follow.
 * onConnectTap decides whether the tap may toggle the tunnel or leads to a prompt;
 * toggleConnection then stops the tunnel or hands over to connectFlowConnect, which refreshes the
 * user, checks plan and node, and starts it. The toggling flag on ConnectToggle spans the whole
 * run and keeps a second one out. Widgets and models can vanish during any wait, so the coroutines
 * hold QPointers and test them after resuming.
 */
#include "app/connection/connectflow.h"

#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/account/state/usermodel.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/nodedialogs.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/actioncontentseams.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/dialogheaders.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::app {

namespace {

constexpr std::chrono::milliseconds kConnectFlowMinimumTime{1000};
constexpr QRgb kConnectFlowErrorRed = 0xFFF44336;

QVariantMap connectFlowEvent(const char *type)
{
    return {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

// No reply and "0" both count as accepted; any other text is a refusal.
bool connectFlowRefused(const std::optional<QString> &reply)
{
    return reply && *reply != QLatin1String("0");
}

bool connectFlowHostReady()
{
    const auto api = ApiClient::shared();
    return api && api->hostReady();
}

// Time and data left on the current record.
bool connectFlowPlanLeft(const UserModel *users)
{
    // Both time and data must be left: 999 ms is already too little. The data test compares
    // display text, so a change to how dataLeftText writes zero has to be repeated here.
    return users && remainingTime(*users) >= kConnectFlowMinimumTime &&
           dataLeftText(*users) != QLatin1String("0 B");
}

// The node the user is on, as the user refresh reports it: "name|type".
std::optional<QString> connectFlowNodeText(const NodeModel *nodes)
{
    if (!nodes || !nodes->nodeSelection())
        return std::nullopt;
    const NodeRecord &node = nodes->nodeSelection()->selected;
    if (!node.name && !node.type)
        return std::nullopt;
    // A missing half stays empty but the bar remains: name "Oslo" without a type gives "Oslo|".
    return node.name.value_or(QString()) + QLatin1Char('|') + node.type.value_or(QString());
}

// The connecting half of a toggle, from the user refresh to what follows the start; true
// once the tunnel was asked to start.
QCoro::Task<bool> connectFlowConnect(QPointer<ConnectToggle> toggle, QPointer<VpnService> vpn,
                                     QPointer<const QWidget> context, QPointer<UserModel> users)
{
    logEvent(QStringLiteral("connection_click"), connectFlowEvent("on"));
    if (!users && context)
        users = toolkit::readModel<UserModel>(context);
    NodeModel *nodeModel = context ? toolkit::readModel<NodeModel>(context) : nullptr;
    QPointer<NodeModel> nodes(nodeModel);

    // The refresh comes before the plan check so that the check sees the updated record.
    if (users && isSignedIn(*users)) {
        RefreshUserOptions refresh;
        refresh.reportUse = true;
        refresh.node = connectFlowNodeText(nodes);
        co_await users->refreshUserStatus(std::move(refresh));
        if (!vpn)
            co_return false;
    }
    // Missing plan time or data ends the connect only while the host is ready. Without a client or
    // a ready host the flow goes on to the node check.
    if (!connectFlowPlanLeft(users) && connectFlowHostReady()) {
        if (context && toggle)
            Q_EMIT toggle->planExpired(context);
        logEvent(QStringLiteral("connection_cancel"), connectFlowEvent("plan expired"));
        co_return false;
    }
    // Returning false here and above tells the caller that no start was requested, so no connect
    // content follows.
    if (!nodes || !nodes->nodeSelection()) {
        if (context)
            toolkit::spawn(noLocationDialog(context));
        logEvent(QStringLiteral("connection_cancel"), connectFlowEvent("invalid node"));
        co_return false;
    }

    // QCoro tasks begin running when called, so the three preparations overlap; waitAll holds back
    // the start until they are done.
    std::vector<QCoro::Task<void>> preparing;
    preparing.push_back(vpn->pushToken());
    preparing.push_back(vpn->applyTunnelSettings());
    preparing.push_back(vpn->applyRoutingState());
    co_await toolkit::waitAll(std::move(preparing));
    if (!vpn)
        co_return false;

    // Read before the start, since the start itself may switch the method. A proxy that was
    // already on gets no second try.
    const bool proxyBefore = vpn->useProxy();
    std::optional<QString> reply = co_await vpn->startVpnWithReply();
    // A refusal may have switched the method to the proxy: one more try then.
    if (vpn && connectFlowRefused(reply) && !proxyBefore && vpn->useProxy())
        reply = co_await vpn->startVpnWithReply();
    // From here on the result is true even on failure, because a start has been requested.
    if (!vpn)
        co_return true;
    if (connectFlowRefused(reply)) {
        showConnectionFailed(context);
        co_return true;
    }
    logEvent(QStringLiteral("connection_on"));

    // internetState() of 0 means no verdict yet. The wait applies only while a failed check would
    // disconnect, and it ends at the limit; isConnected() then decides, verdict or not.
    const QDeadlineTimer verdictDeadline(connectFlowTimings().verdictLimit);
    while (vpn && vpn->tunneled() && vpn->disconnectOnCheckFailure() && vpn->internetState() == 0 &&
           !verdictDeadline.hasExpired())
        co_await toolkit::sleepFor(connectFlowTimings().verdictPoll);
    if (!vpn)
        co_return true;

    if (vpn->isConnected()) {
        if (toggle)
            Q_EMIT toggle->connected(context);
    } else {
        showConnectionFailed(context);
    }
    co_return true;
}

} // namespace

// One mutable set for the process. The limit is read once per connect, the poll interval on each
// round, so a change to the latter reaches a wait already running.
ConnectFlowTimings &connectFlowTimings()
{
    static ConnectFlowTimings timings;
    return timings;
}

// With the tunnel up and no toggle running, a nonzero internetState() is enough for "connected",
// whatever isConnected() says. During a toggle that holds only in helper mode; otherwise the
// answer stays "connecting".
QString connectionStatusText(const VpnService &vpn, bool toggling)
{
    if (!vpn.isTunnelUp())
        return toggling ? QStringLiteral("disconnecting") : QStringLiteral("disconnected");
    if (!toggling || helperMode()) {
        if (vpn.isConnected() || vpn.internetState() != 0)
            return QStringLiteral("connected");
        return QStringLiteral("connecting");
    }
    return QStringLiteral("connecting");
}

QCoro::Task<void> onConnectTap(ConnectToggle &state, const QWidget *context)
{
    UserModel *users = context ? toolkit::readModel<UserModel>(context) : nullptr;
    // A tunnel that is up can always be stopped, whoever is signed in: one left up by an
    // earlier run, or one that outlived the sign-in.
    const bool stops = state.vpn() && state.vpn()->isTunnelUp();
    if (stops || (users && isSignedIn(*users)) ||
        (users && users->user() && connectFlowPlanLeft(users))) {
        // A tap during a toggle or too soon after one is dropped without a prompt or an event.
        if (state.toggling() || !state.debounceOver())
            co_return;
        // The connect ad belongs to a connect or disconnect that happened; one stopped by
        // its dialog (no location, no plan time) never started.
        if (co_await toggleConnection(state, context, users))
            showConnectContent();
        co_return;
    }
    // No user record, or less than a second of time left, leads to the guest prompt.
    if (!users || !users->user() || remainingTime(*users) < kConnectFlowMinimumTime) {
        Q_EMIT state.guestPromptWanted(context);
        co_return;
    }
    // What remains is a user who is not signed in and has time left but whose data reads "0 B".
    co_await promptAccountRequired(context);
}

QCoro::Task<bool> toggleConnection(ConnectToggle &state, const QWidget *context, UserModel *users)
{
    if (state.toggling() || !state.vpn())
        co_return false;
    // After the first co_await, `state` may refer to a destroyed object, so everything past it
    // goes through `self`.
    QPointer<ConnectToggle> self(&state);
    QPointer<VpnService> vpn(state.vpn());
    QPointer<const QWidget> page(context);
    QPointer<UserModel> model(users);
    // Set before anything suspends, so a tap arriving during the wait is turned away by the check
    // at the top.
    state.setToggling(true);
    state.setStatusKey(vpn->isTunnelUp() ? QStringLiteral("disconnecting")
                                         : QStringLiteral("connecting"));
    bool toggled = false;
    try {
        if (vpn->isTunnelUp()) {
            logEvent(QStringLiteral("connection_click"), connectFlowEvent("off"));
            // Set ahead of the wait, so a stop that throws still counts as a toggle. A connect
            // that throws leaves the value false, as its assignment is never reached.
            toggled = true;
            co_await vpn->stopVpn();
            logEvent(QStringLiteral("connection_off"));
        } else {
            toggled = co_await connectFlowConnect(self, vpn, page, model);
        }
    } catch (const std::exception &e) {
        // The exception ends here so that the cleanup below still runs; otherwise the toggling
        // flag would stay set and block later taps.
        qDebug("connect: toggle ended early: %s", e.what());
    }
    if (!self)
        co_return toggled;
    // The flag is cleared first, so updateStatus() runs with the toggle already over.
    self->setToggling(false);
    self->updateStatus();
    self->stampToggleTime();
    co_return toggled;
}

void showConnectionFailed(const QWidget *context)
{
    if (!context)
        return;
    // Looked up through the locator because callers may arrive with their own service pointer
    // already null. Without a service or an error text the message shows "N/A".
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    const QString error = vpn ? vpn->lastStartError() : QString();
    AlertDialogOptions options;
    options.header = themedErrorImage();
    options.titleColor = QColor::fromRgba(kConnectFlowErrorRed);
    options.title = translate(QStringLiteral("connection_failed_title"));
    options.message = translate(QStringLiteral("connection_failed_msg"),
                                {.params = {{QStringLiteral("error_code"),
                                             error.isEmpty() ? QStringLiteral("N/A") : error}}});
    // Not awaited: the function returns while the dialog is still open, so a failed connect can
    // finish its toggle meanwhile.
    toolkit::spawn(showAlertDialog(context, std::move(options)));
}

void showConnectContent()
{
    showActionContent(QStringLiteral("connect"));
}

} // namespace corvalen::app
