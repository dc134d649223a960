// What differs with the system the service runs on, beyond its system
// calls: the platform's part of --help, registering an instance with the
// system's service manager, and running under that manager. One backend a
// platform: posix/service_host.cpp (systemd starts the program as it is),
// win32/service_scm.cpp and win32/service_usage.cpp (the service control
// manager).
#pragma once

#include "frontends/service/service_options.h"

// The platform's pieces of --help: further forms of the command line
// (whole lines of the synopsis), further options (lines of the option
// list), and how a running service is stopped and made to read Setup.txt
// again (the end of a sentence that begins "Standard input: ...").
extern const char* const kServiceUsageForms;
extern const char* const kServiceUsageOptions;
extern const char* const kServiceUsageControl;

// --install NAME or --uninstall NAME, with what it says printed: the exit
// code.
int ServiceRegister(const ServiceOptions& options);

// Runs `run` with `options` and returns its exit code: at once, or, for
// --service NAME, as the service manager's instance once the manager has
// handed it over, reporting its state to the manager throughout.
int ServiceHost(const ServiceOptions& options, int (*run)(const ServiceOptions&));
