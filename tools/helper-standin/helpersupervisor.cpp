// Restarts the helper tool whenever it exits, as the system's service manager would
// (after exitHelper, say). Started from an argument vector; so is the tool.
//
//   helper-supervisor [--restart-delay-ms N] -- PROGRAM [ARGS...]
// SIGTERM or SIGINT stops the tool and the supervisor.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

void pause(int ms)
{
    timespec left{ms / 1000, long(ms % 1000) * 1000000L};
    while (!g_stop && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char *argv[])
{
    int delay = 100;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(argv[first], "--restart-delay-ms") == 0 && first + 1 < argc)
            delay = std::atoi(argv[++first]);
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: helper-supervisor [--restart-delay-ms N] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    std::vector<char *> command(argv + first, argv + argc);
    command.push_back(nullptr);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    while (!g_stop) {
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            execv(command[0], command.data());
            std::perror("execv");
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            if (g_stop)
                kill(child, SIGTERM);
        }
        if (!g_stop)
            pause(delay);
    }
    return 0;
}
