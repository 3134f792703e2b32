#pragma once

#include <chrono>

#include <QObject>

class QVariantAnimation;

namespace corvalen::toolkit {

// A value from 0 to 1 that runs forward or back over a duration, or is set directly;
// views that it drives redraw on valueChanged. Owned by whoever creates it (its parent).
class AnimationController final : public QObject {
    Q_OBJECT
public:
    explicit AnimationController(std::chrono::milliseconds duration, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AnimationController)

    double value() const { return m_value; }
    void setValue(double value);
    void forward();
    void reverse();
    void stop();
    bool isAnimating() const;

Q_SIGNALS:
    void valueChanged(double value);

private:
    void runTo(double target);

    double m_value = 0;
    std::chrono::milliseconds m_duration;
    QVariantAnimation *m_animation;
};

} // namespace corvalen::toolkit
