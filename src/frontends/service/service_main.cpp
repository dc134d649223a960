// The program's start: options, then --help, --version, --check, or the
// one main loop with this front-end as its user interface.
#include <cstdio>

#include "core/main_loop.h"
#include "frontends/service/service.h"
#include "frontends/service/service_io.h"
#include "frontends/service/service_options.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "tarvik_version.h"

namespace {

int PrintFindings(const SettingsFindings& findings, const char* name) {
    for (int i = 0; i < findings.Kept(); ++i) std::printf("%s\n", findings.Text[i]);
    if (findings.Count > findings.Kept())
        std::printf("%s: %d more findings past these\n", name, findings.Count - findings.Kept());
    return findings.Count;
}

bool ReadPrivately(const FileRead& file) {
    return file.Status == FileStatus::Read && !file.OthersRead;
}

// Both files read as the program reads them, and what in them is legal but
// almost surely a mistake.
int CheckSettings(const ServiceOptions& options) {
    LinkReading link;
    ReadLinkSettingsFile(&link);
    RulesReading rules;
    ReadRaceRulesFile(&rules);
    const int findings =
        PrintFindings(link.Findings, kLinkSettingsFile) + PrintFindings(rules.Findings, kRaceRulesFile);
    if (findings == 0) {
        std::printf("%s, %s: nothing found%s\n", kLinkSettingsFile, kRaceRulesFile,
                    options.User != nullptr ? " (read as the user given with --as)" : "");
    } else {
        std::printf("%d finding%s\n", findings, findings == 1 ? "" : "s");
    }
    // Root reads what the service's own user may not.
    if (options.User == nullptr && ReadsEveryFile() && (ReadPrivately(link.File) || ReadPrivately(rules.File)))
        std::printf("note: read as root, who reads any file; --as USER reads them as the service's user does "
                    "(tarvik, for tarvik@.service)\n");
    return findings == 0 ? kServiceExitStopped : kServiceExitFindings;
}

}  // namespace

int ServiceMain(int argc, char** argv) {
    ServiceOptions options;
    char error[128];
    if (!ParseServiceOptions(argc, argv, &options, error, sizeof error)) {
        std::fprintf(stderr, "tarvik-service: %s\n%s", error, kServiceUsage);
        return kServiceExitCannotRun;
    }
    if (options.Help) {
        std::fputs(kServiceUsage, stdout);
        return kServiceExitStopped;
    }
    if (options.Version) {
        std::printf("tarvik-service %s\n", TARVIK_VERSION);
        return kServiceExitStopped;
    }
    // The user first, so that the folder too is entered as that user.
    if (options.User != nullptr) {
        char reason[128];
        if (!ReadAsUser(options.User, reason, sizeof reason)) {
            std::fprintf(stderr, "tarvik-service: cannot read as the user given with --as: %s\n", reason);
            return kServiceExitCannotRun;
        }
    }
    if (options.Directory != nullptr && !ServiceChangeDirectory(options.Directory)) {
        std::fputs("tarvik-service: cannot change to the folder given with --dir\n", stderr);
        // Entered as the service's user: the folder must let it in.
        char group[64];
        if (options.User != nullptr && CurrentGroupName(group, sizeof group))
            std::fprintf(stderr, "tarvik-service: to let the group %s in: chgrp %s FOLDER && chmod 750 FOLDER\n",
                         group, group);
        return kServiceExitCannotRun;
    }
    if (options.Check) return CheckSettings(options);

    ServiceIoStart();
    ServiceConfig config;
    config.Json = options.Json;
    config.UnderJournal = ServiceOutputIsJournal();
    config.WatchdogSeconds = options.WatchdogSeconds;
    ServiceConfigure(config);
    const int code = WinMain(nullptr, 0);
    ServiceIoStop();
    return code;
}
