#pragma once

#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

// Where one content of a tour step lies: distances from the window's edges, each absent
// when not given, and for the skip control an optional alignment text.
struct TourEdges {
    std::optional<qreal> top;
    std::optional<qreal> bottom;
    std::optional<qreal> left;
    std::optional<qreal> right;
    std::optional<QString> align;
};

enum class TourFit { Fill, Contain, Cover, FitWidth, FitHeight, None, ScaleDown };

inline constexpr QRgb kTourDefaultColor = 0xFF000000;
inline constexpr qreal kTourDefaultOpacity = 0.8;

// The step config's "backgroundColor": a whole number (decimal, or hexadecimal after
// "0x"; optional sign, blanks around) read as 32-bit ARGB; anything else the default.
QRgb tourBackgroundColor(const nlohmann::ordered_json &config);
qreal tourBackgroundOpacity(const nlohmann::ordered_json &config);
// "fit" as written, "cover" when absent or unknown; "contain" on a large screen.
TourFit tourFit(const nlohmann::ordered_json &config, bool largeScreen);
// The position box under `key`: a non-empty object replaces `fallback` whole; edges that
// are no decimal number are absent; with neither top nor bottom, top (bottom when
// `bottomFirst`) becomes 0.
TourEdges tourEdges(const nlohmann::ordered_json &config, const char *key,
                    const TourEdges &fallback, bool bottomFirst = false);
// The skip control's horizontal alignment within its box: Qt::AlignLeft, AlignRight or
// AlignHCenter.
Qt::Alignment tourSkipAlignment(const TourEdges &box, const nlohmann::ordered_json &rawBox);
// Where a picture of `image` size is drawn in `box` under `fit` (may reach past the box;
// the caller clips).
QRectF tourPictureRect(QSizeF image, const QRectF &box, TourFit fit);

struct TourStep {
    QUrl picture;
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
};

struct TourOverlayOptions {
    std::vector<TourStep> steps;
    QRgb color = kTourDefaultColor; // the first config's, used where a step has none
    qreal opacity = kTourDefaultOpacity;
    // The last step's button names the page the tour goes on to.
    bool hasNextPage = false;
    QString nextStepLabel;
    bool largeScreen = false;
};

// The tutorial overlay of a page tour: the window dimmed in the step's colour, the step's
// picture, a round skip control and the previous/next buttons. It highlights nothing and
// ignores taps on the dimmed area. Emits finished() when the user moves past the last
// step and skipped() on the skip control or the back key; either at most once. Pictures
// come through the shared image loader. Main thread only.
class TourOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit TourOverlay(TourOverlayOptions options, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TourOverlay)

    int stepCount() const { return int(m_options.steps.size()); }
    int currentStep() const { return m_step; }
    QRgb stepColor() const;
    QRect pictureBox() const { return m_pictureBox; }
    bool hasPicture() const { return !m_image.isNull(); }
    // The picture of the step shown.
    QUrl currentPicture() const
    {
        const bool shown = m_step >= 0 && m_step < stepCount();
        return shown ? m_options.steps[size_t(m_step)].picture : QUrl();
    }
    toolkit::StyledButton *skipButton() const { return m_skip; }
    toolkit::StyledButton *previousButton() const { return m_previous; }
    toolkit::StyledButton *nextButton() const { return m_next; }
    QWidget *controls() const { return m_controls; }

    void next();
    void previous();
    void skip();

Q_SIGNALS:
    void finished();
    void skipped();
    void stepChanged(int step);
    void pictureShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showStep(int step);
    void arrange();
    bool moveFocus(QWidget *target);
    QCoro::Task<void> loadPicture(int step, QUrl url);

    TourOverlayOptions m_options;
    int m_step = 0;
    bool m_done = false;
    QImage m_image;
    QRect m_pictureBox;
    toolkit::StyledButton *m_skip = nullptr;
    toolkit::StyledButton *m_previous = nullptr;
    toolkit::StyledButton *m_next = nullptr;
    QWidget *m_controls = nullptr;
};

} // namespace corvalen::app
