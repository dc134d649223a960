/*
 * Makes one temporary folder for the process, moves the working folder into it and back, and
 * writes files there. OwnFolderOf must come first: it sets the path, keeps the starting folder
 * open for the way back and registers the removal for exit. Failures end in FUZZ_CHECK, but those
 * of the removal are passed over.
 */
#include "own_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_fail.h"

namespace {

OwnFolder Made;

// Nothing left behind in /dev/shm: the files, a folder an input made in
// place of one, then the folder.
void RemoveTree(const char* path) {
    DIR* dir = opendir(path);
    if (dir != nullptr) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            char inside[1024];
            std::snprintf(inside, sizeof inside, "%s/%s", path, entry->d_name);
            // unlink fails on a folder, which is then emptied by the same steps; a link is removed
            // itself, never what it points to.
            if (unlink(inside) != 0) RemoveTree(inside);
        }
        closedir(dir);
    }
    rmdir(path);
}

void RemoveMade() {
    RemoveTree(Made.Path);
}

}  // namespace

OwnFolder& OwnFolderOf(const char* fuzzer) {
    if (Made.Path[0] != '\0') return Made;
    const char* base = std::getenv("TMPDIR");
    if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::snprintf(Made.Path, sizeof Made.Path, "%s/%s.XXXXXX", base != nullptr && base[0] != '\0' ? base : "/tmp",
                  fuzzer);
    FUZZ_CHECK(mkdtemp(Made.Path) != nullptr);
    std::atexit(RemoveMade);
    Made.Home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(Made.Home >= 0);
    return Made;
}

void EnterOwnFolder(const OwnFolder& folder, const char* inside) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s", folder.Path, inside != nullptr ? inside : ".");
    FUZZ_CHECK(chdir(path) == 0);
}

void LeaveOwnFolder(const OwnFolder& folder) {
    FUZZ_CHECK(fchdir(folder.Home) == 0);
}

void WriteOwnFile(const char* name, const void* data, size_t size) {
    // A missing file makes unlink fail, which does no harm; O_EXCL then insists that the file is
    // new.
    unlink(name);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    close(fd);
}

void WriteOwnFile(const char* name, const char* text) {
    WriteOwnFile(name, text, std::strlen(text));
}
