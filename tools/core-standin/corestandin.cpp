// A stand-in for the tunnel core library: the three C functions the host calls. It
// records every call as one JSON line in the file named by CORVALEN_CORE_RECORD, can be
// told to answer late (CORVALEN_CORE_DELAY_MS) and touches nothing of the network.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

std::mutex g_lock;
std::map<std::string, std::string> g_device;

void record(const std::string &call, const nlohmann::json &args)
{
    const char *path = std::getenv("CORVALEN_CORE_RECORD");
    if (!path || !*path)
        return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    nlohmann::json line = {{"t", now}, {"pid", ::getpid()}, {"call", call}, {"args", args}};
    std::ofstream out(path, std::ios::app);
    out << line.dump() << '\n';
}

void answerLate()
{
    if (const char *delay = std::getenv("CORVALEN_CORE_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
}

nlohmann::json text(const char *value)
{
    return value ? nlohmann::json(value) : nlohmann::json(nullptr);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void
TunnelInit(const char *deviceApp, const char *deviceName, const char *deviceBrand,
           const char *deviceModel, const char *deviceOsVersion)
{
    std::lock_guard guard(g_lock);
    record("TunnelInit", {text(deviceApp), text(deviceName), text(deviceBrand), text(deviceModel),
                          text(deviceOsVersion)});
    const auto keep = [](const char *key, const char *value) {
        g_device[key] = value ? value : "";
    };
    keep("deviceApp", deviceApp);
    keep("deviceName", deviceName);
    keep("deviceBrand", deviceBrand);
    keep("deviceModel", deviceModel);
    keep("deviceOsVersion", deviceOsVersion);
    answerLate();
}

// The device fields given to TunnelInit, by name, and the two guest values (security
// version and sign) under the app's fixed keys; null for any other key.
__attribute__((visibility("default"))) const char *TunnelProperty(const char *key)
{
    static const std::map<std::string, std::string> guest{
        {"7c3f0a9e52d64b18a0e6f2c9d15b8e47", "0f4b2d6a8c1e3f5a7b9d0c2e4f6a8b1d"},
        {"e1a84d6c09b35f72c8d4a6e0b97f3152", "9a7c5e3b1d0f2a4c6e8b0d2f4a6c8e0b"},
    };
    static thread_local std::string answer;
    std::lock_guard guard(g_lock);
    record("TunnelProperty", {text(key)});
    answerLate();
    const std::string name = key ? key : "";
    if (const auto fixed = guest.find(name); fixed != guest.end()) {
        answer = fixed->second;
        return answer.c_str();
    }
    const auto it = g_device.find(name);
    if (it == g_device.end())
        return nullptr;
    answer = it->second;
    return answer.c_str();
}

// CORVALEN_CORE_VERSION replaces the version; set but empty, the answer is null.
__attribute__((visibility("default"))) const char *TunnelVersion()
{
    static thread_local std::string answer;
    std::lock_guard guard(g_lock);
    record("TunnelVersion", nlohmann::json::array());
    answerLate();
    const char *version = std::getenv("CORVALEN_CORE_VERSION");
    if (version && !*version)
        return nullptr;
    answer = version ? version : "core-standin 1.0.0";
    return answer.c_str();
}

} // extern "C"
