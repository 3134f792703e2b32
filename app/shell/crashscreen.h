#pragma once

#include <optional>

#include <QLocale>
#include <QWidget>

class QLabel;

namespace corvalen::app {

// The crash screen's built-in texts (they do not use the translation files).
struct CrashTexts {
    QString title;
    QString message;
    QString error;
};
// The "zh" texts when one "_"-separated part of the locale name is exactly "zh", else "en".
CrashTexts crashTexts(const QString &localeName);

// Shown instead of the app when its start-up failed: "<error> <progress>" in bold red with
// an error icon, the title, the message and, when not empty, the given text (the error
// summary, ": " and the error). Offers no action. Left to right whatever the locale.
class CrashScreen final : public QWidget {
    Q_OBJECT
public:
    CrashScreen(const QString &text, std::optional<double> progress,
                const QString &localeName = QLocale::system().name(), QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CrashScreen)

    QString errorLine() const;
    QString titleLine() const;
    QString messageLine() const;
    // Empty when no text was given.
    QString lastLine() const;

private:
    QLabel *m_error = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace corvalen::app
