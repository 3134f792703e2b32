#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace corvalen::toolkit {

// The turning arc that stands for "busy". Its timer runs only while it is shown.
class CircularProgress final : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(qreal strokeWidth = 4, QColor color = Qt::white,
                              QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CircularProgress)

    qreal strokeWidth() const { return m_stroke; }
    QColor color() const { return m_color; }
    void setColor(QColor color);
    // The one flat colour it lies on, where there is one: it then paints that itself, and
    // nothing beneath it repaints with each of its frames. Invalid (the default): it lies
    // on whatever is there.
    void setBackdrop(QColor color);
    QColor backdrop() const { return m_backdrop; }
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_stroke;
    QColor m_color;
    QColor m_backdrop;
    int m_angle = 0;
    QTimer *m_timer;
};

// A horizontal bar of a value from 0 to 1 with a text in its centre.
class ProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ProgressBar)

    void setValue(qreal value);
    qreal value() const { return m_value; }
    void setText(const QString &text);
    QString text() const { return m_text; }
    // `text` is drawn over the fill, and over the track too until setTextOnTrack() says
    // otherwise.
    void setColors(QColor fill, QColor track, QColor text);
    // The text's colour where it lies over the track (what shows through a clear one).
    void setTextOnTrack(QColor text);
    void setRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_value = 0;
    QString m_text;
    QColor m_fill = Qt::white;
    QColor m_track = Qt::transparent;
    QColor m_textColor = Qt::black;
    QColor m_textOnTrack = Qt::black;
    qreal m_radius = 10;
};

} // namespace corvalen::toolkit
