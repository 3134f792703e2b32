#pragma once

#include <exception>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/foundation/userrecord.h"
#include "app/ui/routenames.h"
#include "toolkit/ui/page.h"

class QGridLayout;
class QLabel;
class QProgressBar;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class AlertDialogBox;
class PageScaffold;
class UserModel;

// The text of a device's last use: "device_last_used" with {"last_used": "yyyy/MM/dd
// HH:mm"}, or "device_last_used_unavailable" for a missing time or one before 2000.
QString deviceLastUsedText(const QVariant &lastUsed);

// The unbind error dialog: the error header and only "unbind_error_title" after an unbind,
// only the message (empty text without one) after a failed device-list refresh.
AlertDialogBox *buildUnbindErrorDialog(std::optional<QString> title, QString message);

// The page of the route "unbind": the account's devices in a table, each with an unbind
// button (none for this device). Opened without arguments it lists the current user's
// devices, refreshed once when it opens with a signed-in user and once per sign-in while
// open. Opened by the login page ("tokens" and "login") it lists the tokens the service
// returned and a press signs in replacing that device. Main thread only.
class DevicesPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit DevicesPage(QVariantMap args = {}, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(DevicesPage)

    const QVariantList &deviceRows() const { return m_rows; }
    bool devicesLoading() const { return m_devicesLoading; }
    bool replaceMode() const { return bool(m_login); }
    PageScaffold *scaffold() const { return m_scaffold; }
    QProgressBar *progressBar() const { return m_progress; }
    // The unbind button of the row at `index`; nullptr for this device or a loading row.
    toolkit::StyledButton *unbindButton(int index) const;
    // The widgets of the row at `index`: its left cell and its right cell.
    QWidget *rowInfo(int index) const;
    QWidget *rowAction(int index) const;

    // The row button's action.
    void unbindDeviceRow(int index);

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void refreshDevicesOnOpen();
    void onDevicesRefreshed(const UserRecord &record);
    void onDevicesRefreshFailed(std::exception_ptr error);
    void onUnbindDone(QVariant id);
    void onUnbindFailed(QVariant id, std::exception_ptr error);
    void onLoginReplaceDone(QVariant id);
    void setRowLoading(const QVariant &id, bool loading);
    void rebuildTable();
    QCoro::Task<void> runLoginReplace(QString tokenId, QVariant id);
    QCoro::Task<void> showDevicesError(std::exception_ptr error, bool closePage);

    DeviceLoginCallback m_login;
    QVariantList m_rows;
    bool m_devicesLoading = false;
    bool m_devicesRefreshDue = false;
    bool m_lastSeenSignedIn = false;
    PageScaffold *m_scaffold = nullptr;
    QProgressBar *m_progress = nullptr;
    QGridLayout *m_table = nullptr;
    QList<QWidget *> m_infoCells;
    QList<QWidget *> m_actionCells;
    QList<toolkit::StyledButton *> m_buttons;
};

} // namespace corvalen::app
