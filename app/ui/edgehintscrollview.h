#pragma once

#include <QMargins>
#include <QScrollArea>

namespace corvalen::toolkit {
class IconView;
}

namespace corvalen::app {

// The vertical scroll container of dialog bodies: while content lies hidden above (below)
// it shows an upward (downward) hint at its top (bottom) edge in the theme's accent. The
// flags start true and change only when the content is scrolled, so content that does not
// scroll never shows a hint. The hints let the pointer through.
class EdgeHintScrollView final : public QScrollArea {
    Q_OBJECT
public:
    explicit EdgeHintScrollView(QWidget *child, QMargins padding = {}, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(EdgeHintScrollView)

    bool atTop() const { return m_atTop; }
    bool atEnd() const { return m_atEnd; }
    bool upHintShown() const;
    bool downHintShown() const;
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onScrolled();
    void placeHints();

    QWidget *m_content;
    toolkit::IconView *m_up;
    toolkit::IconView *m_down;
    bool m_atTop = true;
    bool m_atEnd = true;
};

} // namespace corvalen::app
