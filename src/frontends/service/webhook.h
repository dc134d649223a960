// The HTTPS client beside the service's cycle: posts a body to a URL and
// tells how it ended, never waiting. One post at a time in each slot (a
// webhook of Notify.toml). TLS is always verified, against the system's
// certificate authorities or a CA file. What it says of a failure names
// nothing of the URL. Backends: libcurl's multi interface driven from the
// cycle (posix/webhook_curl.cpp), WinHTTP (win32/webhook_winhttp.cpp),
// or none (webhook_none.cpp) where neither was built.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kWebhookSlots = 16;
constexpr size_t kWebhookAnswerWidth = 512;

struct WebhookPostEnd {
    int Status = 0;        // the HTTP status; 0 when there was no answer
    char Error[96] = {};   // then why, in the client's words
    char RetryAfter[32] = {};  // the Retry-After header, if any
    char Body[kWebhookAnswerWidth] = {};  // the start of the answer's body
    size_t BodyLength = 0;
};

// Whether a post can be verified against a CA file of its own (ca_file);
// WinHTTP verifies against the Windows certificate store alone.
bool WebhookClientTakesCaFile();
// Once, before the first post; false with the reason when there is no
// client.
bool WebhookClientStart(char* reason, size_t size);
void WebhookClientStop();
// Starts posting `body` (application/json; it must stay as it is until
// the post ends) in `slot`; false when it cannot even start, with the
// reason in `end`.
bool WebhookPostStart(int slot, const char* url, const char* caFile, const char* body, size_t length,
                      uint32_t timeoutMs, WebhookPostEnd* end);
// Moves the posts under way on, without waiting.
void WebhookClientPump();
// True, once, when the post of `slot` has ended, with how.
bool WebhookPostEnded(int slot, WebhookPostEnd* end);
// Gives the post of `slot` up.
void WebhookPostCancel(int slot);
