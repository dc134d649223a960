// Wine's own ntdll exports wine_get_version; Windows' does not.
#include "support/under_wine.h"

#include <windows.h>

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
