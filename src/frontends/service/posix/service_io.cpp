// The service's system calls on Linux and other POSIX systems.
//
// Standard output never makes the loop wait. O_NONBLOCK cannot simply be
// set on descriptor 1: the open file behind it is shared with whoever
// started the program (a shell's terminal, a pipe), and the flag would
// change it for them too. So a pipe or a terminal is opened afresh through
// /proc/self/fd/1, which gives a file of Tarvik's own on the same pipe or
// terminal, and that one is non-blocking; a socket (systemd's journal
// stream) is written with MSG_DONTWAIT; a regular file never waits long.
// Standard input is polled before each read.
//
// An error writing standard output ends the journal only when it is about
// the descriptor itself (closed, not writable, a socket whose reader is
// gone); anything else (a full disk, a quota, an I/O error, a named
// pipe's reader gone for now) may clear, and writing is tried again.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontends/service/service_io.h"

namespace {

enum class OutputKind { Plain, Socket, Polled };

struct PosixIo {
    int Output = STDOUT_FILENO;
    OutputKind Kind = OutputKind::Plain;
    bool OutputIsFile = false;
    bool OutputGone = false;
    bool InputIsFile = false;
    bool InputEnded = false;
    char Reason[128] = {};
};

// Signals whose default would end the process though they ask nothing of
// Tarvik: a stray one must neither stop race control nor pass unseen.
struct IgnoredSignal {
    int Number;
    const char* Name;
};
constexpr IgnoredSignal kIgnoredSignals[] = {
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},
};
constexpr size_t kIgnoredCount = sizeof kIgnoredSignals / sizeof kIgnoredSignals[0];

PosixIo Io;
volatile std::sig_atomic_t StopSignal = 0;
volatile std::sig_atomic_t ReloadSignal = 0;
volatile std::sig_atomic_t IgnoredArrived[kIgnoredCount] = {};

void OnStop(int signal) {
    if (StopSignal == 0) StopSignal = signal;
}

void OnReload(int) {
    ReloadSignal = 1;
}

void OnIgnored(int signal) {
    for (size_t i = 0; i < kIgnoredCount; ++i)
        if (kIgnoredSignals[i].Number == signal) IgnoredArrived[i] = 1;
}

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // Calls the signal interrupts start again by themselves; the cycle's
    // sleep keeps its own deadline.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void Ignore(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void PrepareOutput() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return;
    Io.OutputIsFile = S_ISREG(info.st_mode);
    if (S_ISSOCK(info.st_mode)) {
        Io.Kind = OutputKind::Socket;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        const int own = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            Io.Output = own;
        } else {
            // Without /proc: ask before each write, and write no more than
            // a pipe takes at once when it says it has room.
            Io.Kind = OutputKind::Polled;
        }
    }
}

void PrepareInput() {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0) {
        Io.InputEnded = true;
        return;
    }
    Io.InputIsFile = S_ISREG(info.st_mode);
}

}  // namespace

void ServiceIoStart() {
    Handle(SIGTERM, OnStop);
    Handle(SIGINT, OnStop);
    Handle(SIGHUP, OnReload);
    for (const IgnoredSignal& ignored : kIgnoredSignals) Handle(ignored.Number, OnIgnored);
    // A reader gone away is an error to the write, not the end of Tarvik,
    // and so is a file grown to its size limit; a service left in the
    // background of a terminal must not be stopped by it.
    Ignore(SIGPIPE);
    Ignore(SIGXFSZ);
    Ignore(SIGTTIN);
    Ignore(SIGTTOU);
    PrepareOutput();
    PrepareInput();
}

void ServiceIoStop() {
    if (Io.Output != STDOUT_FILENO) close(Io.Output);
    Io.Output = STDOUT_FILENO;
}

TARVIK_IDLE_PATH ServiceRequest ServiceTakeRequest(const char** what) {
    const int stop = StopSignal;
    if (stop != 0) {
        *what = stop == SIGTERM ? "SIGTERM" : "SIGINT";
        return ServiceRequest::Stop;
    }
    if (ReloadSignal != 0) {
        ReloadSignal = 0;
        *what = "SIGHUP";
        return ServiceRequest::Reload;
    }
    for (size_t i = 0; i < kIgnoredCount; ++i) {
        if (IgnoredArrived[i] == 0) continue;
        IgnoredArrived[i] = 0;
        *what = kIgnoredSignals[i].Name;
        return ServiceRequest::Ignored;
    }
    return ServiceRequest::None;
}

InputRead ServiceReadInput(char* buffer, size_t capacity, size_t* length) {
    if (Io.InputEnded) return InputRead::Ended;
    if (!Io.InputIsFile) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int result = poll(&ready, 1, 0);
        if (result == 0 || (result < 0 && errno == EINTR)) return InputRead::Nothing;
        if (result < 0 || (ready.revents & POLLNVAL) != 0) {
            Io.InputEnded = true;
            return InputRead::Ended;
        }
    }
    const ssize_t got = read(STDIN_FILENO, buffer, capacity);
    if (got > 0) {
        *length = static_cast<size_t>(got);
        return InputRead::Data;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return InputRead::Nothing;
    // The end, or an input that cannot be read (a terminal of which this
    // process is not the foreground).
    Io.InputEnded = true;
    return InputRead::Ended;
}

namespace {

// Errors that say the descriptor itself is no use: writing again cannot
// help. A socket's peer gone is gone for good (systemd's journal does not
// come back to a stream it dropped); a named pipe may get a reader again.
bool IsPermanent(int error) {
    switch (error) {
        case EBADF:
        case EINVAL:
        case EFAULT:
        case EISDIR:
        case ENOTCONN:
        case EDESTADDRREQ:
        case ENOTSOCK:
            return true;
        case EPIPE:
        case ECONNRESET:
            return Io.Kind == OutputKind::Socket;
        default:
            return false;
    }
}

ssize_t WriteOnce(const char* bytes, size_t length) {
    switch (Io.Kind) {
        case OutputKind::Socket:
            return send(Io.Output, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        case OutputKind::Polled: {
            pollfd ready{Io.Output, POLLOUT, 0};
            if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLOUT) == 0) {
                errno = EAGAIN;
                return -1;
            }
            return write(Io.Output, bytes, length < PIPE_BUF ? length : PIPE_BUF);
        }
        case OutputKind::Plain:
            break;
    }
    return write(Io.Output, bytes, length);
}

}  // namespace

OutputWrite ServiceWriteOutput(const char* bytes, size_t length) {
    OutputWrite result;
    if (Io.OutputGone) {
        result.Status = OutputStatus::Gone;
        result.Reason = Io.Reason;
        return result;
    }
    // A short write says nothing of why: the next one, at once, tells a
    // full pipe (EAGAIN) from a full disk.
    while (result.Taken < length) {
        const ssize_t written = WriteOnce(bytes + result.Taken, length - result.Taken);
        if (written > 0) {
            result.Taken += static_cast<size_t>(written);
            continue;
        }
        const int error = written < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            result.Status = OutputStatus::Full;
            return result;
        }
        std::snprintf(Io.Reason, sizeof Io.Reason, "%s", std::strerror(error));
        result.Reason = Io.Reason;
        result.Status = IsPermanent(error) ? OutputStatus::Gone : OutputStatus::Failing;
        Io.OutputGone = result.Status == OutputStatus::Gone;
        return result;
    }
    return result;
}

bool ServiceTakeBackOutput(size_t bytes) {
    if (!Io.OutputIsFile || Io.OutputGone) return false;
    // Only the end of the file, and only while it is still what this
    // process wrote last: nobody else's lines are cut.
    const off_t end = lseek(Io.Output, 0, SEEK_CUR);
    struct stat info {};
    if (end < static_cast<off_t>(bytes) || fstat(Io.Output, &info) != 0 || info.st_size != end) return false;
    const off_t start = end - static_cast<off_t>(bytes);
    return ftruncate(Io.Output, start) == 0 && lseek(Io.Output, start, SEEK_SET) == start;
}

void ServiceWriteError(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
}

void ServiceWriteNotice(const char* line) {
    const size_t length = std::strlen(line);
    struct stat info {};
    if (fstat(STDERR_FILENO, &info) == 0 && S_ISSOCK(info.st_mode)) {
        send(STDERR_FILENO, line, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    // A pipe or terminal with room takes a line this short whole.
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
        const ssize_t ignored = write(STDERR_FILENO, line, length < PIPE_BUF ? length : PIPE_BUF);
        (void)ignored;
    }
}

int64_t ServiceWallClockMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool ServiceOutputIsJournal() {
    // "device:inode" of the stream systemd connected; it still counts only
    // while standard output is that stream.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    char* end = nullptr;
    const unsigned long long device = std::strtoull(stream, &end, 10);
    if (end == stream || *end != ':') return false;
    const char* inodeText = end + 1;
    const unsigned long long inode = std::strtoull(inodeText, &end, 10);
    if (end == inodeText || *end != '\0') return false;
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

bool ServiceChangeDirectory(const char* path) {
    return chdir(path) == 0;
}

bool ServiceCurrentDirectory(char* out, size_t size) {
    return getcwd(out, size) != nullptr;
}

namespace {

// The kept temporary file, opened to be written over; made anew when it is
// missing or is not a plain file of its own (a link left there).
int OpenTemporary(const char* temporary) {
    const int file = open(temporary, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat info {};
    if (file >= 0 && fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) return file;
    if (file >= 0) close(file);
    if (unlink(temporary) != 0 && errno != ENOENT) return -1;
    return open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

}  // namespace

bool ServiceReplaceFile(const char* path, const char* bytes, size_t length, char* reason, size_t reasonSize) {
    char temporary[PATH_MAX];
    if (std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >= static_cast<int>(sizeof temporary)) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(ENAMETOOLONG));
        return false;
    }
    // The temporary file is kept and written over: exchanged with `path`,
    // it holds the content before, for the next time. A new file renamed
    // over `path` each time frees one file and makes another, which cost
    // about four times as much system time.
    const int file = OpenTemporary(temporary);
    if (file < 0) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        return false;
    }
    int error = fchmod(file, 0644) == 0 ? 0 : errno;
    for (size_t done = 0; error == 0 && done < length;) {
        const ssize_t written = pwrite(file, bytes + done, length - done, static_cast<off_t>(done));
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && ftruncate(file, static_cast<off_t>(length)) != 0) error = errno;
    if (close(file) != 0 && error == 0) error = errno;
    if (error == 0 && renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
        // Not there yet, or a file system that cannot exchange: renamed.
        if (rename(temporary, path) != 0) error = errno;
    }
    if (error == 0) return true;
    unlink(temporary);
    std::snprintf(reason, reasonSize, "%s", std::strerror(error));
    return false;
}

bool ServiceFolderOfFileExists(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return true;
    char folder[PATH_MAX];
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof folder) return false;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    struct stat info {};
    return stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}
