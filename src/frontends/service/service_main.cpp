// The program's start: options, then --help, --version, registering with
// the system's service manager, --check, or the one main loop with this
// front-end as its user interface.
#include <cstdio>
#include <cstring>

#include "app/main_loop.h"
#include "frontends/service/control_io.h"
#include "frontends/service/journal.h"
#include "frontends/service/service.h"
#include "frontends/service/service_host.h"
#include "frontends/service/service_io.h"
#include "frontends/service/service_options.h"
#include "frontends/service/webhook_settings.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "settings/operator_rules_file.h"
#include "settings/settings.h"
#include "tarvik_version.h"
#include "wire/text.h"

namespace {

// Turns the command line into one action and an exit code. ServiceMain parses the arguments into a
// ServiceOptions, which the other steps read. Help, version, sending a line and registration are
// answered first, because they need neither the user given with --as nor the folder given with
// --dir. Both are then applied, user before folder, so that the settings check and the loop find
// their files from the right place. The loop goes through ServiceHost, which is handed Run as a
// function pointer and decides when to call it.
int PrintFindings(const SettingsFindings& findings, const char* name) {
    for (int i = 0; i < findings.Kept(); ++i) std::printf("%s\n", findings.Text[i]);
    if (findings.Count > findings.Kept())
        std::printf("%s: %d more findings past these\n", name, findings.Count - findings.Kept());
    // The full count goes back, not the number of lines printed. With 40 findings of which 32 were
    // kept, 32 texts and "8 more findings" are printed and 40 is returned, so the total and the
    // exit code stay right.
    return findings.Count;
}

// A file that is missing or could not be read does not count as private, whatever its OthersRead
// says.
bool ReadPrivately(const FileRead& file) {
    return file.Status == FileStatus::Read && !file.OthersRead;
}

// The files read as the program reads them, and what in them is legal but
// almost surely a mistake. Rules.toml is optional: said only when there.
int CheckSettings(const ServiceOptions& options) {
    LinkReading link;
    ReadLinkSettingsFile(&link);
    RulesReading rules;
    ReadRaceRulesFile(&rules);
    OperatorRulesReading& operatorRules = OperatorRulesScratch();
    ReadOperatorRulesFile(GetUtcSeconds(), &operatorRules);
    // Static storage keeps this reading off the stack. It would also keep its content into a
    // second call, but ServiceMain calls CheckSettings at most once.
    static NotifyReading notify;
    ReadNotifyFile(&notify);
    // The counts are added rather than joined with ||, so a finding in one file does not keep the
    // others from being printed.
    const int findings = PrintFindings(link.Findings, kLinkSettingsFile) +
                         PrintFindings(rules.Findings, kRaceRulesFile) +
                         PrintFindings(operatorRules.Findings, kOperatorRulesFile) +
                         PrintFindings(notify.Findings, kNotifyFile);
    if (findings == 0) {
        // The optional files are named only when they are there.
        char files[96];
        // Each optional file fills two of the %s: a separator and a name, both empty when it is
        // missing. A file that is there but could not be read still has its name listed.
        FormatText(files, sizeof files, "%s, %s%s%s%s%s", kLinkSettingsFile, kRaceRulesFile,
                   operatorRules.File.Status != FileStatus::Missing ? ", " : "",
                   operatorRules.File.Status != FileStatus::Missing ? kOperatorRulesFile : "",
                   notify.File.Status != FileStatus::Missing ? ", " : "",
                   notify.File.Status != FileStatus::Missing ? kNotifyFile : "");
        std::printf("%s: nothing found%s\n", files,
                    options.User != nullptr ? " (read as the user given with --as)" : "");
    } else {
        std::printf("%d finding%s\n", findings, findings == 1 ? "" : "s");
    }
    // Root reads what the service's own user may not.
    if (options.User == nullptr && ReadsEveryFile() &&
        (ReadPrivately(link.File) || ReadPrivately(rules.File) || ReadPrivately(operatorRules.File)))
        std::printf("note: read as root, who reads any file; --as USER reads them as the service's user does "
                    "(tarvik, for tarvik@.service)\n");
    // The note about root above is advice and leaves the exit code alone: findings alone make it
    // 1.
    return findings == 0 ? kServiceExitStopped : kServiceExitFindings;
}

// The options every platform has, with the platform's own pieces.
void PrintUsage(std::FILE* out) {
    std::fputs("usage: tarvik-service [--dir DIR] [--json] [--verbose] [--watchdog SECONDS]\n"
               "                      [--answer-timeout SECONDS] [--metrics FILE] [--control PATH|NAME]\n"
               "                      [--check | --version | --help]\n"
               "       tarvik-service --send PATH|NAME TEXT\n",
               out);
    // fputs adds no line end, so each platform piece has to bring its own.
    std::fputs(kServiceUsageForms, out);
    std::fputs(
        "\n"
        "Runs Tarvik unattended: it logs in to the simulator at start, logs in again\n"
        "when the simulator falls silent, and journals every event on standard output.\n"
        "\n"
        "  --dir DIR           the folder of orvane_cfg.txt, Setup.txt, Rules.toml and,\n"
        "                      for webhooks, Notify.toml (default: here)\n"
        "  --json              one JSON object a line instead of plain text\n"
        "  --verbose           journal the routine lines too: keep-alives, the watchdog's\n"
        "                      questions, the end of standard input (debug priority)\n"
        "  --watchdog SECONDS  silence before the state is asked for again (default 60,\n"
        "                      0 turns the watchdog off, at most 86400)\n"
        "  --answer-timeout SECONDS\n"
        "                      a login or question unanswered this long is an error,\n"
        "                      journaled with what to check (default 120, 0 off,\n"
        "                      at most 86400)\n"
        "  --check             report what in the settings files (and Notify.toml and the\n"
        "                      files it names) looks wrong, then exit\n"
        "                      (0: nothing found, 1: findings)\n"
        "  --as USER           with --check, run by root: read the folder and the files as\n"
        "                      USER does (its groups too) and say how to let it read them\n"
        "  --metrics FILE      write the metrics for Prometheus to FILE (its folder must\n"
        "                      exist) every 15 s and when the link changes, for the node\n"
        "                      exporter's textfile collector (name it NAME.prom)\n"
        "  --control PATH|NAME listen for commands on a local socket (a NAME is the\n"
        "                      instance's own, see --send)\n"
        "  --send PATH|NAME TEXT\n"
        "                      send one line to a running service's command socket and\n"
        "                      print its answer: a chat line or slash command, \"status\"\n"
        "                      (one JSON object) or \"reload\" (0: done, 1: refused or\n"
        "                      failed, 2: usage)\n",
        out);
    std::fputs(kServiceUsageOptions, out);
    std::fputs(
        "  --version           print the version\n"
        "  --help              print this text\n"
        "\n"
        "Standard input: each line is sent to the simulator's chat prompt (\"/\" begins a\n",
        out);
    // The literal above stops inside an open bracket, after "begins a". The platform's text has to
    // finish that phrase and close the bracket before it goes on to stopping and reloading.
    std::fputs(kServiceUsageControl, out);
    std::fputs("Exit status: 0 stopped, 1 --check found something, 2 cannot run.\n", out);
}

// The last part of the working folder: the instance's name for a folder
// of the settings named after it.
const char* FolderName(char* folder, size_t size) {
    // An unknown folder gives an empty name, not null, so the caller can use the result as a
    // string at once.
    if (!ServiceCurrentDirectory(folder, size)) return "";
    const char* name = folder;
    // A separator starts a new name only when something follows it: "/srv/tarvik/one" gives "one",
    // while a bare "/" stays "/" instead of becoming empty.
    for (const char* p = folder; *p != '\0'; ++p)
        if ((*p == '/' || *p == '\\') && p[1] != '\0') name = p + 1;
    // The result points into the caller's buffer, or at a literal on failure, so it is good only
    // as long as that buffer lives.
    return name;
}

// --send: one line to a running service, its answer printed.
int SendLine(const ServiceOptions& options) {
    char address[512];
    if (!ControlAddress(options.SendTarget, address, sizeof address)) {
        std::fprintf(stderr, "tarvik-service: --send: the socket's path is too long\n");
        // For --send, 1 means refused or failed, as --help says; 2 is kept for a wrong command
        // line.
        return kServiceExitFindings;
    }
    char answer[kControlLineWidth * 2];
    // Starts empty so that the messages below print a terminated string even if no reason is
    // filled in.
    char reason[256] = {};
    char shown[600];
    // The quoted copy is for messages only; the connection uses the address as it is.
    QuoteLocalText(shown, sizeof shown, address);
    // Every outcome but Answered returns from inside the switch, so the code after it can rely on
    // `answer`.
    switch (ControlSendLine(address, options.SendText, answer, sizeof answer, reason, sizeof reason)) {
        case ControlSent::Answered:
            break;
        case ControlSent::NotAllowed:
            std::fprintf(stderr,
                         "tarvik-service: permission denied: %s: the command socket is for the service's group "
                         "(tarvik): ask for your account to be added to it (usermod -aG tarvik USER, then log in "
                         "again)\n",
                         shown);
            return kServiceExitFindings;
        case ControlSent::NotThere:
            std::fprintf(stderr, "tarvik-service: no service listens at %s (%s): is it running with --control?\n",
                         shown, reason);
            return kServiceExitFindings;
        case ControlSent::Failed:
            std::fprintf(stderr, "tarvik-service: %s: %s\n", shown, reason);
            return kServiceExitFindings;
    }
    // The service answers in printable ASCII; anything else did not come
    // from it, and is shown inert.
    bool printable = true;
    // A byte of 0x80 or more fails whether char is signed (it is negative, below 0x20) or unsigned
    // (it is above 0x7E). An empty answer counts as printable and prints an empty line.
    for (const char* p = answer; *p != '\0'; ++p) printable = printable && *p >= 0x20 && *p < 0x7F;
    char inert[sizeof answer * 4];
    if (!printable) QuoteLocalText(inert, sizeof inert, answer);
    // `inert` is filled only when the answer is not printable, and is read only then.
    std::printf("%s\n", printable ? answer : inert);
    // Tests the raw answer, not the quoted one, and only its first seven characters: "refused: no
    // such command" gives 1, any other answer 0.
    return std::strncmp(answer, "refused", 7) == 0 ? kServiceExitFindings : kServiceExitStopped;
}

// The loop, in the folder of the settings.
int Run(const ServiceOptions& options) {
    // ServiceMain has already entered the --dir folder, so a relative metrics path is looked up
    // from there.
    if (options.Metrics != nullptr && !ServiceFolderOfFileExists(options.Metrics)) {
        char shown[600];
        QuoteLocalText(shown, sizeof shown, options.Metrics);
        std::fprintf(stderr, "tarvik-service: the folder of the metrics file %s given with --metrics does not exist\n",
                     shown);
        return kServiceExitCannotRun;
    }
    // Zeroed so that the error message below can tell whether an address was made; if not, it
    // shows the option as typed.
    char address[512] = {};
    if (options.Control != nullptr) {
        // ControlAddress has no way to give a reason, so its failure is worded here beforehand.
        // ControlListen gets the buffer for its own reason, and is not called when the address
        // could not be made.
        char reason[256] = "the path is too long";
        if (!ControlAddress(options.Control, address, sizeof address) ||
            !ControlListen(address, reason, sizeof reason)) {
            char shown[600];
            QuoteLocalText(shown, sizeof shown, address[0] != '\0' ? address : options.Control);
            std::fprintf(stderr, "tarvik-service: cannot listen for commands at %s given with --control: %s\n", shown,
                         reason);
            return kServiceExitCannotRun;
        }
    }
    // Declared at this level because ServerName may point into it: it has to outlive the loop, not
    // just the call that fills it.
    char folder[4096];
    // Comes after the checks, so their early returns owe no ServiceIoStop and their messages go
    // out through ordinary stderr.
    ServiceIoStart();
    ServiceConfig config;
    config.MetricsPath = options.Metrics;
    config.ServerName = options.Instance != nullptr ? options.Instance : FolderName(folder, sizeof folder);
    config.Control = options.Control != nullptr;
    config.Json = options.Json;
    config.UnderJournal = ServiceOutputIsJournal();
    config.Verbose = options.Verbose;
    config.WatchdogSeconds = options.WatchdogSeconds;
    config.AnswerTimeoutSeconds = options.AnswerTimeoutSeconds;
    // Has to come before the loop, whose cycles work from this configuration.
    ServiceConfigure(config);
    const int code = WinMain(nullptr, 0);
    // True here means that ControlListen succeeded, since its failure has already returned.
    if (config.Control) ControlClose();
    ServiceIoStop();
    return code;
}

}  // namespace

// The order of the tests is the precedence when several actions are given: --help wins over
// --version, and --version over --send.
int ServiceMain(int argc, char** argv) {
    ServiceOptions options;
    char error[128];
    if (!ParseServiceOptions(argc, argv, &options, error, sizeof error)) {
        std::fprintf(stderr, "tarvik-service: %s\n", error);
        PrintUsage(stderr);
        return kServiceExitCannotRun;
    }
    if (options.Help) {
        PrintUsage(stdout);
        return kServiceExitStopped;
    }
    if (options.Version) {
        std::printf("tarvik-service %s\n", TARVIK_VERSION);
        return kServiceExitStopped;
    }
    // Comes before the change of folder, so --dir has no effect on where a relative socket path is
    // looked up.
    if (options.SendTarget != nullptr) return SendLine(options);
    if (options.Install != nullptr || options.Uninstall != nullptr) return ServiceRegister(options);
    // The user first, so that the folder too is entered as that user.
    if (options.User != nullptr) {
        char reason[128];
        if (!ReadAsUser(options.User, reason, sizeof reason)) {
            std::fprintf(stderr, "tarvik-service: cannot read as the user given with --as: %s\n", reason);
            // Going on as the starting user would report on files that the service's user may not
            // be able to read, so the run ends here.
            return kServiceExitCannotRun;
        }
    }
    if (options.Directory != nullptr && !ServiceChangeDirectory(options.Directory)) {
        char folder[512];
        QuoteLocalText(folder, sizeof folder, options.Directory);
        std::fprintf(stderr, "tarvik-service: cannot change to the folder %s given with --dir\n", folder);
        // Entered as the service's user: the folder must let it in.
        char group[64];
        // Asked after ReadAsUser has switched, so the group named is the one the service's user
        // reads with.
        if (options.User != nullptr && CurrentGroupName(group, sizeof group))
            std::fprintf(stderr, "tarvik-service: to let the group %s in: chgrp %s FOLDER && chmod 750 FOLDER\n",
                         group, group);
        return kServiceExitCannotRun;
    }
    if (options.Check) return CheckSettings(options);
    return ServiceHost(options, Run);
}
