/*
 * Builds a diagnostics page: app and device values, results of host probes, lists of hosts and
 * pointer pages to test, and fields for changing the brain settings. The constructor lays out the
 * parts with input fields once; rebuild() replaces the two other blocks whenever the state reports
 * a change and on timer ticks while the page is visible. Host rows derive their spinner from the
 * probe results in ApiClient and the running tests in DiagnosticsPageState, both looked up by
 * address. Tests run as coroutines that may outlive the page, so they check a QPointer after each
 * wait before touching it.
 */
#include "app/shell/diagnosticspage.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/launchparameters.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/builtinhosts.h"
#include "app/service/discovery/hostsearch.h"
#include "app/service/discovery/needlepage.h"
#include "app/shell/appswitch.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/progressindicator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr QRgb kDiagPendingAmber = 0xFFFFC107;
constexpr QRgb kDiagSuccessGreen = 0xFF4CAF50;
constexpr QRgb kDiagSecondBrandHost = 0xFFF8B500;
constexpr QRgb kDiagChannelOrange = 0xFFF76525;
constexpr QRgb kDiagSecondBrandChannel = 0xFFEB363A;
constexpr char32_t kDiagCopyIcon = 0xE190;
constexpr char32_t kDiagTestIcon = 0xE4CB;
constexpr char32_t kDiagSuccessIcon = 0xE159;
constexpr char32_t kDiagFailureIcon = 0xE139;
// The longest wait for the tunnel's version. A later answer is ignored and the core line keeps
// showing "N/A".
constexpr std::chrono::milliseconds kDiagVersionLimit{5'000};

// Plain text on the panel: light on the product's dark panel, dark on the second brand's.
QColor diagTextColor()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

QLabel *diagLabel(const QString &text, int px, bool bold, const QColor &color,
                  QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appFont(px, bold));
    label->setWordWrap(true);
    // The labels show server messages, launch parameters and host names; as plain text, any markup
    // in them is displayed and not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(label, color);
    return label;
}

// The translation of `key`, or `fallback` (already filled in) when it has none.
QString diagText(const QString &key, const QString &fallback, const QVariantMap &params = {})
{
    TranslateOptions t;
    t.defaultText = fallback;
    t.params = params;
    return translate(key, t);
}

QLabel *diagHeader(const QString &key, const QString &fallback)
{
    // The accent shaded where it would not read on the page (the second brand's amber on white).
    const auto brand = brandTheme();
    auto *label = diagLabel(diagText(key, fallback), 26, true,
                            readableOnPage(QColor::fromRgba(brand->accent()), *brand));
    // The translation key doubles as the object name, so a header can be found whatever the
    // language.
    label->setObjectName(key);
    return label;
}

QString diagJsonText(const Json &value)
{
    // get<std::string>() throws on any other JSON type, so a number, an object or null becomes
    // empty text here.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QString diagVariantText(const QVariant &value)
{
    if (value.canConvert<QString>())
        return value.toString();
    if (value.canConvert<QStringList>())
        return value.toStringList().join(QStringLiteral(", "));
    // A value with no text form gives an empty string; its row still appears with the key alone.
    return QString();
}

toolkit::StyledButton *diagIconButton(char32_t icon, const QColor &color, const QString &name)
{
    auto *button = new toolkit::StyledButton;
    button->setObjectName(name);
    toolkit::ButtonStyle style;
    // The colour ignores the button's state, so hovered, pressed and disabled buttons look alike
    // in this respect.
    style.foreground = [color](toolkit::ButtonStates) { return color; };
    style.padding = QMargins(4, 4, 4, 4);
    button->setButtonStyle(style);
    button->setIconCodePoint(icon, 20);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Whether the row of `text` shows its spinner: its probe is pending or its test runs.
bool diagRowBusy(const QString &text, const QSet<QString> &running)
{
    // Pointer pages are tracked in this set. Hosts are not added to it; for them the status of
    // their probe entry below decides.
    if (running.contains(text))
        return true;
    if (const auto api = ApiClient::shared())
        if (const HostStat *stat = api->hostState().hostStats.find(text))
            return stat->status == 0;
    return false;
}

bool diagProbesPending()
{
    // Decides whether the refresh timer needs to run. Without a client there are no probes to wait
    // for, so the answer is false.
    const auto api = ApiClient::shared();
    if (!api)
        return false;
    const auto &entries = api->hostState().hostStats.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const HostStat &s) { return s.status == 0; });
}

// A host or pointer-page address with its copy button and, at the end, its action or a
// spinner while it is busy.
class DiagHostRow final : public QWidget {
public:
    // The action must hold a callable, as it is run without a check. The state is held weakly
    // because a row in a result box is not part of the page's own lists and may still be asked to
    // refresh after the state is gone.
    DiagHostRow(const QString &text, const QColor &color, std::function<void()> action,
                QPointer<DiagnosticsPageState> state)
        : m_text(text)
        , m_state(std::move(state))
    {
        setObjectName(QStringLiteral("host_row"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(6);
        auto *label = diagLabel(text, 14, false, color, this);
        label->setObjectName(QStringLiteral("host_text"));
        // The stretch gives the address all spare width, which keeps the copy button and the
        // action at the right edge.
        row->addWidget(label, 1);
        auto *copy = diagIconButton(kDiagCopyIcon, color, QStringLiteral("host_copy"));
        connect(copy, &QAbstractButton::clicked, this, [this]() {
            QGuiApplication::clipboard()->setText(m_text);
            toolkit::showSnackBar(this, translate(QStringLiteral("clipboard_copied"),
                                                  {.params = {{QStringLiteral("text"), m_text}}}));
        });
        // Icons alone: named by what they do to which address.
        toolkit::setAccessibleText(copy, QAccessible::NoRole, [text]() -> QString {
            return translate(QStringLiteral("copy_to_clipboard")) + QLatin1Char(' ') + text;
        });
        row->addWidget(copy);
        m_action = diagIconButton(kDiagTestIcon, color, QStringLiteral("host_action"));
        toolkit::setAccessibleText(m_action, QAccessible::NoRole, [text]() -> QString {
            return diagText(QStringLiteral("diag_test_host"), QStringLiteral("Test")) +
                   QLatin1Char(' ') + text;
        });
        connect(m_action, &QAbstractButton::clicked, this,
                [action = std::move(action)]() { action(); });
        row->addWidget(m_action);
        // The spinner shares the last place in the row with the action button; refresh() shows one
        // and hides the other, which also prevents a second click while the address is busy.
        m_spinner = new toolkit::CircularProgress(2, color, this);
        m_spinner->setObjectName(QStringLiteral("host_spinner"));
        m_spinner->setFixedSize(20, 20);
        row->addWidget(m_spinner);
        refresh();
    }

    void refresh()
    {
        // Without the state the set of running tests counts as empty, and only the probe entry can
        // still make the row busy.
        const bool busy = diagRowBusy(m_text, m_state ? m_state->runningTests() : QSet<QString>());
        m_spinner->setVisible(busy);
        m_action->setVisible(!busy);
    }

private:
    // The address shown, copied and used as the key for the busy lookup; it has to match the text
    // under which a test is recorded.
    QString m_text;
    QPointer<DiagnosticsPageState> m_state;
    toolkit::StyledButton *m_action;
    toolkit::CircularProgress *m_spinner;
};

QWidget *diagResultRow(const HostStat &stat)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("domain_result_row"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    const QColor text = diagTextColor();
    QString summary = stat.host + QStringLiteral("  ") +
                      stat.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The duration is left out while the probe is pending, because there is no final figure yet.
    if (stat.status != 0)
        summary += QStringLiteral("  ") + QString::number(stat.duration) + QStringLiteral("ms");
    auto *label = diagLabel(summary, 14, false, text, row);
    label->setObjectName(QStringLiteral("domain_result_text"));
    line->addWidget(label, 1);
    QWidget *mark = nullptr;
    // The sign of the status picks the mark: 0 is pending and gets a spinner, anything above 0 is
    // a success, anything below 0 a failure.
    if (stat.status == 0) {
        mark = new toolkit::CircularProgress(2, QColor::fromRgba(kDiagPendingAmber), row);
        mark->setFixedSize(20, 20);
        mark->setObjectName(QStringLiteral("domain_result_pending"));
    } else if (stat.status > 0) {
        mark =
            new toolkit::IconView(kDiagSuccessIcon, 20, QColor::fromRgba(kDiagSuccessGreen), row);
        mark->setObjectName(QStringLiteral("domain_result_success"));
    } else {
        mark = new toolkit::IconView(kDiagFailureIcon, 20, QColor::fromRgba(kDiagnosticsErrorRed),
                                     row);
        mark->setObjectName(QStringLiteral("domain_result_failure"));
    }
    line->addWidget(mark);
    return row;
}

// The sections keep a margin of their own; the submit buttons, 400 wide, sit outside them
// so that the panel fits a 420 wide window.
QVBoxLayout *diagSection(QWidget *parent)
{
    auto *column = new QVBoxLayout(parent);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(6);
    return column;
}

QLineEdit *diagField(const QString &name, const QString &text, const QString &hint)
{
    auto *field = new QLineEdit(text);
    field->setObjectName(name);
    // The hint shows only while the field is empty, so it suggests a value without supplying one.
    field->setPlaceholderText(hint);
    field->setFont(appFont(15));
    field->setMinimumHeight(36);
    return field;
}

QCoro::Task<void> diagShowBox(const QWidget *where, AlertDialogBox *box)
{
    // Takes charge of the box: with no widget to show it over, the box is deleted here, since it
    // has no parent that would do so. Callers can therefore pass the data() of a QPointer that has
    // become null.
    QPointer<const QWidget> context(where);
    if (!context) {
        delete box;
        co_return;
    }
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    co_await toolkit::showDialog(context, box, d);
}

} // namespace

std::chrono::milliseconds &diagnosticsRefreshPeriod()
{
    // Returned by reference so that it can be changed, but a page reads it once, in its
    // constructor; a new value applies to pages created afterwards.
    static std::chrono::milliseconds period{3'000};
    return period;
}

DiagnosticsPage::DiagnosticsPage(QWidget *parent)
    : QWidget(parent)
    , m_state(new DiagnosticsPageState(this))
    , m_refreshTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("diagnostics"));
    m_refreshTimer->setInterval(diagnosticsRefreshPeriod());
    connect(m_refreshTimer, &QTimer::timeout, this, &DiagnosticsPage::onRefreshTick);
    connect(m_state, &DiagnosticsPageState::changed, this, &DiagnosticsPage::rebuild);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 16, 0, 16);
    m_column->setSpacing(12);
    // Must run before rebuild(), which swaps out m_top and m_lists and needs both to be in the
    // column already.
    buildFixedPart();
    rebuild();
    // Started without looking for pending probes: the first tick stops it again if there are none,
    // and refreshes the page once in any case.
    m_refreshTimer->start();
    // Runs beside the page; the core line reads "N/A" until the answer has been stored in the
    // state.
    toolkit::spawn(askCoreVersion());
}

DiagnosticsPage::~DiagnosticsPage() = default;

void DiagnosticsPage::buildFixedPart()
{
    const auto brand = brandTheme();
    const QColor accent = QColor::fromRgba(brand->accent());
    const QColor text = diagTextColor();
    // The client may not exist yet. The brain field then starts empty and has no hint.
    const auto api = ApiClient::shared();
    const QString host = api ? api->currentHost() : QString();
    const QStringList hub = api ? api->hostState().hubHosts : QStringList();

    // An empty placeholder that holds the first position in the column until rebuild() puts the
    // information block there. m_lists below does the same for the third position, between the two
    // sections with fields.
    m_top = new QWidget(this);
    m_column->addWidget(m_top);

    // The brain section keeps its fields across rebuilds.
    m_brainSection = new QWidget(this);
    m_brainSection->setObjectName(QStringLiteral("brain_section"));
    auto *brain = diagSection(m_brainSection);
    auto *brainTitle = diagLabel(translate(QStringLiteral("setting_brain")), 26, true,
                                 readableOnPage(accent, *brand));
    brainTitle->setObjectName(QStringLiteral("setting_brain"));
    brain->addWidget(brainTitle);
    brain->addWidget(diagLabel(translate(QStringLiteral("brain_url")), 18, true, text));
    // The host in use is the field's text, and the first hub host is only its hint.
    auto *brainUrl =
        diagField(QStringLiteral("brain_url"), host, hub.isEmpty() ? QString() : hub.first());
    brainUrl->setAccessibleName(translate(QStringLiteral("brain_url")));
    brain->addWidget(brainUrl);
    brain->addWidget(diagLabel(translate(QStringLiteral("brain_app")), 18, true, text));
    auto *brainApp =
        diagField(QStringLiteral("brain_app"), appKey(), QLatin1String(kProductAppKey));
    brainApp->setAccessibleName(translate(QStringLiteral("brain_app")));
    brain->addWidget(brainApp);
    // The button shows the animation owned by the state, so its progress follows the state and not
    // the click itself.
    m_brainButton = new SubmitButton(
        translate(QStringLiteral("brain_change")),
        [this]() { toolkit::spawn(m_state->changeBrain()); }, m_state->brainButtonAnimation(),
        this);
    m_brainButton->setObjectName(QStringLiteral("change_brain_settings"));
    // In the section's column: no wider than its fields.
    brain->addSpacing(6);
    brain->addWidget(m_brainButton, 0, Qt::AlignHCenter);
    m_column->addWidget(m_brainSection);

    m_lists = new QWidget(this);
    m_column->addWidget(m_lists);

    m_needleSection = new QWidget(this);
    m_needleSection->setObjectName(QStringLiteral("needle_section"));
    auto *needle = diagSection(m_needleSection);
    needle->addWidget(diagHeader(QStringLiteral("needle_test"), QStringLiteral("Needle Test")));
    needle->addWidget(
        diagLabel(diagText(QStringLiteral("needle_url"), QStringLiteral("Url")), 18, true, text));
    auto *needleUrl = diagField(QStringLiteral("needle_url"), QString(), QString());
    needleUrl->setAccessibleName(diagText(QStringLiteral("needle_url"), QStringLiteral("Url")));
    needle->addWidget(needleUrl);
    // Called without an address, testNeedleUrl() reads the field. The rows of the lists pass their
    // own address instead.
    m_needleButton = new SubmitButton(
        diagText(QStringLiteral("get_needle_domain"), QStringLiteral("Get Needle Domain")),
        [this]() { toolkit::spawn(testNeedleUrl()); }, m_state->needleButtonAnimation(), this);
    m_needleButton->setObjectName(QStringLiteral("get_needle_domain"));
    needle->addSpacing(6);
    needle->addWidget(m_needleButton, 0, Qt::AlignHCenter);
    m_column->addWidget(m_needleSection);

    // Handed over once all three fields exist; testNeedleUrl() gets its field back from the state.
    m_state->setFields(brainUrl, needleUrl, brainApp);
    // Enter in the first brain field moves on to the second; Enter there submits, just like the
    // button.
    connect(brainUrl, &QLineEdit::returnPressed, brainApp, [brainApp]() { brainApp->setFocus(); });
    connect(brainApp, &QLineEdit::returnPressed, this,
            [this]() { toolkit::spawn(m_state->changeBrain()); });
    connect(needleUrl, &QLineEdit::returnPressed, this,
            [this]() { toolkit::spawn(testNeedleUrl()); });
}

void DiagnosticsPage::rebuild()
{
    // Creates both changing blocks from the current values and puts them in place of the old ones.
    // The sections with fields are left untouched, so typed text, cursor and focus survive a
    // refresh every few seconds.
    const auto brand = brandTheme();
    const QColor text = diagTextColor();
    const auto api = ApiClient::shared();

    // The information block, the launch parameters and the device information.
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("diagnostics_info"));
    auto *info = diagSection(top);
    // Adds one line to the information block. The fallback comes with its value already joined on,
    // while the parameters fill the placeholders of a translation.
    const auto line = [&](const QString &key, const QString &fallback, const QVariantMap &params) {
        auto *label = diagLabel(diagText(key, fallback, params), 14, false, text);
        label->setObjectName(key);
        info->addWidget(label);
    };
    const QString core = m_state->coreVersion().value_or(QStringLiteral("N/A"));
    const QString native = deviceIdentity().nativeDeviceId;
    // The digest is taken over the UTF-8 bytes of the device id and shown as 32 hexadecimal
    // digits.
    const QString nativeMd5 = QString::fromLatin1(
        QCryptographicHash::hash(native.toUtf8(), QCryptographicHash::Md5).toHex());
    line(QStringLiteral("app_core"), QStringLiteral("Core ==> ") + core,
         {{QStringLiteral("core"), core}});
    line(QStringLiteral("app_bundle_id"), QStringLiteral("Bundle ID ==> ") + bundleId(),
         {{QStringLiteral("bundleID"), bundleId()}});
    line(QStringLiteral("app_build_number"), QStringLiteral("Build Number ==> ") + buildNumber(),
         {{QStringLiteral("buildNumber"), buildNumber()}});
    line(QStringLiteral("app_default_app"), QStringLiteral("Default App ==> corvalen"),
         {{QStringLiteral("app"), QLatin1String(kProductAppKey)}});
    line(QStringLiteral("app_app"), QStringLiteral("App ==> ") + appKey(),
         {{QStringLiteral("app"), appKey()}});
    line(QStringLiteral("app_channel"), QStringLiteral("Channel ==> ") + appChannel(),
         {{QStringLiteral("channel"), appChannel()}});
    line(QStringLiteral("app_source"), QStringLiteral("Source ==> ") + appSource(),
         {{QStringLiteral("source"), appSource()}});
    line(QStringLiteral("app_device"), QStringLiteral("Device ==> ") + deviceId(),
         {{QStringLiteral("device"), deviceId()}});
    line(QStringLiteral("app_device_uuid"),
         QStringLiteral("Native Device UUID / md5 ==> ") + native + QStringLiteral(" / ") +
             nativeMd5,
         {{QStringLiteral("device"), native}});

    info->addSpacing(8);
    auto *clipboard =
        diagLabel(diagText(QStringLiteral("clipboard_data"), QStringLiteral("Clipboard Data")), 16,
                  true, text);
    clipboard->setObjectName(QStringLiteral("clipboard_data"));
    info->addWidget(clipboard);
    const QHash<QString, QString> &params = launchParameters();
    if (params.isEmpty()) {
        line(QStringLiteral("clipboard_data_empty"), QStringLiteral("-- No Data --"), {});
    } else {
        // A QHash has no fixed order; sorted keys keep the lines in the same place from one
        // rebuild to the next.
        QStringList keys = params.keys();
        keys.sort();
        for (const QString &key : keys) {
            auto *label =
                diagLabel(key + QStringLiteral(" ==> ") + params.value(key), 14, false, text);
            label->setObjectName(QStringLiteral("clipboard_entry"));
            info->addWidget(label);
        }
    }

    info->addSpacing(8);
    auto *device =
        diagLabel(diagText(QStringLiteral("app_device_info"), QStringLiteral("Device Info Plugin")),
                  16, true, text);
    device->setObjectName(QStringLiteral("app_device_info"));
    info->addWidget(device);
    // A QVariantMap iterates in key order, so this list needs no sorting.
    const QVariantMap &deviceInfo = deviceIdentity().deviceInfoData;
    for (auto it = deviceInfo.begin(); it != deviceInfo.end(); ++it) {
        auto *label = diagLabel(it.key() + QStringLiteral(" ==> ") + diagVariantText(it.value()),
                                14, false, text);
        label->setObjectName(QStringLiteral("device_info_entry"));
        info->addWidget(label);
    }

    // replaceWidget() puts the new block at the old one's position and returns the old layout
    // item, which the caller has to delete. The old widget is not deleted with it, hence the
    // separate delete.
    delete m_column->replaceWidget(m_top, top);
    delete m_top;
    m_top = top;
    m_top->show();

    // The host search: results and the candidate lists.
    auto *lists = new QWidget(this);
    lists->setObjectName(QStringLiteral("diagnostics_lists"));
    auto *col = diagSection(lists);
    // White suits the product's dark panel; the second brand has its own colour, because white
    // would not show on its light page.
    const QColor hostColor =
        brand->isSecondBrand() ? QColor::fromRgba(kDiagSecondBrandHost) : QColor(Qt::white);
    QPointer<DiagnosticsPage> self(this);
    // Serves the hub, channel and built-in lists alike. Since a row looks up its state by address,
    // a host that appears in several lists shows as busy in all of them.
    const auto hostRow = [&](const QString &host) {
        col->addWidget(new DiagHostRow(
            host, hostColor,
            [self, host]() {
                if (self)
                    toolkit::spawn(self->testHost(host));
            },
            m_state));
    };
    // Same row, but its action reads the pointer page and lists the hosts found there, where a
    // host row probes the host itself.
    const auto needleRow = [&](const QString &page) {
        col->addWidget(new DiagHostRow(
            page, hostColor,
            [self, page]() {
                if (self)
                    toolkit::spawn(self->testNeedleUrl(page));
            },
            m_state));
    };

    col->addWidget(diagHeader(QStringLiteral("domain_result"), QStringLiteral("Domain Result")));
    // Without a client the three headers here stay, with nothing under them; the default lists
    // further down do not depend on it.
    if (api)
        for (const HostStat &stat : api->hostState().hostStats.entries())
            col->addWidget(diagResultRow(stat));

    col->addWidget(diagHeader(QStringLiteral("domain_list"), QStringLiteral("Domain List")));
    if (api)
        for (const QString &host : api->hostState().hubHosts)
            hostRow(host);

    col->addWidget(diagHeader(QStringLiteral("needle_list"), QStringLiteral("Needle List")));
    if (api)
        for (const QString &page : api->hostState().hubNeedles)
            needleRow(page);

    const QHash<QString, QStringList> channels = channelDefaultHosts();
    // The whole section, header included, is left out when no channel has hosts of its own.
    if (!channels.isEmpty()) {
        col->addWidget(diagHeader(QStringLiteral("domain_list_channel_default"),
                                  QStringLiteral("Channel Default Domain List")));
        const QColor orange =
            QColor::fromRgba(brand->isSecondBrand() ? kDiagSecondBrandChannel : kDiagChannelOrange);
        auto *current = diagLabel(diagText(QStringLiteral("app_channel"),
                                           QStringLiteral("Channel ==> ") + appChannel(),
                                           {{QStringLiteral("channel"), appChannel()}}),
                                  20, true, orange);
        current->setObjectName(QStringLiteral("channel_current"));
        col->addWidget(current);
        // Sorted for the same reason as the launch parameters: the hash would give the channels in
        // an arbitrary order.
        QStringList names = channels.keys();
        names.sort();
        for (const QString &name : names) {
            auto *label = diagLabel(name, 20, true, orange);
            label->setObjectName(QStringLiteral("channel_name"));
            col->addWidget(label);
            for (const QString &host : channels.value(name))
                hostRow(host);
        }
    }

    col->addWidget(
        diagHeader(QStringLiteral("domain_list_default"), QStringLiteral("Default Domain List")));
    for (const QString &host : builtInHosts())
        hostRow(host);

    col->addWidget(
        diagHeader(QStringLiteral("needle_list_default"), QStringLiteral("Default Needle List")));
    for (const QString &page : builtInNeedles())
        needleRow(page);

    delete m_column->replaceWidget(m_lists, lists);
    delete m_lists;
    m_lists = lists;
    m_lists->show();

    // A probe begun after the timer had stopped is picked up here, so any rebuild is enough to get
    // the refreshing going again.
    startRefreshIfPending();
    // Rows inside an open result box are not replaced by a rebuild; this signal is what tells them
    // to refresh.
    Q_EMIT rebuilt();
}

void DiagnosticsPage::startRefreshIfPending()
{
    // A running timer is left alone: start() would begin its interval anew, and frequent rebuilds
    // could then put off the tick again and again.
    if (!m_refreshTimer->isActive() && diagProbesPending())
        m_refreshTimer->start();
}

void DiagnosticsPage::onRefreshTick()
{
    // Stopping comes before the rebuild, so the last tick still draws the final results. If a
    // probe is pending by then, the rebuild starts the timer again.
    if (!diagProbesPending())
        m_refreshTimer->stop();
    // A hidden page is not redrawn, but the timer keeps ticking for as long as a probe is pending.
    if (isVisible())
        rebuild();
}

QCoro::Task<void> DiagnosticsPage::askCoreVersion()
{
    QPointer self(this);
    const auto vpn = m_state->vpnService();
    if (!vpn)
        co_return;
    auto asking = vpn->queryTunnelVersion();
    const auto version = co_await toolkit::withTimeout(std::move(asking), kDiagVersionLimit);
    // No value means the time limit passed. The page is checked as well, because it may have been
    // closed during the wait.
    if (!self || !version)
        co_return;
    m_state->setCoreVersion(*version);
}

QCoro::Task<void> DiagnosticsPage::testHost(QString host)
{
    QPointer self(this);
    if (!ApiClient::shared())
        co_return;
    auto probe = HostSearch::shared().probeHost(host, [](const ProbeReply &) {});
    // Placed between starting the probe and awaiting it: an entry the probe has already recorded
    // as pending then shows its spinner, and the refresh timer starts.
    rebuild();
    const std::optional<ProbeReply> reply = co_await std::move(probe);
    if (!self)
        co_return;
    // Draws the outcome as soon as it is known, before any error box opens and holds this
    // coroutine until it is closed.
    rebuild();
    // value() throws on JSON that is not an object, so the reply is checked here and the nested
    // error below before either is read.
    if (!reply || !reply->is_object())
        co_return;
    const Json error = reply->value("error", Json());
    const Json message = error.is_object() ? error.value("message", Json()) : Json();
    // A box opens only for a reply such as {"error": {"message": "Not found"}}. Without a message
    // in text form, the result row alone tells how the probe ended.
    if (!message.is_string())
        co_return;
    AlertDialogOptions o;
    o.header = diagnosticsErrorHeader();
    o.title = host;
    o.titleColor = QColor::fromRgba(kDiagnosticsErrorRed);
    o.message = diagJsonText(message);
    auto *box = new AlertDialogBox(std::move(o));
    co_await diagShowBox(self.data(), box);
}

QCoro::Task<void> DiagnosticsPage::testNeedleUrl(std::optional<QString> address)
{
    // Ignores the call while the test from the field is running, whether it comes from the button,
    // the Enter key or a row.
    if (m_state->needleAnimationRunning())
        co_return;
    QPointer self(this);
    QPointer<DiagnosticsPageState> state(m_state);
    // The source of the address decides how progress is shown: the button's animation for the
    // field, the spinner of the matching row for a listed page.
    const bool fromField = !address.has_value();
    const QString url =
        fromField
            ? (m_state->needleUrlField() ? m_state->needleUrlField()->text().trimmed() : QString())
            : address->trimmed();
    if (fromField) {
        m_state->setBusy(true);
        m_state->startNeedleAnimation();
    } else {
        // Recorded before the rebuild, which creates the row anew and reads this set to choose
        // between spinner and button.
        m_state->runningTests().insert(url);
        rebuild();
    }
    // Undoes the progress display set up above, and has to run on every path from here on. It
    // holds the state weakly and not the page, so calling it after the page has gone does nothing.
    const auto end = [state, fromField, url]() {
        if (!state)
            return;
        if (fromField) {
            state->setBusy(false);
            state->stopNeedleAnimation();
        } else {
            state->runningTests().remove(url);
            // The page rebuilds on this signal, which brings the row's button back.
            Q_EMIT state->changed();
        }
    };

    if (url.isEmpty()) {
        // Ended before the box opens; otherwise the button would stay busy until the user closes
        // it.
        end();
        AlertDialogOptions o;
        o.header = diagnosticsErrorHeader();
        o.title = diagText(QStringLiteral("needle_url_invalid_title"),
                           QStringLiteral("Needle Test Failed"));
        o.titleColor = QColor::fromRgba(kDiagnosticsErrorRed);
        o.message =
            diagText(QStringLiteral("needle_url_invalid_msg"), QStringLiteral("Url is required"));
        auto *box = new AlertDialogBox(std::move(o));
        co_await diagShowBox(self.data(), box);
        co_return;
    }

    QStringList hosts;
    if (const auto api = ApiClient::shared()) {
        // An exception must not leave this coroutine early, because end() would be skipped and the
        // spinner would stay on. A failed read ends as an empty list of hosts.
        try {
            auto reading = fetchNeedleHosts(*api, url);
            hosts = co_await std::move(reading);
        } catch (...) {
            hosts.clear();
        }
    }
    // The QPointer is tested first: after the wait the page may no longer exist, and isVisible()
    // would then be called on a destroyed object.
    if (self && isVisible()) {
        QList<QWidget *> children;
        auto *iconRow = new QWidget;
        auto *iconLine = new QHBoxLayout(iconRow);
        iconLine->setContentsMargins(0, 0, 0, 0);
        iconLine->addWidget(
            new toolkit::IconView(kDiagSuccessIcon, 60, QColor::fromRgba(kDiagSuccessGreen)), 0,
            Qt::AlignHCenter);
        children.append(iconRow);
        auto *title = diagLabel(url, 26, true, Qt::black);
        title->setObjectName(QStringLiteral("needle_result_title"));
        title->setAlignment(Qt::AlignHCenter);
        children.append(title);
        for (const QString &host : hosts) {
            // These rows can probe a host straight from the box; they take the same action as the
            // rows on the page.
            auto *row = new DiagHostRow(
                host, Qt::black,
                [self, host]() {
                    if (self)
                        toolkit::spawn(self->testHost(host));
                },
                state);
            // Testing a host rebuilds the page, and the signal then updates the spinner in this
            // row too. Qt drops the connection when either the page or the row is destroyed.
            connect(this, &DiagnosticsPage::rebuilt, row, &DiagHostRow::refresh);
            children.append(row);
        }
        AlertDialogOptions o;
        o.children = children;
        // Called once the rows exist and before the box is awaited, so the page is usable again
        // while the result is still open.
        end();
        auto *box = new AlertDialogBox(std::move(o));
        co_await diagShowBox(self.data(), box);
        co_return;
    }
    // Reached when the page was closed or hidden during the read: no box is shown, but the
    // progress display still has to be reset.
    end();
}

DiagnosticsPage *diagnosticsPageFor(const UserModel &users, QWidget *parent)
{
    // Gives null to users without the "admin" role, so the caller has to handle having no page. A
    // page that is created belongs to the given parent.
    return userHasRole(users, QStringLiteral("admin")) ? new DiagnosticsPage(parent) : nullptr;
}

QWidget *diagnosticsErrorHeader()
{
    // The picture follows the brand; the second brand's comes with the same red that the titles of
    // the error boxes use.
    if (!brandTheme()->isSecondBrand())
        return themedErrorImage();
    return futureAssetImage(
        resolveAsset(QStringLiteral("assets/images/themes/{{theme}}/error.png")), errorBadge(),
        QColor::fromRgba(kDiagnosticsErrorRed));
}

AlertDialogBox *diagnosticsErrorDialog(const QString &message, const std::vector<Json> &failures)
{
    AlertDialogOptions o;
    o.header = diagnosticsErrorHeader();
    o.title = translate(QStringLiteral("brain_change_failed_title"));
    o.titleColor = QColor::fromRgba(kDiagnosticsErrorRed);
    // The message is used only when there are no failures to list. It serves as both key and
    // default text, so a message without a translation appears as it is.
    if (failures.empty()) {
        TranslateOptions t;
        t.defaultText = message;
        o.message = translate(message, t);
    } else {
        // One paragraph for each failure, in order. [{"error": {"message": "Timeout"}}, null]
        // gives "Timeout" and an empty paragraph, so the number of paragraphs still equals the
        // number of failures.
        for (const Json &failure : failures) {
            const Json error = failure.is_object() ? failure.value("error", Json()) : Json();
            o.paragraphs.append(error.is_object() ? diagJsonText(error.value("message", Json()))
                                                  : QString());
        }
    }
    return new AlertDialogBox(std::move(o));
}

QCoro::Task<void> showDiagnosticsError(const QWidget *context, QString message,
                                       std::vector<Json> failures)
{
    // Message and failures are copies held by the coroutine, so the caller's own may go away while
    // the box is open. A null context is allowed: the new box is then deleted unseen.
    co_await diagShowBox(context, diagnosticsErrorDialog(message, failures));
}

} // namespace corvalen::app
