#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace corvalen::app {

class AlertDialogBox;
class DiagnosticsPageState;
class SubmitButton;
class UserModel;

// How often the panel follows running host probes; tests shorten it.
std::chrono::milliseconds &diagnosticsRefreshPeriod();

// The administrators' panel: what the client runs with (build, device, launch parameters),
// how the API host search goes, host and pointer-page tests by hand, and the brain switch.
// The about page decides whether it is shown. Main thread only.
class DiagnosticsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiagnosticsPage)

public:
    explicit DiagnosticsPage(QWidget *parent = nullptr);
    ~DiagnosticsPage() override;

    DiagnosticsPageState &state() const { return *m_state; }
    QTimer *refreshTimer() const { return m_refreshTimer; }
    SubmitButton *brainChangeButton() const { return m_brainButton; }
    SubmitButton *needleTestButton() const { return m_needleButton; }

    // The pointer-page test of `address`, or of the needle field's text when none.
    QCoro::Task<void> testNeedleUrl(std::optional<QString> address = std::nullopt);
    // The host test: one probe, then the panel again; a failure in a dialog.
    QCoro::Task<void> testHost(QString host);

    // Builds the changing part again (the host lists and their marks).
    void rebuild();

Q_SIGNALS:
    void rebuilt();

private:
    void buildFixedPart();
    void startRefreshIfPending();
    void onRefreshTick();
    QCoro::Task<void> askCoreVersion();

    DiagnosticsPageState *m_state;
    QTimer *m_refreshTimer;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_top = nullptr;
    QWidget *m_lists = nullptr;
    QWidget *m_brainSection = nullptr;
    QWidget *m_needleSection = nullptr;
    SubmitButton *m_brainButton = nullptr;
    SubmitButton *m_needleButton = nullptr;
};

inline constexpr QRgb kDiagnosticsErrorRed = 0xFFF44336;
// The error header of the panel's dialogs: the brand's own error image, tinted red.
QWidget *diagnosticsErrorHeader();

// The panel for a user with the role "admin"; nullptr for anyone else.
DiagnosticsPage *diagnosticsPageFor(const UserModel &users, QWidget *parent = nullptr);

// The diagnostics error dialog: "brain_change_failed_title", the brand's error header, red
// accent; the translated message when `failures` is empty, else one paragraph per
// failure's "error" › "message".
AlertDialogBox *diagnosticsErrorDialog(const QString &message,
                                       const std::vector<nlohmann::ordered_json> &failures);
QCoro::Task<void> showDiagnosticsError(const QWidget *context, QString message,
                                       std::vector<nlohmann::ordered_json> failures = {});

} // namespace corvalen::app
