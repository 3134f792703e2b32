/*
 * Builds a static screen for a failed start from plain Qt labels and texts compiled into the
 * program, so it does not depend on translations having loaded. The constructor does all the work:
 * it picks the language from the locale name and stacks the error line, title, message and
 * optional summary. The accessors read back what the labels show.
 */
#include "app/shell/crashscreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "app/foundation/startupprogress.h"

namespace corvalen::app {

CrashTexts crashTexts(const QString &localeName)
{
    // The comparison is exact and case-sensitive on whole parts: "zh_CN" splits into "zh" and "CN"
    // and matches, while "zh-Hans" stays one part and gets the English texts.
    if (localeName.split(u'_').contains(QStringLiteral("zh")))
        return {QStringLiteral("出错了！！！"), QStringLiteral("请联系支持以获取更多信息"),
                QStringLiteral("错误")};
    return {QStringLiteral("Something went wrong !!!"),
            QStringLiteral("Contact support for more information"), QStringLiteral("Error")};
}

CrashScreen::CrashScreen(const QString &text, std::optional<double> progress,
                         const QString &localeName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("crashScreen"));
    setLayoutDirection(Qt::LeftToRight);
    const CrashTexts texts = crashTexts(localeName);

    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(12);

    auto *errorRow = new QHBoxLayout;
    errorRow->setAlignment(Qt::AlignCenter);
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(36, 36));
    errorRow->addWidget(icon);
    m_error = new QLabel(texts.error + u' ' + progressText(progress), this);
    m_error->setObjectName(QStringLiteral("crashError"));
    m_error->setStyleSheet(QStringLiteral("color: #d32f2f; font-size: 28px; font-weight: bold;"));
    errorRow->addWidget(m_error);
    column->addLayout(errorRow);

    m_title = new QLabel(texts.title, this);
    m_title->setObjectName(QStringLiteral("crashTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    m_message = new QLabel(texts.message, this);
    m_message->setObjectName(QStringLiteral("crashMessage"));
    m_error->setTextFormat(Qt::PlainText);
    // Plain text keeps QLabel from guessing at rich text, so characters that look like markup are
    // shown as they are. Wrapping lets long lines fit a narrow window.
    for (QLabel *label : {m_title, m_message}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    // The label exists only when there is text, so m_text stays null otherwise and must be checked
    // before use, as lastLine() does.
    if (!text.isEmpty()) {
        m_text = new QLabel(text, this);
        m_text->setObjectName(QStringLiteral("crashSummary"));
        m_text->setAlignment(Qt::AlignCenter);
        m_text->setWordWrap(true);
        m_text->setTextFormat(Qt::PlainText);
        // Lets the user select the summary with the mouse and copy it into a support request.
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_text);
    }
}

QString CrashScreen::errorLine() const
{
    return m_error->text();
}

QString CrashScreen::titleLine() const
{
    return m_title->text();
}

QString CrashScreen::messageLine() const
{
    return m_message->text();
}

QString CrashScreen::lastLine() const
{
    return m_text ? m_text->text() : QString();
}

} // namespace corvalen::app
