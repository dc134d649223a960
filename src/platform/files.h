// The settings files as the system keeps them: read whole into a buffer,
// and whose eyes read them. A settings file must be a regular file: it is
// opened without waiting, so a FIFO or a device put in its place never
// holds the program up, and a folder is refused as plainly as a missing
// file. One backend per platform (posix/files.cpp, win32/files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum class FileStatus : uint8_t {
    Read,      // read, up to the buffer's size
    Missing,   // there is no such file
    Refused,   // it is there, but this process may not read it
    NotAFile,  // a folder, a pipe, a device: nothing a settings file can be
    Failed,    // any other error of the system
};

constexpr size_t kFileReasonWidth = 96;

struct FileRead {
    FileStatus Status = FileStatus::Missing;
    size_t Length = 0;  // the bytes read
    // Where the platform keeps permission bits (POSIX): anyone on the
    // machine may read the file; and this process reads it only as one of
    // anyone (neither its owner nor of its group), so taking that right
    // away would lock it out too.
    bool OthersRead = false;
    bool ReadAsAnyone = false;
    uint32_t Mode = 0;  // the permission bits, 0644 and the like; 0 where there are none
    // The system's own words when it was not read ("Permission denied").
    char Reason[kFileReasonWidth] = {};
};

// The file `name` of the working folder into `buffer`, at most `capacity`
// bytes; what lies beyond is not read.
FileRead ReadSettingsFile(const char* name, uint8_t* buffer, size_t capacity);

// The working folder (UTF-8); false, with `out` empty, when it cannot be
// told.
bool CurrentFolder(char* out, size_t size);

// The name of this process's group, for the advice "chgrp GROUP FILE";
// false where there are no groups.
bool CurrentGroupName(char* out, size_t size);

// True when this process may read any file whatever its permissions
// (root): a check made so says nothing of what another user can read.
bool ReadsEveryFile();

// From here on the process reads as the user `name`, with that user's
// groups, for good: how `tarvik-service --check --as USER` sees the files
// as the service will. Only root can become another user; becoming
// oneself is always granted. False, with the reason in `reason`, when it
// cannot be done.
bool ReadAsUser(const char* name, char* reason, size_t size);
