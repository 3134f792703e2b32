#include "app/shell/startuphooks.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "app/foundation/keyvaluestore.h"
#include "app/shell/approot.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

void attachRoot(QWidget *content, QWidget *root)
{
    if (!content || !root)
        return;
    QLayout *layout = content->layout();
    if (!layout) {
        layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // One root at a time: whatever was attached before goes.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    root->setParent(content);
    layout->addWidget(root);
    root->show();
}

void attachAppRoot(QWidget *content)
{
    // Built under its parent: its style sheet then polishes each widget once as it is made,
    // where a tree built apart is polished again, whole, when it is moved in.
    attachRoot(content, new AppRoot({}, content));
}

} // namespace corvalen::app
