// hold_process <event name>
// Stays until the named event is set, two minutes at most, so that a test sees a
// running process under whatever file name it gave this program.
#include "common/win/UniqueAny.h"

#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const common::UniqueHandle release(OpenEventA(SYNCHRONIZE, FALSE, argv[1]));
    if (!release)
        return 1;
    return WaitForSingleObject(release.get(), 120000) == WAIT_OBJECT_0 ? 0 : 1;
}
