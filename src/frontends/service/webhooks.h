// The service's webhooks: the events of Notify.toml's choosing, posted to
// each webhook's URL from the service's cycle, paced and retried by its
// queue, every outcome journaled with the host alone. With no webhook
// configured a cycle costs one comparison.
#pragma once

#include <cstdint>

#include "frontends/service/webhook_queue.h"
#include "frontends/service/webhook_settings.h"

// Forgets every webhook and what waited (a fresh run).
void WebhooksReset();
// Puts `reading`'s webhooks in force (at start, at a reload taken). A
// webhook still named as before at the same place keeps what waits for
// it; what waited for one gone is dropped and counted.
void WebhooksConfigure(const NotifyReading& reading, int64_t wallMs);
// One cycle: the events since the last, the posts due, those ended.
// `wallMs` and `now` are the time of day and the tick of one moment.
void WebhooksCycle(uint32_t now, int64_t wallMs);
// Whether anything waits or is under way.
bool WebhooksBusy();
// The end: what is left is dropped, counted and journaled, and the client
// stopped.
void WebhooksFinish(int64_t wallMs);
// How long the stop gives what is queued to go.
constexpr uint32_t kWebhookStopGraceMs = 2000;

// For the metrics: the webhooks in force, and each one's name and counts.
int WebhookCount();
bool WebhookCounters(int index, const char** name, WebhookCounts* counts);
// Every notification dropped since the start, by every webhook there has
// been.
uint64_t WebhooksDroppedTotal();
