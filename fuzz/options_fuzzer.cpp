// Command lines of the service (first byte even) and of velorsim (odd).
// The rest is the arguments, separated by 0 bytes.
//
// Checked: a refusal has a one-line reason with no control byte, and the
// service's never repeats an argument that is not an option (it might be
// a secret typed in the wrong place); what is accepted, written back as a
// canonical command line, reads the same again, and the options that shape
// the run, as a service manager's registration carries them, too.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/service/service_options.h"
#include "fuzz_fail.h"
#include "velorsim/options.h"

namespace {

// The arguments of the current input, without a program name. ParseService builds pointers into
// these strings, so they must stay unchanged until the next input.
std::vector<std::string> Arguments;

// Each 0 byte ends an argument and the end of the input ends the last, so there is always at least
// one: "a", 0, 0, "b" gives "a", "" and "b". No argument holds a 0 byte, so c_str() later shows
// the whole of it.
void SplitArguments(const uint8_t* data, size_t size) {
    Arguments.clear();
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            Arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    Arguments.push_back(current);
}

// The cast makes bytes from 0x80 up count as 128 to 255: where char is signed, 0xE9 would
// otherwise be negative and fail as if it were a control byte.
void CheckReason(const std::string& reason) {
    FUZZ_CHECK(!reason.empty());
    for (char c : reason) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
}

// The service's reasons are its own words but for an option's name.
const char* const kServiceWords[] = {
    "--dir needs a value", "--watchdog needs a value", "--dir needs a folder",
    "--watchdog takes whole seconds from 0 to 86400", "unexpected argument (options begin with --)",
    "--answer-timeout needs a value", "--answer-timeout takes whole seconds from 0 to 86400",
    "--as needs a value", "--as needs a user name", "--as goes with --check",
    "--install needs a value", "--uninstall needs a value", "--service needs a value",
    "--install, --uninstall and --service go one at a time", "--install needs --dir: the folder the instance runs in",
    "--check runs alone: leave out --install", "--check runs alone: leave out --service",
    "--uninstall takes the name alone",
    "--install takes a name of letters, digits, - and _ (at most 40)",
    "--uninstall takes a name of letters, digits, - and _ (at most 40)",
    "--service takes a name of letters, digits, - and _ (at most 40)",
    "--metrics needs a value", "--metrics needs a file", "--control needs a value",
    "--control needs a path or name", "--send needs a value",
    "--send needs a socket (a path or an instance's name) and a line",
    "--send goes alone: it talks to a running service",
    "--check runs alone: leave out --metrics and --control",
};

// True when the text is a piece of any one of the sentences, not only a whole word: "needs a"
// counts. An empty text would match too, which the caller's minimum of four bytes rules out.
bool InServiceWords(const std::string& text) {
    for (const char* words : kServiceWords)
        if (std::strstr(words, text.c_str()) != nullptr) return true;
    return false;
}

// `name` is the start of `argument` with bytes other than printable ASCII
// as "?".
bool PrintableAs(const std::string& argument, const std::string& name) {
    // The argument must be at least as long as the name, which the caller checks first. For "--a",
    // a tab and "b" the name must read "--a?b"; a byte of 0x80 or more becomes "?" too.
    for (size_t i = 0; i < name.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(argument[i]);
        if (name[i] != (c >= 0x20 && c < 0x7F ? argument[i] : '?')) return false;
    }
    return true;
}

// Builds what main() would get: the program's name, the arguments, then a null that argc leaves
// out. The pointers lead into the caller's strings, so these must outlive any use of options that
// may point there.
bool ParseService(const std::vector<std::string>& arguments, ServiceOptions* options, char* error, size_t size) {
    std::vector<char*> argv;
    static char program[] = "tarvik-service";
    argv.push_back(program);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return ParseServiceOptions(static_cast<int>(argv.size() - 1), argv.data(), options, error, size);
}

void FuzzService() {
    ServiceOptions options;
    char error[256];
    // Filled with bytes other than 0, so that a terminator found below can only be one the parser
    // wrote. It is looked for before CheckReason, which reads the text up to its end.
    std::memset(error, 'x', sizeof error);
    if (!ParseService(Arguments, &options, error, sizeof error)) {
        FUZZ_CHECK(std::memchr(error, 0, sizeof error) != nullptr);
        CheckReason(error);
        // An unknown option is named by what comes before its "=", and
        // nothing else of any argument is repeated.
        const char kUnknown[] = "unknown option ";
        if (std::strncmp(error, kUnknown, sizeof kUnknown - 1) == 0) {
            const std::string name = error + sizeof kUnknown - 1;
            bool found = false;
            // With no "=" find gives npos, the largest size_t, and the argument passes. In
            // "--foo=abc" the "=" is at 5: the name "--foo" (5 bytes) passes, "--foo=a" (7 bytes)
            // does not. An empty argument fails on its first char, which reads as 0.
            for (const std::string& argument : Arguments)
                found = found || (argument[0] == '-' && argument.size() >= name.size() &&
                                  argument.find('=') >= name.size() && PrintableAs(argument, name));
            FUZZ_CHECK(found);
            return;
        }
        // Arguments under four bytes are left out, as one like "a" may stand in a reason by
        // chance. A longer one may appear only if the fixed sentences hold it too, as they do
        // "value".
        for (const std::string& argument : Arguments)
            if (argument.size() >= 4)
                FUZZ_CHECK(std::strstr(error, argument.c_str()) == nullptr || InServiceWords(argument));
        return;
    }
    FUZZ_CHECK(options.WatchdogSeconds <= kLongestSeconds);
    FUZZ_CHECK(options.Directory == nullptr || options.Directory[0] != '\0');

    // The seconds are written even when the input gave none, so the defaults must be readable too.
    // They go as separate arguments and the folder after "=", which tries both spellings and keeps
    // a text that begins with "-" inside its own argument.
    std::vector<std::string> canonical;
    if (options.Directory != nullptr) canonical.push_back(std::string("--dir=") + options.Directory);
    canonical.push_back("--watchdog");
    canonical.push_back(std::to_string(options.WatchdogSeconds));
    canonical.push_back("--answer-timeout");
    canonical.push_back(std::to_string(options.AnswerTimeoutSeconds));
    if (options.Json) canonical.push_back("--json");
    if (options.Verbose) canonical.push_back("--verbose");
    if (options.Check) canonical.push_back("--check");
    if (options.User != nullptr) canonical.push_back(std::string("--as=") + options.User);
    if (options.Install != nullptr) canonical.push_back(std::string("--install=") + options.Install);
    if (options.Uninstall != nullptr) canonical.push_back(std::string("--uninstall=") + options.Uninstall);
    if (options.Instance != nullptr) canonical.push_back(std::string("--service=") + options.Instance);
    if (options.Version) canonical.push_back("--version");
    if (options.Help) canonical.push_back("--help");
    if (options.Metrics != nullptr) canonical.push_back(std::string("--metrics=") + options.Metrics);
    if (options.Control != nullptr) canonical.push_back(std::string("--control=") + options.Control);
    // The line follows as an argument of its own. SendText must be set whenever SendTarget is,
    // since a string cannot be made from null.
    if (options.SendTarget != nullptr) {
        canonical.push_back(std::string("--send=") + options.SendTarget);
        canonical.push_back(options.SendText);
    }
    ServiceOptions again;
    FUZZ_CHECK(ParseService(canonical, &again, error, sizeof error));
    // Both null or neither: checked first, so that strcmp on the next line never gets just one
    // null.
    FUZZ_CHECK((again.Directory == nullptr) == (options.Directory == nullptr));
    FUZZ_CHECK(again.Directory == nullptr || std::strcmp(again.Directory, options.Directory) == 0);
    FUZZ_CHECK(again.AnswerTimeoutSeconds == options.AnswerTimeoutSeconds && again.Verbose == options.Verbose);
    FUZZ_CHECK((again.User == nullptr) == (options.User == nullptr));
    // Two nulls are the same, a null and a text are not, and strcmp is reached only with two
    // texts.
    const auto same = [](const char* a, const char* b) { return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0; };
    FUZZ_CHECK(same(again.Metrics, options.Metrics) && same(again.Control, options.Control) &&
               same(again.SendTarget, options.SendTarget) && same(again.SendText, options.SendText));
    FUZZ_CHECK(again.WatchdogSeconds == options.WatchdogSeconds && again.Json == options.Json &&
               again.Check == options.Check && again.Version == options.Version && again.Help == options.Help);

    // What a service manager's registration carries reads back as the
    // options that shape the run.
    char run[96];
    FUZZ_CHECK(FormatRunOptions(options, run, sizeof run));
    std::vector<std::string> carried;
    // Cut at blanks with no regard to quotes, so each option and value must be free of blanks to
    // come back whole.
    std::istringstream words(run);
    for (std::string word; words >> word;) carried.push_back(word);
    ServiceOptions registered;
    FUZZ_CHECK(ParseService(carried, &registered, error, sizeof error));
    FUZZ_CHECK(registered.Json == options.Json && registered.Verbose == options.Verbose &&
               registered.WatchdogSeconds == options.WatchdogSeconds &&
               registered.AnswerTimeoutSeconds == options.AnswerTimeoutSeconds);
}

void FuzzVelorsim() {
    Options options;
    std::string error;
    if (!ParseOptions(Arguments, options, error)) {
        CheckReason(error);
        return;
    }
    std::vector<std::string> canonical = {"--port=" + std::to_string(options.Port), "--bind=" + options.Bind,
                                          "--linger=" + std::to_string(options.LingerMs)};
    // The flag decides, not the text, so a password given as empty is written back as
    // "--password=" and stays apart from none given. Scenario and LogFile are judged by their text
    // alone: empty means left out.
    if (options.HasPassword) canonical.insert(canonical.end(), {"--password=" + options.Password});
    if (options.HasPasswordFile) canonical.insert(canonical.end(), {"--password-file=" + options.PasswordFile});
    if (!options.Scenario.empty()) canonical.insert(canonical.end(), {"--scenario=" + options.Scenario});
    if (!options.LogFile.empty()) canonical.insert(canonical.end(), {"--log=" + options.LogFile});
    if (options.ExitAtEnd) canonical.push_back("--exit-at-end");
    if (options.Version) canonical.push_back("--version");
    if (options.Help) canonical.push_back("--help");
    if (options.Help) FUZZ_CHECK(!UsageText().empty());
    // A password file is not read here: its name is the fuzzer's input.
    if (!options.HasPasswordFile) {
        std::string password;
        const bool loaded = LoadPassword(options, password, error);
        // A given password loads when it has 1 to 15 bytes: 15 load, 16 do not, and neither does
        // an empty or absent one. A refusal must leave a reason.
        FUZZ_CHECK(loaded == (options.HasPassword && !options.Password.empty() && options.Password.size() <= 15));
        FUZZ_CHECK(loaded ? password == options.Password : !error.empty());
    }
    Options again;
    FUZZ_CHECK(ParseOptions(canonical, again, error));
    FUZZ_CHECK(again.Port == options.Port && again.Bind == options.Bind && again.LingerMs == options.LingerMs);
    FUZZ_CHECK(again.HasPassword == options.HasPassword && again.Password == options.Password);
    FUZZ_CHECK(again.HasPasswordFile == options.HasPasswordFile && again.PasswordFile == options.PasswordFile);
    FUZZ_CHECK(again.Scenario == options.Scenario && again.LogFile == options.LogFile);
    FUZZ_CHECK(again.ExitAtEnd == options.ExitAtEnd && again.Version == options.Version && again.Help == options.Help);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is needed to choose the parser. An input of that byte alone still goes on,
    // with one empty argument.
    if (size == 0) return 0;
    SplitArguments(data + 1, size - 1);
    if (data[0] & 1) {
        FuzzVelorsim();
    } else {
        FuzzService();
    }
    return 0;
}
