/*
 * Shows devices as a two-column grid that is thrown away and built anew from m_rows after each
 * change to the rows. In normal mode the rows come from a UserModel refresh and an unbind goes
 * through UserModel; with a login callback they come from the constructor's arguments and an
 * unbind runs that callback instead. Each row is a map that also carries its own "loading" mark,
 * and asynchronous results find their row by "id", since positions may shift meanwhile.
 * Continuations hold a QPointer and check mounted() before they change the page, because it can
 * close while they wait.
 */
#include "app/account/devicespage.h"

#include <QColor>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/servertime.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "app/ui/pagescaffold.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr QRgb kDevicesErrorRed = 0xFFF44336;

QLabel *deviceCellLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

QLabel *deviceCellLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    return deviceCellLabel(text, appFont(pixelSize, bold), parent);
}

// A missing key and a null value both give an empty string, and a number becomes its text: an "id"
// of 42 gives "42".
QString deviceRowText(const QVariantMap &row, const char *key)
{
    const QVariant value = row.value(QLatin1String(key));
    return value.isNull() ? QString() : value.toString();
}

QString deviceRowId(const QVariantMap &row)
{
    return deviceRowText(row, "id");
}

} // namespace

QString deviceLastUsedText(const QVariant &lastUsed)
{
    const std::optional<QDateTime> time =
        lastUsed.isNull()
            ? std::nullopt
            : parseServerTime(nlohmann::ordered_json(lastUsed.toString().toStdString()));
    // The limit is midnight local time, built once. A time that fails to parse is treated like one
    // before the limit, and the raw value is still passed as "last_used" to the unavailable text.
    static const QDateTime earliest(QDate(2000, 1, 1), QTime(0, 0));
    if (!time || !time->isValid() || *time < earliest) {
        TranslateOptions o;
        o.params = {{QStringLiteral("last_used"), lastUsed.toString()}};
        return translate(QStringLiteral("device_last_used_unavailable"), o);
    }
    TranslateOptions o;
    o.params = {{QStringLiteral("last_used"), time->toString(QStringLiteral("yyyy/MM/dd HH:mm"))}};
    return translate(QStringLiteral("device_last_used"), o);
}

AlertDialogBox *buildUnbindErrorDialog(std::optional<QString> title, QString message)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kDevicesErrorRed);
    if (title)
        o.title = *title;
    else
        o.message = std::move(message);
    return new AlertDialogBox(std::move(o));
}

DevicesPage::DevicesPage(QVariantMap args, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("devices_page"));
    // A login callback is what puts the page in replace mode; without one m_login stays empty and
    // the current user's devices are loaded.
    const QVariant login = args.value(QStringLiteral("login"));
    if (login.canConvert<DeviceLoginCallback>())
        m_login = login.value<DeviceLoginCallback>();
    const QVariant tokens = args.value(QStringLiteral("tokens"));
    if (tokens.metaType() == QMetaType::fromType<QVariantList>()) {
        // The list is taken whole or not at all: a single entry that is not a map leaves m_rows
        // empty. An empty list passes and gives a table with headers only.
        bool allMaps = true;
        for (const QVariant &entry : tokens.toList())
            allMaps = allMaps && entry.metaType() == QMetaType::fromType<QVariantMap>();
        if (allMaps)
            m_rows = tokens.toList();
    }

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("devices_progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_progress->hide();
    column->addWidget(m_progress);

    auto *tableWidget = new QWidget;
    m_table = new QGridLayout(tableWidget);
    m_table->setContentsMargins(16, 12, 16, 16);
    m_table->setHorizontalSpacing(12);
    m_table->setVerticalSpacing(14);
    m_table->setColumnStretch(0, 1);
    m_table->setColumnStretch(1, 0);
    column->addWidget(scrollingPageBody(tableWidget), 1);

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("device_unbind_title"));
    m_scaffold = PageScaffold::fill(this, body, o);
    rebuildTable();
}

// The three cell lists run parallel to m_rows, so one index serves all of them; an index outside
// the list gives nullptr.
toolkit::StyledButton *DevicesPage::unbindButton(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

QWidget *DevicesPage::rowInfo(int index) const
{
    return index >= 0 && index < m_infoCells.size() ? m_infoCells[index] : nullptr;
}

QWidget *DevicesPage::rowAction(int index) const
{
    return index >= 0 && index < m_actionCells.size() ? m_actionCells[index] : nullptr;
}

void DevicesPage::setUp()
{
    watch<LocaleModel>();
}

void DevicesPage::dependenciesChanged()
{
    refreshDevicesOnOpen();
}

void DevicesPage::refreshDevicesOnOpen()
{
    UserModel *users = watch<UserModel>();
    if (m_login || !users)
        return;
    const bool signedIn = isSignedIn(*users);
    // A refresh falls due on the change from signed out to signed in. m_lastSeenSignedIn starts
    // false, so the first call with a signed-in user counts as such a change. If the model is busy
    // then, the flag stays true and a later call starts the refresh; once started, the flag is
    // cleared and further calls during the same sign-in do nothing.
    m_devicesRefreshDue = m_devicesRefreshDue || (!m_lastSeenSignedIn && signedIn);
    m_lastSeenSignedIn = signedIn;
    if (!signedIn) {
        // The prompt waits for the event loop, so it opens after the current call has returned,
        // and the page may be gone or unmounted by then.
        QPointer<DevicesPage> self(this);
        QTimer::singleShot(0, this, [self]() {
            // Nobody signed in: the account-required prompt, closing the page on cancel.
            if (self && self->mounted())
                toolkit::spawn(promptAccountRequired(self, true));
        });
        return;
    }
    if (!m_devicesRefreshDue || users->busy())
        return;
    m_devicesLoading = true;
    m_devicesRefreshDue = false;
    QPointer<DevicesPage> self(this);
    RefreshUserOptions options;
    options.withDevices = true;
    // The callbacks belong to the request, and the page can be destroyed while that runs, hence
    // the QPointer in both.
    options.onDone = [self](const RefreshDoneValue &value) {
        if (self && std::holds_alternative<UserRecord>(value))
            self->onDevicesRefreshed(std::get<UserRecord>(value));
    };
    options.onError = [self](std::exception_ptr error) {
        if (self)
            self->onDevicesRefreshFailed(error);
    };
    toolkit::spawn(users->refreshUserStatus(std::move(options)));
    markNeedsRefresh();
}

void DevicesPage::onDevicesRefreshed(const UserRecord &record)
{
    if (!mounted())
        return;
    m_devicesLoading = false;
    m_rows.clear();
    for (const auto &token : record.tokens)
        m_rows.append(platform::jsonToVariant(token));
    rebuildTable();
    markNeedsRefresh();
}

void DevicesPage::onDevicesRefreshFailed(std::exception_ptr error)
{
    if (!mounted())
        return;
    m_devicesLoading = false;
    markNeedsRefresh();
    toolkit::spawn(showDevicesError(error, true));
}

void DevicesPage::unbindDeviceRow(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // The row is copied first because setRowLoading() rewrites m_rows and rebuilds the table. The
    // id, not the index, goes into the callbacks, as rows may have moved when the result comes.
    const QVariantMap row = m_rows[index].toMap();
    const QVariant id = row.value(QStringLiteral("id"));
    setRowLoading(id, true);
    const QString tokenId = deviceRowId(row);
    QPointer<DevicesPage> self(this);
    if (!m_login) {
        if (UserModel *users = read<UserModel>()) {
            UnbindDeviceOptions options;
            options.onDone = [self, id](const UserRecord &) {
                if (self)
                    self->onUnbindDone(id);
            };
            options.onError = [self, id](std::exception_ptr error) {
                if (self)
                    self->onUnbindFailed(id, error);
            };
            toolkit::spawn(users->unbindDevice(tokenId, std::move(options)));
        }
    } else {
        toolkit::spawn(runLoginReplace(tokenId, id));
    }
    // This records the press, whatever the outcome of the work started above.
    logEvent(QStringLiteral("device_unbind"),
             {{QStringLiteral("type"),
               m_login ? QStringLiteral("max reached") : QStringLiteral("user action")}});
}

QCoro::Task<void> DevicesPage::runLoginReplace(QString tokenId, QVariant id)
{
    // These locals live in the coroutine's frame, so the callback and the token text stay valid
    // until the sign-in ends, even if the page and its m_login are destroyed first.
    QPointer<DevicesPage> self(this);
    DeviceLoginCallback login = m_login;
    std::optional<QString> replaced = tokenId;
    co_await login(replaced);
    if (self)
        self->onLoginReplaceDone(id);
}

void DevicesPage::onLoginReplaceDone(QVariant id)
{
    if (mounted())
        setRowLoading(id, false);
}

void DevicesPage::onUnbindDone(QVariant id)
{
    if (!mounted())
        return;
    // The id finds the row at its present position; if a refresh has already dropped it, nothing
    // is removed.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].toMap().value(QStringLiteral("id")) == id) {
            m_rows.removeAt(i);
            break;
        }
    }
    // Keeps the model's count in step with the list without another request: three rows less the
    // removed one give 2. With no current user there is no count to set.
    if (UserModel *users = read<UserModel>(); users && users->user())
        users->setDeviceCount(int(m_rows.size()));
    rebuildTable();
}

void DevicesPage::onUnbindFailed(QVariant id, std::exception_ptr error)
{
    if (!mounted())
        return;
    // The rebuild brings the unbind button back, so the user can try again, and the page stays
    // open after the dialog.
    setRowLoading(id, false);
    toolkit::spawn(showDevicesError(error, false));
}

void DevicesPage::setRowLoading(const QVariant &id, bool loading)
{
    for (QVariant &entry : m_rows) {
        // toMap() returns a copy, so the changed map must be written back to the entry. Each row
        // with this id is changed, and the mark is removed rather than set to false, which leaves
        // the row without the extra key.
        QVariantMap row = entry.toMap();
        if (row.value(QStringLiteral("id")) != id)
            continue;
        if (loading)
            row.insert(QStringLiteral("loading"), true);
        else
            row.remove(QStringLiteral("loading"));
        entry = row;
    }
    rebuildTable();
}

QCoro::Task<void> DevicesPage::showDevicesError(std::exception_ptr error, bool closePage)
{
    QPointer<DevicesPage> self(this);
    AlertDialogBox *dialog =
        closePage
            ? buildUnbindErrorDialog(std::nullopt, userModelErrorMessage(error).value_or(QString()))
            : buildUnbindErrorDialog(translate(QStringLiteral("unbind_error_title")), QString());
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    co_await toolkit::showDialog(this, dialog, d);
    // The page may have been destroyed while the dialog was open, so self is checked before any
    // member is used.
    if (closePage && self && self->mounted())
        self->closeRoute();
}

void DevicesPage::refresh()
{
    const UserModel *users = read<UserModel>();
    m_progress->setVisible(m_devicesLoading || (users && users->busy()));
}

void DevicesPage::rebuildTable()
{
    // The pressed button may be among the cells: they go once its signal has returned.
    while (QLayoutItem *item = m_table->takeAt(0)) {
        // hide() takes the old cell off the screen at once; otherwise it would be drawn along with
        // the new ones until deleteLater() takes effect.
        if (QWidget *cell = item->widget()) {
            cell->hide();
            cell->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are freed
        // separately.
        delete item;
    }
    // A grid layout does not shrink its row count, so the stretch set at the end of the last build
    // would stay. With five devices it sat on row 6; with four it belongs on row 5, and row 6 must
    // go back to 0.
    for (int r = 0; r < m_table->rowCount(); ++r)
        m_table->setRowStretch(r, 0);
    m_infoCells.clear();
    m_actionCells.clear();
    m_buttons.clear();

    auto *deviceHeader = deviceCellLabel(translate(QStringLiteral("device")), 14, true, nullptr);
    auto *actionsHeader =
        deviceCellLabel(translate(QStringLiteral("device_actions")), 14, true, nullptr);
    actionsHeader->setAlignment(Qt::AlignCenter);
    m_table->addWidget(deviceHeader, 0, 0);
    m_table->addWidget(actionsHeader, 0, 1, Qt::AlignHCenter);

    const auto brand = brandTheme();
    const QString thisDevice = deviceId();
    const QString thisSystemName =
        deviceIdentity().deviceInfoData.value(QStringLiteral("os_name")).toString();
    // A long list builds many cells: what they share is made once.
    const QFont nameFont = appFont(16, true);
    const QFont detailFont = appFont(13);
    const QFont lastUsedFont = appFont(12);
    const QString unknownName = translate(QStringLiteral("unknown_device"));
    const QString unbindLabel = translate(QStringLiteral("unbind"));
    std::optional<toolkit::ButtonStyle> buttonStyle;
    if (brand)
        buttonStyle = primaryButtonStyle(*brand);
    int line = 1;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const QVariantMap row = m_rows[i].toMap();
        auto *info = new QWidget;
        auto *infoColumn = new QVBoxLayout(info);
        infoColumn->setContentsMargins(0, 0, 0, 0);
        infoColumn->setSpacing(2);
        const QString name = deviceRowText(row, "device_name");
        infoColumn->addWidget(deviceCellLabel(name.isEmpty() ? unknownName : name, nameFont, info));
        // A device without a model gets no empty line.
        if (const QString model = deviceRowText(row, "device_model"); !model.isEmpty())
            infoColumn->addWidget(deviceCellLabel(model, detailFont, info));
        // Without the empty check, a row lacking "device" would match an empty device id and lose
        // its unbind button.
        const bool isThisDevice =
            !thisDevice.isEmpty() && deviceRowText(row, "device") == thisDevice;
        // The service knows every desktop by the platform value it was sent ("macos"); this
        // device names its real system instead.
        const QString systemName = isThisDevice ? thisSystemName : QString();
        // A row without an OS version would leave a space after the platform name, which trimmed()
        // removes.
        const QString platform = deviceRowText(row, "platform");
        if (!systemName.isEmpty())
            infoColumn->addWidget(deviceCellLabel(systemName, detailFont, info));
        else if (!platform.isEmpty())
            infoColumn->addWidget(deviceCellLabel(QString(translate(platform) + QLatin1Char(' ') +
                                                          deviceRowText(row, "device_os_version"))
                                                      .trimmed(),
                                                  detailFont, info));
        infoColumn->addWidget(deviceCellLabel(
            deviceLastUsedText(row.value(QStringLiteral("last_used"))), lastUsedFont, info));

        // button stays null for this device and for a loading row; it is appended all the same to
        // keep m_buttons aligned with m_rows.
        QWidget *action = nullptr;
        toolkit::StyledButton *button = nullptr;
        if (isThisDevice) {
            action =
                deviceCellLabel(translate(QStringLiteral("current_device")), 14, true, nullptr);
        } else if (row.value(QStringLiteral("loading")).toBool()) {
            auto *spinner = new QProgressBar;
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(36, 4);
            action = spinner;
        } else {
            button = new toolkit::StyledButton(unbindLabel);
            if (buttonStyle)
                button->setButtonStyle(*buttonStyle);
            button->setLabelFont(13);
            const QVariant id = row.value(QStringLiteral("id"));
            QPointer<DevicesPage> self(this);
            // The id is captured and looked up at press time, so a changed list cannot send the
            // press to another device's row; if the id is gone, nothing happens.
            connect(button, &toolkit::StyledButton::clicked, this, [self, id]() {
                if (!self)
                    return;
                for (qsizetype at = 0; at < self->m_rows.size(); ++at)
                    if (self->m_rows[at].toMap().value(QStringLiteral("id")) == id)
                        return self->unbindDeviceRow(int(at));
            });
            action = button;
        }
        action->setObjectName(QStringLiteral("device_action_%1").arg(i));
        info->setObjectName(QStringLiteral("device_row_%1").arg(i));
        m_table->addWidget(info, line, 0);
        m_table->addWidget(action, line, 1, Qt::AlignCenter);
        m_infoCells.append(info);
        m_actionCells.append(action);
        m_buttons.append(button);
        ++line;
    }
    // The empty line below the last device takes the spare height and keeps the rows at the top.
    m_table->setRowStretch(line, 1);
}

} // namespace corvalen::app
