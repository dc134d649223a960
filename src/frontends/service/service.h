// tarvik-service: the program with no screen. It is the same program, the
// one main loop over the same settings and rules; this front-end's
// backend does, once a cycle from the loop's message pump, what a person
// does at the window and more: it opens the link and announces Tarvik at
// start (H then S), keeps trying when the listen port is taken, watches
// for a silent simulator and logs in again, sends the lines read on
// standard input, obeys stop and reload requests, tells systemd how it
// is, and journals every event on standard output.
#pragma once

#include <cstdint>

#include "frontends/service/service_options.h"

// What an operator checks when the simulator never answers: said in the
// journal, in systemd's status line and by the webhooks alike.
inline constexpr char kUnansweredAdvice[] =
    "the address and ports in orvane_cfg.txt, the admin password, and that the simulator's admin "
    "interface is on and reachable";

struct ServiceConfig {
    bool Json = false;
    bool UnderJournal = false;  // standard output is systemd's journal
    bool Verbose = false;       // debug lines journaled too
    uint32_t WatchdogSeconds = kDefaultWatchdogSeconds;
    uint32_t AnswerTimeoutSeconds = kDefaultAnswerTimeoutSeconds;
    // The metrics file (--metrics), or null; the instance's name that
    // labels its series.
    const char* MetricsPath = nullptr;
    const char* ServerName = "";
    // The command socket is listening (--control): polled once a cycle.
    bool Control = false;
};

// Before the loop starts: forgets any earlier run.
void ServiceConfigure(const ServiceConfig& config);

// One cycle's work, from the message pump. False when the service is to
// end, with the process's exit code in `exitCode`.
bool ServiceCycle(int* exitCode);

// The program: options, then --check, --version, --help or the loop.
// Arguments are UTF-8.
int ServiceMain(int argc, char** argv);

constexpr int kServiceExitStopped = 0;
constexpr int kServiceExitFindings = 1;
constexpr int kServiceExitCannotRun = 2;
// How often a listen port that cannot be bound is tried again.
constexpr uint32_t kBindRetryMs = 5000;
// Lines of standard input handled in one cycle at the most; more wait.
constexpr int kCommandsPerCycle = 10;
// Requests of the command socket answered in one cycle at the most.
constexpr int kControlRequestsPerCycle = 4;
// How often the metrics file is written when nothing changes.
constexpr uint32_t kMetricsPeriodMs = 15000;
