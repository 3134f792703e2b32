#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace corvalen::app {

// A QR code of `text` (error correction L, automatic version, square black modules, a
// quiet margin of 10 inside the view, transparent background) drawn `size` wide and high.
// Assistive tools hear an image named "qr code". When the text cannot be encoded it shows
// nothing, or, with setFallbackTextShown(true), the text itself in bold, centred. Main
// thread only.
class QrCodeView final : public QWidget {
    Q_OBJECT
public:
    QrCodeView(QString text, int size, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(QrCodeView)

    bool encoded() const { return m_modules > 0; }
    const QString &text() const { return m_text; }
    // Modules per side; 0 when the text could not be encoded.
    int moduleCount() const { return m_modules; }
    void setFallbackTextShown(bool shown);
    bool fallbackTextShown() const { return m_fallbackText; }

    // The quiet margin inside the view, in pixels.
    static constexpr int kMargin = 10;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_size = 0;
    int m_modules = 0;
    QImage m_bits; // one pixel per module
    bool m_fallbackText = false;
};

} // namespace corvalen::app
