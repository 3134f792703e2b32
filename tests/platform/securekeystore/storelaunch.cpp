// One launch of the app's secure key store, for the keyring tests: a process of its own
// (as every launch of the app is, with its own connection to the keyring), which makes the
// store as the app does at start and runs the operations it is sent, one JSON object a
// line on standard input, answering each with one line on standard output:
//
//   keyring-store-launch DIR ACCOUNT
//   {"op": "write", "key": K, "value": V}   ->  {"ok": true} | {"ok": false, "error": E}
//   {"op": "read", "key": K}                ->  {"ok": true, "value": V | null}
//   {"op": "remove", "key": K}              ->  {"ok": true}
//   {"op": "keys"}                          ->  {"ok": true, "keys": [...]}
//   {"op": "chosen"}                        ->  {"ok": true, "keyring": bool}
//
// What the store logs comes first, one {"log": text} line per message. End of input ends it.
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "platform/securekeystore/migratingsecurekeystore.h"
#include "platform/securekeystore/securekeystore.h"

namespace {

using json = nlohmann::ordered_json;
using namespace corvalen::platform;

void say(const json &line)
{
    std::cout << line.dump() << std::endl;
}

void passOn(QtMsgType, const QMessageLogContext &, const QString &message)
{
    say({{"log", message.toStdString()}});
}

// Runs `task` on the event loop until it is done (60 s at most: a store that hangs fails).
template <typename T> std::optional<T> finish(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    QCoro::connect(std::move(task), &loop, [&](T value) {
        out = std::move(value);
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!out)
        loop.exec();
    return out;
}

json errorLine(const SecureStoreError &error)
{
    if (error.ok())
        return {{"ok", true}};
    return {{"ok", false}, {"error", error.message.toStdString()}};
}

json run(SecureKeyStore &store, const json &command)
{
    const std::string op = command.value("op", "");
    const QString key = QString::fromStdString(command.value("key", ""));
    if (op == "write") {
        const auto done =
            finish(store.write(key, QString::fromStdString(command.value("value", ""))));
        return done ? errorLine(*done) : json{{"ok", false}, {"error", "no answer"}};
    }
    if (op == "remove") {
        const auto done = finish(store.remove(key));
        return done ? errorLine(*done) : json{{"ok", false}, {"error", "no answer"}};
    }
    if (op == "read") {
        const auto done = finish(store.read(key));
        if (!done)
            return {{"ok", false}, {"error", "no answer"}};
        json line = errorLine(done->error);
        line["value"] = done->value ? json(done->value->toStdString()) : json(nullptr);
        return line;
    }
    if (op == "keys") {
        const auto done = finish(store.keys());
        if (!done)
            return {{"ok", false}, {"error", "no answer"}};
        json line = errorLine(done->error);
        line["keys"] = json::array();
        for (const QString &k : done->keys)
            line["keys"].push_back(k.toStdString());
        return line;
    }
    if (op == "chosen") {
        auto *settling = dynamic_cast<MigratingSecureKeyStore *>(&store);
        if (!settling)
            return {{"ok", true}, {"keyring", false}};
        const auto chosen = finish(settling->keyringChosen());
        return {{"ok", chosen.has_value()}, {"keyring", chosen.value_or(false)}};
    }
    return {{"ok", false}, {"error", "unknown op"}};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: keyring-store-launch DIR ACCOUNT\n");
        return 2;
    }
    qInstallMessageHandler(passOn);
    const SecureStoreOptions options{arguments[1],
                                     SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
    const auto store = makeSecureKeyStore(secretServiceOnSessionBus(), arguments[0], options);
    std::string line;
    while (std::getline(std::cin, line)) {
        const json command = json::parse(line, nullptr, false);
        say(command.is_object() ? run(*store, command)
                                : json{{"ok", false}, {"error", "not json"}});
    }
    return 0;
}
