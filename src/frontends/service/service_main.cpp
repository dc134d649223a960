// The program's start: options, then --help, --version, --check, or the
// one main loop with this front-end as its user interface.
#include <cstdio>

#include "app/main_loop.h"
#include "frontends/service/journal.h"
#include "frontends/service/service.h"
#include "frontends/service/service_io.h"
#include "frontends/service/service_options.h"
#include "settings/settings_check.h"
#include "tarvik_version.h"

namespace {

void PrintFinding(const char* finding, void*) {
    std::printf("%s\n", finding);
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
    if (options.Directory != nullptr && !ServiceChangeDirectory(options.Directory)) {
        char folder[512];
        QuoteLocalText(folder, sizeof folder, options.Directory);
        std::fprintf(stderr, "tarvik-service: cannot change to the folder %s given with --dir\n", folder);
        return kServiceExitCannotRun;
    }
    if (options.Check) {
        const int findings = CheckSettings(PrintFinding, nullptr);
        if (findings == 0) {
            std::printf("%s, %s: nothing found\n", kLinkSettingsFile, kRaceRulesFile);
        } else {
            std::printf("%d finding%s\n", findings, findings == 1 ? "" : "s");
        }
        return findings == 0 ? kServiceExitStopped : kServiceExitFindings;
    }

    ServiceIoStart();
    ServiceConfig config;
    config.Json = options.Json;
    config.UnderJournal = ServiceOutputIsJournal();
    config.Verbose = options.Verbose;
    config.WatchdogSeconds = options.WatchdogSeconds;
    config.AnswerTimeoutSeconds = options.AnswerTimeoutSeconds;
    ServiceConfigure(config);
    const int code = WinMain(nullptr, 0);
    ServiceIoStop();
    return code;
}
