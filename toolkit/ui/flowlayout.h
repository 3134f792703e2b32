#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

namespace corvalen::toolkit {

// A layout that places its items left to right and wraps them into rows (runs) that fit
// the width, Qt has none. Each item keeps its size hint (limited to the width). Between
// rows lies `verticalSpacing`; inside a row at least `horizontalSpacing` lies between
// neighbours. With RunAlignment::SpaceEvenly the free space of a row is shared out in
// equal gaps before, between and after its items, so rows with as many items as the first
// line up in columns; an invisible spacer of a tile's width keeps a short last row in
// those columns. With RunAlignment::Center each row's items keep their spacing and the
// row sits in the middle of the width. Items of a row share its top edge; the tallest sets the
// row's height. Main thread only.
class FlowLayout final : public QLayout {
    Q_OBJECT
public:
    enum class RunAlignment { Start, SpaceEvenly, Center };

    explicit FlowLayout(QWidget *parent = nullptr, int horizontalSpacing = 0,
                        int verticalSpacing = 0);
    ~FlowLayout() override;
    Q_DISABLE_COPY_MOVE(FlowLayout)

    void setRunAlignment(RunAlignment alignment);
    RunAlignment runAlignment() const { return m_alignment; }
    int horizontalSpacing() const { return m_hSpace; }
    int verticalSpacing() const { return m_vSpace; }
    void setHorizontalSpacing(int spacing);
    void setVerticalSpacing(int spacing);
    // An empty box of `width` by `height` that takes its place in a row and draws nothing.
    void addSpacer(int width, int height = 0);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Lays the items out inside `rect` (when `apply`) and returns the height used.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    RunAlignment m_alignment = RunAlignment::Start;
    int m_hSpace;
    int m_vSpace;
};

} // namespace corvalen::toolkit
