// Stands in for the app library in the host's tests.
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/host/fakeapprecord.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/plugin/pluginregistry.h"
#include "toolkit/view/appembedding.h"

namespace {
FakeAppRecord g_record;

// Stands in for the app's root: counts its paints.
class FakeRoot final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { ++g_record.rootPaints; }
};

void attachRoot(QWidget *content)
{
    auto *layout = new QVBoxLayout(content);
    auto *root = new FakeRoot;
    root->setParent(content);
    layout->addWidget(root);
    root->show();
    g_record.rootAttached = true;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void
corvalen_app_main(corvalen::toolkit::AppEmbedding *embedding)
{
    g_record.entered = true;
    g_record.arguments = embedding->arguments;
    g_record.registeredPlugins = embedding->registry->registeredPlugins();
    auto *messenger = dynamic_cast<corvalen::toolkit::LocalBinaryMessenger *>(embedding->messenger);
    for (const QString &channel : fakeAppWatchedChannels()) {
        if (messenger && messenger->hasHandler(channel))
            g_record.boundChannels.append(channel);
    }
    // As the app does: its root comes after the start-up's first steps, not at the entry.
    if (embedding->arguments.contains(QLatin1String(kFakeAppAttachRoot)))
        QTimer::singleShot(0, embedding->content,
                           [content = embedding->content]() { attachRoot(content); });
}

extern "C" __attribute__((visibility("default"))) const FakeAppRecord *host_fake_app_record()
{
    return &g_record;
}
