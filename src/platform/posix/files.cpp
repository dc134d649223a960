// The settings files on Linux and other POSIX systems.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "wire/text.h"

namespace {

// Zeroing Length makes a read that breaks off midway report no bytes, even if the buffer already
// holds some.
void Fail(FileRead& read, FileStatus status, const char* reason) {
    read.Status = status;
    read.Length = 0;
    CopyText(read.Reason, sizeof read.Reason, reason);
}

// What a path that is no regular file is instead.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file";
}

// The effective group is asked for separately because getgroups need not list it. When getgroups
// fails it returns -1, so the loop makes no pass.
bool InGroup(gid_t group) {
    if (getegid() == group) return true;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == group) return true;
    return false;
}

}  // namespace

FileRead ReadSettingsFile(const char* name, uint8_t* buffer, size_t capacity) {
    FileRead read;
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved before any other call can change errno. ENXIO is what opening a socket file gives,
        // hence NotAFile rather than Failed.
        const int error = errno;
        const FileStatus status = error == ENOENT || error == ENOTDIR ? FileStatus::Missing
                                  : error == EACCES || error == EPERM ? FileStatus::Refused
                                  : error == ENXIO                    ? FileStatus::NotAFile
                                                                      : FileStatus::Failed;
        Fail(read, status, std::strerror(error));
        return read;
    }
    struct stat info {};
    // Asked of the open descriptor, not of the name, so the kind and permissions belong to the
    // very file being read even if the name is replaced meanwhile.
    if (fstat(fd, &info) != 0) {
        Fail(read, FileStatus::Failed, std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        Fail(read, FileStatus::NotAFile, KindOf(info.st_mode));
    } else {
        read.Status = FileStatus::Read;
        read.Mode = static_cast<uint32_t>(info.st_mode & 07777);
        read.OthersRead = (info.st_mode & S_IROTH) != 0;
        // With mode 0644, owner root and group root, a process of user 1000 outside that group
        // gets true; with 0640 OthersRead is already false. Root is left out because its reading
        // does not hang on these bits.
        read.ReadAsAnyone = read.OthersRead && geteuid() != 0 && geteuid() != info.st_uid && !InGroup(info.st_gid);
        // One read may return less than asked, so reading goes on until the end of the file (0) or
        // a full buffer. A file of exactly `capacity` bytes and a longer one both give Length ==
        // capacity.
        while (read.Length < capacity) {
            const ssize_t got = ::read(fd, buffer + read.Length, capacity - read.Length);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                Fail(read, errno == EACCES ? FileStatus::Refused : FileStatus::Failed, std::strerror(errno));
                break;
            }
            if (got == 0) break;
            read.Length += static_cast<size_t>(got);
        }
    }
    close(fd);
    return read;
}

bool CurrentFolder(char* out, size_t size) {
    if (size == 0) return false;
    // getcwd also fails when the path and its terminator do not fit in `size`.
    if (getcwd(out, size) != nullptr) return true;
    out[0] = '\0';
    return false;
}

bool CurrentGroupName(char* out, size_t size) {
    const group* entry = getgrgid(getegid());
    if (entry == nullptr || size == 0) return false;
    CopyText(out, size, entry->gr_name);
    return true;
}

bool ReadsEveryFile() {
    return geteuid() == 0;
}

bool ReadAsUser(const char* name, char* reason, size_t size) {
    const passwd* entry = getpwnam(name);
    if (entry == nullptr) {
        CopyText(reason, size, "there is no such user");
        return false;
    }
    // Copied out because the entry lies in the C library's own storage, which later lookups may
    // overwrite.
    const uid_t user = entry->pw_uid;
    const gid_t group = entry->pw_gid;
    // Tested before the root check, so an ordinary user naming itself succeeds with nothing
    // changed.
    if (geteuid() == user) return true;
    if (geteuid() != 0) {
        CopyText(reason, size, "only root can read as another user");
        return false;
    }
    // Groups first: once the user is changed, root's rights are gone.
    if (initgroups(name, group) != 0 || setgid(group) != 0 || setuid(user) != 0) {
        CopyText(reason, size, std::strerror(errno));
        return false;
    }
    return true;
}
