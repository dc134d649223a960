// A build without an HTTPS client: Notify.toml is still read and
// checked, and the service says at start that nothing can be posted.
#include "frontends/service/webhook.h"
#include "wire/text.h"

bool WebhookClientTakesCaFile() {
    return true;
}

bool WebhookClientStart(char* reason, size_t size) {
    CopyText(reason, size, "built without an HTTPS client (libcurl)");
    return false;
}

void WebhookClientStop() {}

bool WebhookPostStart(int, const char*, const char*, const char*, size_t, uint32_t, WebhookPostEnd* end) {
    *end = WebhookPostEnd{};
    CopyText(end->Error, sizeof end->Error, "no HTTPS client");
    return false;
}

void WebhookClientPump() {}

bool WebhookPostEnded(int, WebhookPostEnd*) {
    return false;
}

void WebhookPostCancel(int) {}
