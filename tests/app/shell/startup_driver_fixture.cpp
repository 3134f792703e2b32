// Stands in for the native driver library in tests: records that its entry ran.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int op_uninstall_driver()
{
    setenv("CORVALEN_TEST_DRIVER_CALLED", "1", 1);
    return 7;
}
