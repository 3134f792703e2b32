#pragma once

#include <optional>

#include <QString>

#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class ProgressBar;
}

namespace corvalen::app {

class SplashImage;
class SplashPageState;

// The start-up screen of the route "init": the brand's logo, a bar over the start-up
// steps and a status line. The start-up sequence raises the steps and sets the status.
class SplashPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit SplashPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SplashPage)

    int stepsDone() const { return m_steps; }
    void stepDone();
    void setStatus(const QString &status);
    std::optional<QString> status() const { return m_status; }

    // The bar's value and text for a number of steps: n / max(n, 6), "x%".
    static double progressFor(int steps);
    static QString percentTextFor(int steps);
    toolkit::ProgressBar *progressBar() const { return m_bar; }
    // The logo's box and where its image is drawn in it (empty until it has loaded).
    QWidget *logoView() const;
    QRect logoImageRect() const;
    QSize logoImageSize() const;
    QImage logoImage() const;

    // The splash of the current route "init", if one is shown.
    static SplashPage *current();
    // Starts decoding the brand's splash background off the main thread, so that the
    // window's first frame finds it ready. Once the brand is known.
    static void preloadBackground();
    // The start-up sequence this page runs.
    SplashPageState *state() const { return m_state; }

protected:
    void setUp() override;
    // The logo of the language in force: the translations model chooses it, possibly
    // after this page was set up.
    void dependenciesChanged() override;
    void afterFirstFrame() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showProgress();

    int m_steps = 0;
    std::optional<QString> m_status;
    toolkit::ProgressBar *m_bar;
    QLabel *m_statusLabel;
    SplashImage *m_logo;
    SplashImage *m_loading;
    SplashPageState *m_state;
    QString m_logoLanguage;
};

} // namespace corvalen::app
