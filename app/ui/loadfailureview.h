#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

// What a page shows where its content would be when loading it failed: what could not be
// loaded, why (the failure in the app's words), and a "load_retry" button. Main thread only.
class LoadFailureView final : public QWidget {
    Q_OBJECT
public:
    explicit LoadFailureView(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(LoadFailureView)

    // `what`: the page's own text of what failed; `why`: the failure's message (may be empty).
    void setFailure(const QString &what, const QString &why);
    QString whatText() const;
    QString whyText() const;
    toolkit::StyledButton *retryButton() const { return m_retry; }

Q_SIGNALS:
    void retryRequested();

private:
    QLabel *m_what = nullptr;
    QLabel *m_why = nullptr;
    toolkit::StyledButton *m_retry = nullptr;
};

} // namespace corvalen::app
