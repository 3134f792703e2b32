#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "toolkit/async/pendingwork.h"

// The tests of one folder share an executable, and CTest runs each test file's tests as an
// entry of its own: --corvalen_test=<entry> --corvalen_source=<path from the checkout>...
// The entry's name is also the application's, as when every entry had its own executable,
// so that entries running side by side keep apart their data folders and settings.
namespace {

struct TestMainSelection {
    std::string entry;
    std::vector<std::string> sources;
};

TestMainSelection takeSelectionArguments(int &argc, char **argv)
{
    static constexpr std::string_view entryFlag = "--corvalen_test=";
    static constexpr std::string_view sourceFlag = "--corvalen_source=";
    TestMainSelection selection;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with(entryFlag))
            selection.entry = argument.substr(entryFlag.size());
        else if (argument.starts_with(sourceFlag))
            selection.sources.emplace_back(argument.substr(sourceFlag.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return selection;
}

// The compiler names a file as it was given: absolute, or relative to the build folder
// when the compiler cache rewrites paths.
bool testMainFileMatches(std::string_view file, std::string_view source)
{
    if (!file.ends_with(source))
        return false;
    return file.size() == source.size() || file[file.size() - source.size() - 1] == '/';
}

// GoogleTest's filter syntax: positive patterns, then optionally '-' and negative ones,
// each list ':'-separated, with '*' and '?' wildcards.
bool testMainGlobMatches(std::string_view pattern, std::string_view text)
{
    size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool testMainAnyPatternMatches(std::string_view patterns, std::string_view name)
{
    while (true) {
        const size_t end = patterns.find(':');
        if (testMainGlobMatches(patterns.substr(0, end), name))
            return true;
        if (end == std::string_view::npos)
            return false;
        patterns.remove_prefix(end + 1);
    }
}

bool testMainFilterAccepts(std::string_view filter, std::string_view name)
{
    const size_t dash = filter.find('-');
    const std::string_view positive = filter.substr(0, dash);
    if (!testMainAnyPatternMatches(positive.empty() ? std::string_view("*") : positive, name))
        return false;
    return dash == std::string_view::npos ||
           !testMainAnyPatternMatches(filter.substr(dash + 1), name);
}

// Narrows the filter to the selected files' tests (and whatever filter was given besides).
// False when no test is left: an entry that runs nothing must not pass.
bool applySelection(const TestMainSelection &selection)
{
    const std::string given = GTEST_FLAG_GET(filter);
    std::string filter;
    const auto &unitTest = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unitTest.total_test_suite_count(); ++s) {
        const auto &suite = *unitTest.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const auto &info = *suite.GetTestInfo(t);
            bool selected = false;
            for (const auto &source : selection.sources)
                selected = selected || testMainFileMatches(info.file(), source);
            const std::string name = std::string(info.test_suite_name()) + '.' + info.name();
            if (!selected || !testMainFilterAccepts(given, name))
                continue;
            if (!filter.empty())
                filter += ':';
            filter += name;
        }
    }
    if (filter.empty())
        return false;
    GTEST_FLAG_SET(filter, filter);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const TestMainSelection selection = takeSelectionArguments(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    if (!selection.entry.empty())
        QCoreApplication::setApplicationName(QString::fromStdString(selection.entry));
    app.setEffectEnabled(Qt::UI_AnimateCombo, false);
    ::testing::InitGoogleTest(&argc, argv);
    if (!selection.sources.empty() && !applySelection(selection)) {
        std::fprintf(stderr, "%s: no test defined in the selected sources matches\n", argv[0]);
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    // Requests a test left in flight would keep their frames (and all they hold) alive past
    // the end, which the leak checker reports: end them and let them unwind first.
    corvalen::toolkit::cancelPendingWork();
    QCoro::waitFor(corvalen::toolkit::whenNoPendingWork(std::chrono::seconds(5)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
