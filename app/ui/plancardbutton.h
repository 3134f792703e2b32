#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

// One button of the plan cards: an icon beside (or above) a small label over a value, in a
// ButtonStyle's fill and outline. Text turns black while focused; the value may be red.
class PlanCardButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlanCardButton(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PlanCardButton)

    struct Content {
        char32_t icon = 0;
        QString label;
        QString value;
        // Drawn after the value, smaller (the time of an expiry date).
        QString valueTail;
        bool valueRed = false;
        QColor textColor = Qt::white;
        int labelSize = 10;
        int valueSize = 12;
        int iconSize = 24;
        bool iconAbove = false;
        int minTextWidth = 0;
        friend bool operator==(const Content &, const Content &) = default;
    };
    // Repaints only when something shown changed.
    void setContent(Content content);
    const Content &content() const { return m_content; }
    void setButtonStyle(toolkit::ButtonStyle style);
    // The label as drawn: elided where its box is too narrow.
    QString shownLabel() const;
    // The colours the label and value are drawn in now.
    QColor shownTextColor() const;
    QColor shownValueColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Placement {
        QRectF icon;
        QRect textBox;
    };
    Placement place() const;
    // The label's, the value's and the value tail's fonts, at the content's sizes.
    struct Fonts {
        QFont label;
        QFont value;
        QFont tail;
    };
    Fonts fonts() const;
    toolkit::ButtonStates states() const;
    Content m_content;
    toolkit::ButtonStyle m_style;
};

} // namespace corvalen::app
