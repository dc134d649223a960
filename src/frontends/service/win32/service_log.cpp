// The journal file of an installed service. Lines reach it whole: the
// journal hands over whole lines and a file takes all it is given, so the
// file is only ever moved aside between two writes, never inside a line.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>

#include "frontends/service/win32/service_win32.h"

namespace {

constexpr size_t kPathWidth = MAX_PATH * 4;
// A file that could not be moved aside is tried again after this much more.
constexpr uint64_t kRetryBytes = uint64_t{1} << 20;

struct RotatingLog {
    HANDLE File = INVALID_HANDLE_VALUE;
    uint64_t Limit = 0;
    uint64_t RetryAt = 0;
    wchar_t Path[kPathWidth] = {};
    wchar_t Aside[kPathWidth + 2] = {};
};

RotatingLog Log;

// Appending, and readable, renamable and deletable by others meanwhile: an
// operator follows the file while the service writes it.
HANDLE OpenAppending(const wchar_t* path) {
    return CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool ServiceLogOpen(const wchar_t* path, uint64_t limit) {
    const size_t length = std::wcslen(path);
    if (length + 1 >= kPathWidth) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const HANDLE file = OpenAppending(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    ServiceLogClose();
    Log.File = file;
    Log.Limit = limit;
    Log.RetryAt = 0;
    std::wmemcpy(Log.Path, path, length + 1);
    std::wmemcpy(Log.Aside, path, length);
    std::wmemcpy(Log.Aside + length, L".1", 3);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    return true;
}

void ServiceLogClose() {
    if (Log.File == INVALID_HANDLE_VALUE) return;
    CloseHandle(Log.File);
    Log.File = INVALID_HANDLE_VALUE;
}

void* ServiceLogBeforeWrite(void* output, size_t length) {
    if (Log.File == INVALID_HANDLE_VALUE || output != Log.File) return output;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(Log.File, &size)) return output;
    const uint64_t now = static_cast<uint64_t>(size.QuadPart);
    if (now == 0 || now + length <= Log.Limit || now < Log.RetryAt) return output;
    // Moved while open (this handle shares deletion), so that a failure
    // leaves the journal writing where it was.
    if (!MoveFileExW(Log.Path, Log.Aside, MOVEFILE_REPLACE_EXISTING)) {
        Log.RetryAt = now + kRetryBytes;
        return output;
    }
    const HANDLE fresh = OpenAppending(Log.Path);
    if (fresh == INVALID_HANDLE_VALUE) {
        Log.RetryAt = now + kRetryBytes;
        return output;
    }
    CloseHandle(Log.File);
    Log.File = fresh;
    Log.RetryAt = 0;
    SetStdHandle(STD_OUTPUT_HANDLE, fresh);
    return fresh;
}
