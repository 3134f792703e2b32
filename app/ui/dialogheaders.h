#pragma once

#include <optional>

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace corvalen::app {

// A header that waits for an asset path: empty while the path loads, the fallback (or an
// empty box) when there is none, else the image fitted inside width x height, tinted with
// `color` when one is given.
class FutureAssetImage final : public QWidget {
    Q_OBJECT
public:
    FutureAssetImage(QCoro::Task<std::optional<QString>> imagePath, QWidget *fallback,
                     std::optional<QColor> color, int width, int height, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FutureAssetImage)

    bool resolved() const { return m_resolved; }
    bool showsImage() const { return !m_image.isNull(); }
    bool showsFallback() const { return m_fallback && !m_fallback->isHidden(); }
    // The one colour the picture is drawn in, when it is tinted.
    std::optional<QColor> tint() const { return m_color; }
    QSize sizeHint() const override { return {m_width, m_height}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> await(QCoro::Task<std::optional<QString>> imagePath);

    QPointer<QWidget> m_fallback;
    std::optional<QColor> m_color;
    int m_width;
    int m_height;
    QImage m_image;
    bool m_resolved = false;
};

QWidget *futureAssetImage(QCoro::Task<std::optional<QString>> imagePath,
                          QWidget *fallback = nullptr, std::optional<QColor> color = std::nullopt,
                          int width = 60, int height = 60);
// The header of error dialogs: the brand's error image tinted red, else errorBadge().
QWidget *themedErrorImage();
// A 60 by 60 red ring (width 3) around a red cross.
QWidget *errorBadge();

} // namespace corvalen::app
