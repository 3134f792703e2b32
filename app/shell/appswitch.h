#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

namespace corvalen::toolkit {
class AnimationController;
}

namespace corvalen::app {

class KeyValueStore;
class VpnService;

// Waits of a brain change; the defaults are the product's, tests shorten them.
struct AppSwitchTimings {
    // After the switch: waiting for a window context to show the success dialog.
    std::chrono::milliseconds contextPoll{500};
    int contextPolls = 60;
    // Each reload step that has no time limit of its own (configuration, user, accesses).
    std::chrono::milliseconds reloadLimit{30'000};
};
AppSwitchTimings &appSwitchTimings();

// The state the diagnostics panel and its brain section share. The panel owns it (and the
// fields and controllers it points at); a brain change keeps only a guarded pointer, since
// its re-initialisation outlives the panel once it has gone home. Main thread only.
class DiagnosticsPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiagnosticsPageState)

public:
    explicit DiagnosticsPageState(QObject *parent = nullptr);
    ~DiagnosticsPageState() override;

    // The fields: the brain URL (initially the current host), the needle URL (initially
    // empty) and the brain app (initially the app key). Set once by the panel.
    void setFields(QLineEdit *brainUrl, QLineEdit *needleUrl, QLineEdit *brainApp);
    QLineEdit *brainUrlField() const { return m_brainUrl; }
    QLineEdit *needleUrlField() const { return m_needleUrl; }
    QLineEdit *brainAppField() const { return m_brainApp; }

    toolkit::AnimationController *brainButtonAnimation() const { return m_brainAnimation; }
    toolkit::AnimationController *needleButtonAnimation() const { return m_needleAnimation; }
    // The needle test button shows its busy animation.
    bool needleAnimationRunning() const { return m_needleRunning; }
    void startNeedleAnimation();
    void stopNeedleAnimation();

    // A brain change, or a needle test started from its field, is running; a brain change
    // is refused meanwhile.
    bool busy() const { return m_busy; }
    void setBusy(bool busy);

    // Pointer-page addresses whose test is running.
    QSet<QString> &runningTests() { return m_runningTests; }
    const QSet<QString> &runningTests() const { return m_runningTests; }

    // The tunnel core's version, asked once when the panel opens; none while unknown.
    const std::optional<QString> &coreVersion() const { return m_coreVersion; }
    void setCoreVersion(std::optional<QString> version);

    std::shared_ptr<VpnService> vpnService() const;
    std::shared_ptr<KeyValueStore> preferences() const;

    // The change button's action: validates the app key, probes (or searches) the host,
    // then re-initialises through applyBrain. `busy` holds until the re-initialisation it
    // started has ended. Does nothing while `busy`. Never throws.
    QCoro::Task<void> changeBrain();
    // Re-initialises the client for the key in the brain app field and goes home; on a
    // failure everything the key selects (theme, secure store, "app") returns to the
    // previous key. Never throws.
    QCoro::Task<void> applyBrain();

Q_SIGNALS:
    void busyChanged(bool busy);
    // Something the panel shows changed (the core version, the running tests).
    void changed();

private:
    QPointer<QLineEdit> m_brainUrl;
    QPointer<QLineEdit> m_needleUrl;
    QPointer<QLineEdit> m_brainApp;
    toolkit::AnimationController *m_brainAnimation;
    toolkit::AnimationController *m_needleAnimation;
    bool m_needleRunning = false;
    bool m_busy = false;
    QSet<QString> m_runningTests;
    std::optional<QString> m_coreVersion;
};

// An applyBrain is running somewhere (its panel may be gone).
bool brainSwitchRunning();

namespace detail {
void resetAppSwitchForTesting();
}

} // namespace corvalen::app
