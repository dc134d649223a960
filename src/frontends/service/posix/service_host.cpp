// On Linux the service manager is systemd, which starts the program as it
// is (the template unit tarvik@NAME): nothing to register, and the program
// runs at once. Signals stop it and make it read Setup.txt and Rules.toml
// again.
#include <cstdio>

#include "frontends/service/service.h"
#include "frontends/service/service_host.h"

const char* const kServiceUsageForms = "";
const char* const kServiceUsageOptions = "";
const char* const kServiceUsageControl =
    "command). SIGTERM and SIGINT stop it; SIGHUP reads Setup.txt and\n"
    "Rules.toml again.\n";

int ServiceRegister(const ServiceOptions&) {
    std::fputs("tarvik-service: --install and --uninstall are for Windows; under systemd an instance is "
               "tarvik@NAME (systemctl enable --now tarvik@NAME)\n",
               stderr);
    return kServiceExitCannotRun;
}

int ServiceHost(const ServiceOptions& options, int (*run)(const ServiceOptions&)) {
    if (options.Instance != nullptr) {
        std::fputs("tarvik-service: --service is for Windows' service control manager\n", stderr);
        return kServiceExitCannotRun;
    }
    return run(options);
}
