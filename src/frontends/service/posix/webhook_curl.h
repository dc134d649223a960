// libcurl's multi interface, loaded only in the webhooks' own process
// (webhook_process.cpp): the service itself never maps libcurl or the
// libraries it brings. The calls mirror webhook.h's, one slot a webhook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontends/service/webhook.h"

bool CurlClientStart(char* reason, size_t size);
void CurlClientStop();
bool CurlPostStart(int slot, const char* url, const char* caFile, const char* body, size_t length,
                   uint32_t timeoutMs, WebhookPostEnd* end);
void CurlClientPump();
bool CurlPostEnded(int slot, WebhookPostEnd* end);
void CurlPostCancel(int slot);
// Whether a post is under way.
bool CurlClientBusy();
// Waits until a transfer or `fd` has something to do, at most
// `timeoutMs`.
void CurlClientWait(int fd, int timeoutMs);
