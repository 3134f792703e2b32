/*
 * Moves a value between 0 and 1 over time: runs and direct sets both pass through setValue, which
 * clamps and emits valueChanged only on a real change.
 */
#include "toolkit/ui/animationcontroller.h"

#include <algorithm>
#include <cmath>

#include <QVariantAnimation>

namespace corvalen::toolkit {

AnimationController::AnimationController(std::chrono::milliseconds duration, QObject *parent)
    : QObject(parent)
    , m_duration(duration)
    , m_animation(new QVariantAnimation(this))
{
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setValue(v.toDouble()); });
}

// Leaves a current run going, so its next tick replaces a value set by hand.
void AnimationController::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged(m_value);
}

void AnimationController::runTo(double target)
{
    m_animation->stop();
    const double distance = std::abs(target - m_value);
    if (distance == 0)
        return;
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    // Time scales with the distance left, keeping speed constant: from 0.25 to 1 with 200 ms takes
    // 150 ms. The minimum of 1 covers products that truncate to 0.
    m_animation->setDuration(std::max(1, int(m_duration.count() * distance)));
    m_animation->start();
}

void AnimationController::forward()
{
    runTo(1.0);
}

void AnimationController::reverse()
{
    runTo(0.0);
}

void AnimationController::stop()
{
    m_animation->stop();
}

bool AnimationController::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

} // namespace corvalen::toolkit
