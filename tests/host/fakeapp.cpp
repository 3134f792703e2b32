// Stands in for the app library in the host's tests.
#include "tests/host/fakeapprecord.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/plugin/pluginregistry.h"
#include "toolkit/view/appembedding.h"

namespace {
FakeAppRecord g_record;
}

extern "C" __attribute__((visibility("default"))) void corvalen_app_main(corvalen::toolkit::AppEmbedding *embedding)
{
    g_record.entered = true;
    g_record.arguments = embedding->arguments;
    g_record.registeredPlugins = embedding->registry->registeredPlugins();
    auto *messenger = dynamic_cast<corvalen::toolkit::LocalBinaryMessenger *>(embedding->messenger);
    for (const QString &channel : fakeAppWatchedChannels()) {
        if (messenger && messenger->hasHandler(channel))
            g_record.boundChannels.append(channel);
    }
}

extern "C" __attribute__((visibility("default"))) const FakeAppRecord *host_fake_app_record()
{
    return &g_record;
}
