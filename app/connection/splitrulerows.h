#pragma once

#include <optional>
#include <vector>

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace corvalen::app {

// The Base64 image of a logo text (the part after its last ","), fitted into 32 x 32; a
// null pixmap when there is none or it does not decode (which goes to the debug log).
QPixmap siteLogoPixmap(const QString &logo);

// A row of the split-routing editor, drawn in one piece: logo (or, while it loads, room for
// a busy ring), title, optional subtitle and a round button at the right (red minus:
// remove; green plus: add).
inline constexpr int kSplitRuleRowHeight = 52;
inline constexpr int kSplitRuleButtonSize = 26;

struct SplitRuleRowLook {
    QString title;
    QString subtitle;
    QPixmap logo;
    bool loading = false;
    bool add = false;
    // The title and subtitle are cut to the row's room already (splitRuleElided).
    bool elided = false;
};

// The title and subtitle cut to the room a row of `size` has for them, in the row's fonts
// made from `font`.
struct SplitRuleElided {
    QString title;
    QString subtitle;
};
SplitRuleElided splitRuleElided(QSize size, const QString &title, const QString &subtitle,
                                const QFont &font);

// The button's place in a row of `size`, and the logo's (where the busy ring turns).
QRect splitRuleButtonRect(QSize size);
QRect splitRuleLogoRect(QSize size);
// Draws a row of `size` at the painter's origin, its title in `palette`'s window text and
// `font`'s family.
void paintSplitRuleRow(QPainter &p, QSize size, const SplitRuleRowLook &row,
                       const QPalette &palette, const QFont &font);
// The colour of a busy ring and of the subtitles; the red of removing and of errors.
QColor splitRuleLightText();
QColor splitRuleRemoveColor();
// A round sign of `size`: a white plus on green, or minus on red.
QPixmap splitRuleSignPixmap(bool plus, int size);

// One row as a widget: the popular sites, a few. A click on the button emits
// buttonClicked, anywhere else clicked.
class SplitRuleRow final : public QWidget {
    Q_OBJECT
public:
    enum class Action { Remove, Add };
    SplitRuleRow(Action action, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SplitRuleRow)

    void setContent(const QString &title, const QString &subtitle, const QString &logo);
    void setLoading(bool loading);
    void setKey(const QString &key) { m_key = key; }
    const QString &key() const { return m_key; }
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    const QString &logo() const { return m_logo; }
    bool loading() const { return m_loading; }
    bool hasLogoImage() const { return !m_pixmap.isNull(); }
    Action action() const { return m_action; }
    QRect buttonRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clicked();
    void buttonClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Action m_action;
    QString m_key;
    QString m_title;
    QString m_subtitle;
    QString m_logo;
    QPixmap m_pixmap;
    bool m_loading = false;
    QWidget *m_spinner = nullptr;
};

// What a rule's row shows.
struct SplitRuleItem {
    QString key;
    QString title;
    QString subtitle;
    QString logo;
    bool loading = false;
};

// The rules' rows for a view. A logo is decoded when its row is first drawn, not for every
// rule at once. Main thread only.
class SplitRuleListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setItems(std::vector<SplitRuleItem> items);
    void insertItem(int position, SplitRuleItem item);
    void removeItem(int position);
    void setItem(int position, SplitRuleItem item);
    void setLoading(int position, bool loading);
    const SplitRuleItem &item(int position) const { return m_items[std::size_t(position)].item; }
    // The row's logo, decoded now if it was not yet (null: none, or it does not decode).
    const QPixmap &logo(int position) const;

    // The row's texts cut to a row of `size`: cut once, not at each paint.
    const SplitRuleElided &elided(int position, QSize size, const QFont &font) const;

private:
    struct Row {
        SplitRuleItem item;
        mutable std::optional<QPixmap> pixmap;
        mutable std::optional<SplitRuleElided> elided;
        mutable QSize elidedSize;
        mutable QFont elidedFont;
    };
    std::vector<Row> m_items;
};

// The mode's rules in one list view, as tall as its rows (the page around it scrolls): only
// the rows in sight are drawn, however many rules there are. A click on a row's button
// emits removeClicked, anywhere else on it describeClicked. A busy ring turns over each row
// whose logo is loading. While it holds rules it is a Tab stop: the arrow keys move along
// them, Return or Space describes the current one and Delete removes it.
class SplitRuleList final : public QListView {
    Q_OBJECT
public:
    explicit SplitRuleList(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SplitRuleList)

    SplitRuleListModel *rules() const { return m_model; }
    int count() const { return m_model->rowCount(); }
    bool loading(int position) const;
    bool hasLogoImage(int position) const;
    // Where the row is, and its button, in the viewport.
    QRect rowRect(int position) const;
    QRect buttonRect(int position) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void removeClicked(int position);
    void describeClicked(int position);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rowsChanged();
    void placeSpinners();

    SplitRuleListModel *m_model = nullptr;
    std::vector<QPointer<QWidget>> m_spinners;
};

} // namespace corvalen::app
