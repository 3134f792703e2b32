#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include "toolkit/ui/page.h"

class QLabel;
class QVBoxLayout;

namespace corvalen::toolkit {
class IconView;
}

namespace corvalen::app {

class PageScaffold;
class VpnService;

// The text colour of settings rows: white for the product, black for the second brand.
QColor settingsTextColor();
// The same at alpha 179, for subtitles.
QColor settingsSubtitleColor();
// Draws `label`'s text in `color`.
void setSettingsTextColor(QLabel *label, const QColor &color);

struct SettingsRowOptions {
    QString title;
    std::optional<QString> subtitle;
    QColor subtitleColor;
    std::optional<QColor> titleColor;
    // The forward arrow at the end (mirrored for right-to-left).
    bool arrow = true;
    // None: the row does nothing and shows no pointer.
    std::function<void()> onTap;
    // Placed at the end instead of the arrow; the row takes it over.
    QWidget *trailing = nullptr;
};

// One row of a settings card: title, optional subtitle under it, and the arrow or a
// trailing widget. A click (or space) calls onTap.
class SettingsListRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsListRow(SettingsRowOptions options, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsListRow)

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    toolkit::IconView *arrow() const { return m_arrow; }
    bool tappable() const { return bool(m_options.onTap); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsRowOptions m_options;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    toolkit::IconView *m_arrow = nullptr;
};

// A column of settings cards (one row each, 10 apart) inside a scroll view with 20 on
// every side: the body the settings, language and country pages share.
class SettingsCardList final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCardList(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsCardList)

    // Replaces every card by one card per row, in order.
    void setRows(const QList<QWidget *> &rows);
    QList<QWidget *> rows() const { return m_rows; }

private:
    QWidget *m_content = nullptr;
    QList<QWidget *> m_rows;
};

// The route "setting": routing mode (the mode in use, coloured by its scope), language,
// country (unless the configuration's "country_setting_hidden" is on) and the device
// list, each leading to its page. Rebuilds on every tunnel-service and language change.
// Main thread only.
class SettingsPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsPage)

    // In order; object names "setting_routing", "setting_language", "setting_country",
    // "setting_devices".
    QList<SettingsListRow *> rows() const;
    SettingsListRow *row(const QString &objectName) const;
    PageScaffold *scaffold() const { return m_scaffold; }

    // Back from a page above (the routing mode's saves without telling anyone).
    void didPopNext() override { markNeedsRefresh(); }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    void rebuild();

    std::shared_ptr<VpnService> m_vpn;
    PageScaffold *m_scaffold = nullptr;
    SettingsCardList *m_list = nullptr;
};

// The subtitle key and colour of the routing row for the service's current mode.
struct RoutingSubtitle {
    QString key; // translated to give the subtitle
    QColor color;
};
RoutingSubtitle routingSubtitle(const VpnService &vpn);

} // namespace corvalen::app
