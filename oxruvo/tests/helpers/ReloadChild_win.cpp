// Loads a user of OxRUVO.dll, uses the bus, unloads both, three times over.
// Prints one line per round; exit code 0 only when every round worked and
// OxRUVO.dll was really gone after each.
#include <windows.h>

#include <cstdio>

int main()
{
    for (int nRound = 1; nRound <= 3; ++nRound) {
        HMODULE hUser = LoadLibraryA(OXRUVO_RELOAD_USER);
        if (!hUser) {
            std::printf("round %d: cannot load (%lu)\n", nRound, GetLastError());
            return 1;
        }
        using UseBusFn = int (*)();
        auto pfnUseBus = reinterpret_cast<UseBusFn>(GetProcAddress(hUser, "UseBus"));
        const int nResult = pfnUseBus ? pfnUseBus() : -1;
        FreeLibrary(hUser);
        if (nResult != 1) {
            std::printf("round %d: the bus failed (%d)\n", nRound, nResult);
            return 1;
        }
        if (GetModuleHandleA("OxRUVO.dll")) {
            std::printf("round %d: OxRUVO.dll stayed loaded\n", nRound);
            return 1;
        }
        std::printf("round %d ok\n", nRound);
        std::fflush(stdout);
    }
    return 0;
}
