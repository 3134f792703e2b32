#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "toolkit/ui/page.h"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace corvalen::app {

class KeyValueStore;
class PageScaffold;
class SplitRoutingEditor;
class VpnService;

// How long the rules-update notice stays.
inline constexpr std::chrono::milliseconds kRulesNoticeDuration{3000};

// How the page checks and opens the configured read-more link. By default the app's
// launch rule decides and the link opens through the URL launcher.
struct RoutingReadMoreLinks {
    std::function<bool(const QString &link)> canOpen;
    std::function<void(const QString &link)> open;
};
void setRoutingReadMoreLinks(RoutingReadMoreLinks links);

// One mode of the mode list: a single-choice row with the mode's title and description,
// checked (title in the accent) when its key is the current mode key.
class RoutingModeTile final : public QWidget {
    Q_OBJECT
public:
    RoutingModeTile(QString modeKey, QString translationKey, bool checked,
                    QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RoutingModeTile)

    const QString &modeKey() const { return m_modeKey; }
    bool isChecked() const { return m_checked; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *descriptionLabel() const { return m_description; }

Q_SIGNALS:
    void chosen(const QString &modeKey);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_modeKey;
    bool m_checked;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};

// The rules section: a header (title, the mode's name, an arrow) that folds the mode list
// away and back, and, for a domain filter, the rules editor of the mode. Saves after every
// change the editor makes and, while the tunnel is up, tells the user the rules apply at
// the next connection.
class SplitRoutingConfigRow final : public QWidget {
    Q_OBJECT
public:
    SplitRoutingConfigRow(QString modeKey, std::function<void()> onToggle, bool modeListOpen,
                          QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SplitRoutingConfigRow)

    QWidget *header() const { return m_header; }
    SplitRoutingEditor *editor() const { return m_editor; }
    bool noticeShowing() const { return m_noticeShowing; }
    void setNoticeDurationForTesting(std::chrono::milliseconds duration)
    {
        m_noticeDuration = duration;
    }
    void showRulesUpdateNotice();

private:
    void rulesChanged();

    QString m_modeKey;
    std::function<void()> m_onToggle;
    QWidget *m_header = nullptr;
    SplitRoutingEditor *m_editor = nullptr;
    bool m_noticeShowing = false;
    QTimer *m_noticeTimer = nullptr;
    std::chrono::milliseconds m_noticeDuration = kRulesNoticeDuration;
};

// The "routingMode" route: the modes routeMethodTable offers, the explanation popup after
// a change (a limited number of times) and, in a configurable split mode, the rules
// section. Main thread only.
class RoutingModePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit RoutingModePage(QWidget *parent = nullptr);
    ~RoutingModePage() override;
    Q_DISABLE_COPY_MOVE(RoutingModePage)

    void onRoutingModeSelected(const QString &modeKey);
    bool modeListOpen() const { return m_modeListOpen; }
    void toggleModeList();
    bool notShowAgain() const { return m_notShowAgain; }
    void setNotShowAgain(bool value) { m_notShowAgain = value; }
    int popupCount() const { return m_popupCount; }
    QList<RoutingModeTile *> tiles() const;
    SplitRoutingConfigRow *rulesSection() const { return m_rules; }
    QWidget *readMoreButton() const { return m_readMore; }
    QWidget *scrollArea() const { return m_scroll; }
    // Tests: the same for the rules section's notice, now and after each rebuild.
    void setNoticeDurationForTesting(std::chrono::milliseconds duration);

protected:
    void dependenciesChanged() override;
    void refresh() override;

private:
    void rebuild();
    QString shownContentKey() const;
    QCoro::Task<void> showRoutingModeExplanation();

    std::shared_ptr<VpnService> m_vpn;
    std::shared_ptr<KeyValueStore> m_store;
    bool m_modeListOpen = true;
    bool m_notShowAgain = false;
    int m_popupCount = 0;
    bool m_readMoreOk = false;
    std::optional<std::chrono::milliseconds> m_noticeDuration;
    PageScaffold *m_scaffold = nullptr;
    QWidget *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<QPointer<RoutingModeTile>> m_tiles;
    QPointer<SplitRoutingConfigRow> m_rules;
    QPointer<QWidget> m_readMore;
    // What the last rebuild showed: a refresh that would show the same keeps the rows (and a
    // rule being typed).
    QString m_shownKey;
};

} // namespace corvalen::app
