// In-memory stand-ins for the service's system services: see
// service_fake.h.
#include <cstring>

#include "frontends/service/service.h"
#include "frontends/service/metrics.h"
#include "frontends/service/service_io.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "support/service_fake.h"
#include "wire/text.h"

namespace {

// Keeps the service's requests, standard streams, metrics file and clock offset in one static
// struct, with no heap use in the calls the service makes. Test controls set up the state, the
// Service functions consume or add to it as the service runs, and the query functions read back
// what it left. Input is appended at one index and read at another, while output is limited both
// by its buffer and by the room a test grants. FakeServiceReset starts each scenario, since the
// state lasts as long as the process.
constexpr size_t kInputSize = 65536;
constexpr size_t kOutputSize = 4 << 20;
constexpr int kRequestsKept = 16;

struct FakeIo {
    int64_t WallAtStart = 0;
    uint32_t TickAtStart = 0;
    ServiceRequest Requests[kRequestsKept] = {};
    // The pointers are kept, not the text, so the strings passed in must live until the request
    // has been taken, and a stop's until the next reset.
    const char* RequestNames[kRequestsKept] = {};
    int RequestCount = 0;
    bool Stopping = false;
    const char* StopName = "";
    char Input[kInputSize] = {};
    // Both indexes only grow until a reset, so the 65536 bytes are the total for a scenario, not
    // what may wait at one time.
    size_t InputUsed = 0;
    size_t InputTaken = 0;
    bool InputEnded = false;
    char Output[kOutputSize] = {};
    size_t OutputUsed = 0;
    long Room = -1;
    // What a write says once the room is used: nothing (a full pipe), or
    // an error that may clear.
    const char* Failure = nullptr;
    bool Gone = false;
    bool IsFile = false;
    bool Journal = false;
    int Writes = 0;
    char Error[4096] = {};
    size_t ErrorUsed = 0;
    char File[kMetricsFileSize] = {};
    size_t FileUsed = 0;
    int FileWrites = 0;
    const char* FileFailure = nullptr;
};

FakeIo Io;

}  // namespace

// Only the counters and flags go back; the buffers keep their old bytes, which the readers never
// reach because they stop at the counters. A new field in FakeIo needs its line here.
void FakeServiceReset(int64_t wallAtStart, uint32_t tickAtStart) {
    Io.WallAtStart = wallAtStart;
    Io.TickAtStart = tickAtStart;
    Io.RequestCount = 0;
    Io.Stopping = false;
    Io.InputUsed = 0;
    Io.InputTaken = 0;
    Io.InputEnded = false;
    Io.OutputUsed = 0;
    Io.Room = -1;
    Io.Failure = nullptr;
    Io.Gone = false;
    Io.IsFile = false;
    Io.Journal = false;
    Io.Writes = 0;
    Io.ErrorUsed = 0;
    Io.FileUsed = 0;
    Io.FileWrites = 0;
    Io.FileFailure = nullptr;
}

void FakeServiceRequest(ServiceRequest request, const char* what) {
    // A request beyond the 16 kept is dropped without a sign.
    if (Io.RequestCount == kRequestsKept) return;
    Io.Requests[Io.RequestCount] = request;
    Io.RequestNames[Io.RequestCount] = what;
    ++Io.RequestCount;
}

void FakeServiceInput(const char* bytes, size_t length) {
    if (length > kInputSize - Io.InputUsed) length = kInputSize - Io.InputUsed;
    std::memcpy(Io.Input + Io.InputUsed, bytes, length);
    Io.InputUsed += length;
}

void FakeServiceEndInput() {
    Io.InputEnded = true;
}

void FakeServiceOutputRoom(long bytes) {
    Io.Room = bytes;
}

void FakeServiceOutputGone() {
    Io.Gone = true;
}

void FakeServiceOutputFailing(const char* reason) {
    Io.Failure = reason;
}

void FakeServiceOutputIsFile(bool file) {
    Io.IsFile = file;
}

void FakeServiceSetJournal(bool underJournal) {
    Io.Journal = underJournal;
}

size_t FakeServiceOutputSize() {
    return Io.OutputUsed;
}

void FakeServiceClearOutput() {
    // Room is not given back here, unlike in ServiceTakeBackOutput: a full output stays full after
    // clearing until a test sets new room.
    Io.OutputUsed = 0;
}

std::string FakeServiceOutput() {
    return std::string(Io.Output, Io.OutputUsed);
}

std::string_view FakeServiceOutputView() {
    return std::string_view(Io.Output, Io.OutputUsed);
}

// Only finished lines are returned: "a\nb" gives just "a", as the tail has no line end yet.
std::vector<std::string> FakeServiceOutputLines() {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < Io.OutputUsed; ++i) {
        if (Io.Output[i] != '\n') continue;
        lines.emplace_back(Io.Output + start, i - start);
        start = i + 1;
    }
    return lines;
}

std::string FakeServiceErrors() {
    return std::string(Io.Error, Io.ErrorUsed);
}

std::string_view FakeServiceErrorsView() {
    return std::string_view(Io.Error, Io.ErrorUsed);
}

int FakeServiceWrites() {
    return Io.Writes;
}

void ServiceIoStart() {}

void ServiceIoStop() {}

ServiceRequest ServiceTakeRequest(const char** what) {
    // A stop, once asked, is asked for good, as a signal's flag is.
    for (int i = 0; i < Io.RequestCount && !Io.Stopping; ++i)
        if (Io.Requests[i] == ServiceRequest::Stop) {
            Io.Stopping = true;
            Io.StopName = Io.RequestNames[i];
        }
    // A stop overtakes whatever was queued before it: with a reload and then a stop waiting, this
    // call and all later ones return the stop, and the reload is never handed out.
    if (Io.Stopping) {
        *what = Io.StopName;
        return ServiceRequest::Stop;
    }
    if (Io.RequestCount == 0) return ServiceRequest::None;
    *what = Io.RequestNames[0];
    const ServiceRequest first = Io.Requests[0];
    // The rest move down one place, so requests leave in the order they came.
    for (int i = 1; i < Io.RequestCount; ++i) {
        Io.Requests[i - 1] = Io.Requests[i];
        Io.RequestNames[i - 1] = Io.RequestNames[i];
    }
    --Io.RequestCount;
    return first;
}

InputRead ServiceReadInput(char* buffer, size_t capacity, size_t* length) {
    const size_t waiting = Io.InputUsed - Io.InputTaken;
    // The end is reported only once every waiting byte has been read. With 10 bytes and a capacity
    // of 4, the reads give 4, 4 and 2, and then Ended. `length` is set only with Data.
    if (waiting == 0) return Io.InputEnded ? InputRead::Ended : InputRead::Nothing;
    const size_t taken = waiting < capacity ? waiting : capacity;
    std::memcpy(buffer, Io.Input + Io.InputTaken, taken);
    Io.InputTaken += taken;
    *length = taken;
    return InputRead::Data;
}

OutputWrite ServiceWriteOutput(const char* bytes, size_t length) {
    // Attempts are counted, including those on an output that is gone.
    ++Io.Writes;
    OutputWrite result;
    if (Io.Gone) {
        result.Status = OutputStatus::Gone;
        result.Reason = "Bad file descriptor";
        return result;
    }
    size_t taken = length;
    // A negative room means no limit and must not reach the cast. With room for 10, a write of 15
    // stores 10 and leaves 0, so the next write takes nothing.
    if (Io.Room >= 0 && taken > static_cast<size_t>(Io.Room)) taken = static_cast<size_t>(Io.Room);
    if (taken > kOutputSize - Io.OutputUsed) taken = kOutputSize - Io.OutputUsed;
    std::memcpy(Io.Output + Io.OutputUsed, bytes, taken);
    Io.OutputUsed += taken;
    if (Io.Room >= 0) Io.Room -= static_cast<long>(taken);
    result.Taken = taken;
    // A short write is reported even though part of it was stored; the caller has to go by Taken
    // to know where to resume. A full buffer ends here too, even with unlimited room.
    if (taken < length) {
        result.Status = Io.Failure != nullptr ? OutputStatus::Failing : OutputStatus::Full;
        if (Io.Failure != nullptr) result.Reason = Io.Failure;
    }
    return result;
}

bool ServiceTakeBackOutput(size_t bytes) {
    // All or nothing: a pipe, or a request for more than was written, changes nothing.
    if (!Io.IsFile || bytes > Io.OutputUsed) return false;
    Io.OutputUsed -= bytes;
    // The bytes taken back make room again, as shortening a file on a full disk would.
    if (Io.Room >= 0) Io.Room += static_cast<long>(bytes);
    return true;
}

void ServiceWriteError(const char* line) {
    const size_t length = std::strlen(line);
    // A line that does not fit is dropped whole rather than cut; at most 4095 bytes are kept.
    if (length > sizeof Io.Error - 1 - Io.ErrorUsed) return;
    std::memcpy(Io.Error + Io.ErrorUsed, line, length);
    Io.ErrorUsed += length;
}

void ServiceWriteNotice(const char* line) {
    ServiceWriteError(line);
}

int64_t ServiceWallClockMs() {
    // Subtracted before widening, so 32-bit ticks may wrap: from 0xFFFFFFF0 to 0x10 is 32 ms, not
    // a large negative step.
    return Io.WallAtStart + static_cast<int64_t>(GetTick() - Io.TickAtStart);
}

bool ServiceOutputIsJournal() {
    return Io.Journal;
}

bool ServiceChangeDirectory(const char*) {
    return true;
}

bool ServiceCurrentDirectory(char* out, size_t size) {
    const char folder[] = "/srv/tarvik";
    // The size includes the terminator: the 11 characters need 12 bytes.
    if (size < sizeof folder) return false;
    std::memcpy(out, folder, sizeof folder);
    return true;
}

bool ServiceReplaceFile(const char*, const char* bytes, size_t length, char* reason, size_t reasonSize) {
    // A failed write leaves the earlier content and the write count as they were, as a whole-file
    // replacement should.
    if (Io.FileFailure != nullptr) {
        CopyText(reason, reasonSize, Io.FileFailure);
        return false;
    }
    if (length > sizeof Io.File) length = sizeof Io.File;
    std::memcpy(Io.File, bytes, length);
    Io.FileUsed = length;
    ++Io.FileWrites;
    return true;
}

bool ServiceFolderOfFileExists(const char*) {
    return true;
}

void FakeServiceFileFailing(const char* reason) {
    Io.FileFailure = reason;
}

std::string FakeServiceFile() {
    return std::string(Io.File, Io.FileUsed);
}

std::string_view FakeServiceFileView() {
    return std::string_view(Io.File, Io.FileUsed);
}

int FakeServiceFileWrites() {
    return Io.FileWrites;
}

bool FakeServiceCycleFromPump() {
    int code = 0;
    // The quit is posted only when the cycle says the service has ended, with the code it stored.
    if (ServiceCycle(&code)) return true;
    UiPostQuit(code);
    return false;
}
