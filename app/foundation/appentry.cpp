/*
 * Puts one text label into the embedding's content widget, which owns both layout and label as
 * their Qt parent.
 */
#include "app/foundation/appentry.h"

#include <QLabel>
#include <QVBoxLayout>

#include "toolkit/view/appembedding.h"

namespace corvalen::app {

void appEntry(toolkit::AppEmbedding &embedding)
{
    auto *layout = new QVBoxLayout(embedding.content);
    layout->addWidget(new QLabel(QStringLiteral("Corvalen"), embedding.content));
}

} // namespace corvalen::app
