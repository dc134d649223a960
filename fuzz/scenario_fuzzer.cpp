// velorsim's scenario reader on any text.
//
// Checked: a refusal names a line of the text ("line N: ...", no control
// byte), and every line before it reads on its own; what is accepted is in
// time order within the limits, each event on its line, and reads the same
// behind a comment line and with CR LF line ends. One input in eight is
// also written to a file and loaded as velorsim loads a scenario: the same
// events, or the same refusal behind the file's name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_fail.h"
#include "fuzz_sample.h"
#include "velorsim/input.h"
#include "velorsim/scenario.h"

namespace {

std::string Text;
std::string Variant;
std::vector<ScenarioEvent> Events;
std::vector<ScenarioEvent> Again;

bool SameEvent(const ScenarioEvent& a, const ScenarioEvent& b) {
    const StateChange& x = a.Change;
    const StateChange& y = b.Change;
    return a.AtMs == b.AtMs && a.Kind == b.Kind && a.Text == b.Text && a.NameA == b.NameA && a.NameB == b.NameB &&
           a.Number == b.Number && a.Size == b.Size && a.Bytes == b.Bytes && x.Players == y.Players &&
           x.Conns == y.Conns && x.Finished == y.Finished && x.RaceState == y.RaceState && x.Qual == y.Qual &&
           x.Laps == y.Laps && x.Track == y.Track && x.Flags == y.Flags && x.SetFlags == y.SetFlags &&
           x.ClearFlags == y.ClearFlags;
}

// The same events, each `shift` lines further down.
void CheckSameEvents(int shift) {
    FUZZ_CHECK(Again.size() == Events.size());
    for (size_t i = 0; i < Events.size(); ++i) {
        FUZZ_CHECK(Again[i].Line == Events[i].Line + shift);
        FUZZ_CHECK(SameEvent(Again[i], Events[i]));
    }
}

int CountLines(const std::string& text) {
    int lines = 0;
    for (size_t start = 0; start < text.size(); ++lines) {
        const size_t end = text.find('\n', start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Where line `number` (from 1) begins.
size_t LineStart(const std::string& text, int number) {
    size_t start = 0;
    for (int line = 1; line < number; ++line) start = text.find('\n', start) + 1;
    return start;
}

void CheckRefusal(const std::string& error) {
    FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
    size_t digits = 5;
    int number = 0;
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9' && number < 100000000)
        number = number * 10 + (error[digits++] - '0');
    FUZZ_CHECK(digits > 5 && error.compare(digits, 2, ": ") == 0 && error.size() > digits + 2);
    FUZZ_CHECK(number >= 1 && number <= CountLines(Text));
    for (char c : error) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);

    std::string again;
    FUZZ_CHECK(ParseScenario(Text.substr(0, LineStart(Text, number)), Again, again));
}

void CheckAccepted() {
    const int lines = CountLines(Text);
    uint32_t previousMs = 0;
    int previousLine = 0;
    for (const ScenarioEvent& event : Events) {
        FUZZ_CHECK(event.Line > previousLine && event.Line <= lines);
        FUZZ_CHECK(event.AtMs >= previousMs && event.AtMs <= kMaxScenarioSeconds * 1000u);
        FUZZ_CHECK(event.Bytes.size() <= kMaxScenarioDatagram && event.Size <= kMaxScenarioDatagram);
        previousLine = event.Line;
        previousMs = event.AtMs;
    }

    std::string error;
    Variant = "# moved down a line\n" + Text;
    FUZZ_CHECK(ParseScenario(Variant, Again, error));
    CheckSameEvents(1);

    if (Text.find('\r') != std::string::npos) return;
    Variant.clear();
    for (char c : Text) {
        if (c == '\n') Variant.push_back('\r');
        Variant.push_back(c);
    }
    FUZZ_CHECK(ParseScenario(Variant, Again, error));
    CheckSameEvents(0);
}

// A folder of the fuzzer's own, in memory where there is one; the first
// time, a folder and a missing file are loaded too: each refused with
// the system's reason, naming what it tried to read. Kept in a plain
// array: the clean-up at exit runs after the strings are gone.
char FolderPath[512];
char FilePath[600];

void RemoveFolder() {
    unlink(FilePath);
    rmdir(FolderPath);
}

const char* ScenarioFile() {
    if (FilePath[0] != '\0') return FilePath;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::snprintf(FolderPath, sizeof FolderPath, "%s/fuzz_scenario.XXXXXX",
                  base != nullptr && base[0] != '\0' ? base : "/tmp");
    FUZZ_CHECK(mkdtemp(FolderPath) != nullptr);
    std::snprintf(FilePath, sizeof FilePath, "%s/night.scn", FolderPath);
    std::atexit(RemoveFolder);
    const std::string folder = FolderPath;
    std::vector<ScenarioEvent> none;
    std::string error;
    FUZZ_CHECK(!LoadScenario(folder, none, error));
    FUZZ_CHECK(error.rfind("cannot read the scenario " + Quoted(folder) + ": ", 0) == 0);
    FUZZ_CHECK(!LoadScenario(FilePath, none, error));
    FUZZ_CHECK(error.rfind("cannot read the scenario " + Quoted(FilePath) + ": ", 0) == 0);
    return FilePath;
}

// The text as a file: read as it reads in memory.
void CheckFile(bool accepted, const std::string& error) {
    const std::string path = ScenarioFile();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(Text.empty() || write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()));
    close(fd);
    std::string fileError;
    FUZZ_CHECK(LoadScenario(path, Again, fileError) == accepted);
    if (accepted) {
        CheckSameEvents(0);
    } else {
        FUZZ_CHECK(fileError == Inert(path) + ": " + error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Text.assign(reinterpret_cast<const char*>(data), size);
    std::string error;
    const bool accepted = ParseScenario(Text, Events, error);
    if (OneInEight(data, size)) CheckFile(accepted, error);
    if (accepted) {
        CheckAccepted();
    } else {
        CheckRefusal(error);
    }
    return 0;
}
