// The settings files on Windows. Names are UTF-8 and go to the wide
// calls; access is the file's own ACL's business, so there are no
// permission bits to report and no user to become.
#include <windows.h>

#include "platform/files.h"
#include "wire/text.h"

namespace {

// 1040 wide characters, the terminating zero included; a longer path makes the conversion or the
// folder query fail.
constexpr int kWidePath = MAX_PATH * 4;

// The system's message for `error`, without its line end.
void SystemReason(DWORD error, char* out, size_t size) {
    char text[kFileReasonWidth] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, sizeof text, nullptr);
    // The length leaves out the terminating zero, so the write at `end` stays inside the buffer.
    // It is 0 when the system has no message or the text does not fit, and then the number is
    // given.
    DWORD end = length;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    text[end] = '\0';
    if (end == 0) {
        FormatText(out, size, "system error %lu", static_cast<unsigned long>(error));
    } else {
        CopyText(out, size, text);
    }
}

// Length goes back to 0, so bytes read before a failure are not reported as content.
void Fail(FileRead& read, FileStatus status, DWORD error) {
    read.Status = status;
    read.Length = 0;
    SystemReason(error, read.Reason, sizeof read.Reason);
}

}  // namespace

FileRead ReadSettingsFile(const char* name, uint8_t* buffer, size_t capacity) {
    FileRead read;
    wchar_t wide[kWidePath];
    // The -1 converts the terminating zero too; malformed UTF-8 fails here instead of naming some
    // other file.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kWidePath) <= 0) {
        Fail(read, FileStatus::Failed, GetLastError());
        return read;
    }
    // A folder cannot be opened as a file at all, and the error would
    // read "Access is denied": told apart first.
    const DWORD attributes = GetFileAttributesW(wide);
    // A failed query is not reported here: the open below meets the missing or refused path and
    // sorts its error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        read.Status = FileStatus::NotAFile;
        CopyText(read.Reason, "it is a folder");
        return read;
    }
    // Full sharing lets other programs keep the file open for writing, or rename or delete it,
    // during the read.
    const HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Taken at once, since a later system call may overwrite it.
        const DWORD error = GetLastError();
        const FileStatus status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileStatus::Missing
                                  : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                                      ? FileStatus::Refused
                                      : FileStatus::Failed;
        Fail(read, status, error);
        return read;
    }
    // Device names such as NUL open successfully but are not disk files.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        read.Status = FileStatus::NotAFile;
        CopyText(read.Reason, "it is not a regular file");
    } else {
        read.Status = FileStatus::Read;
        // Ends at the end of the file or a full buffer; a longer file is cut at `capacity` and
        // still has status Read.
        while (read.Length < capacity) {
            const size_t left = capacity - read.Length;
            DWORD got = 0;
            // With 100000 bytes of room and a large enough file, the requests are 65536, then
            // 34464.
            if (!ReadFile(file, buffer + read.Length, left > 65536 ? 65536 : static_cast<DWORD>(left), &got,
                          nullptr)) {
                Fail(read, FileStatus::Failed, GetLastError());
                break;
            }
            // Success with no bytes is the end of the file.
            if (got == 0) break;
            read.Length += got;
        }
    }
    CloseHandle(file);
    return read;
}

bool CurrentFolder(char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    wchar_t wide[kWidePath];
    const DWORD length = GetCurrentDirectoryW(kWidePath, wide);
    // When the buffer is too small the call returns the size it needs, not a length.
    if (length == 0 || length >= kWidePath) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
}

bool CurrentGroupName(char*, size_t) {
    return false;
}

bool ReadsEveryFile() {
    return false;
}

bool ReadAsUser(const char*, char* reason, size_t size) {
    CopyText(reason, size, "on Windows a file's access list says who reads it: run the check as that user");
    return false;
}
