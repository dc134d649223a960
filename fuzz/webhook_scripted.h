// The HTTPS client of frontends/service/webhook.h for fuzz_webhooks: no
// network, a server the fuzzer plays. Each post is handed to the server
// as it would arrive, and ends as the server's answer says, after so many
// pumps of the client; the client holds each post's body as the real
// ones do, and checks that it stayed as it was until the post ended.
#pragma once

#include <cstddef>

#include "frontends/service/webhook.h"

struct ScriptedAnswer {
    bool StartFails = false;  // WebhookPostStart refuses, with End.Error
    int Pumps = 0;            // pumps of the client before the post ends
    WebhookPostEnd End;
};

// The server, which the fuzzer defines. A post arrives (also when the
// client cannot start it: the fuzzer's checks of what would be posted
// hold for those too): `answer` is how it goes.
void ScriptedServerPost(int slot, const char* url, const char* body, size_t length, ScriptedAnswer* answer);
// The service has learnt how the post of `slot` ended (WebhookPostEnded
// said so).
void ScriptedServerEnded(int slot, const WebhookPostEnd& end);

// Whether WebhookClientStart works; the client stopped, every slot free.
void ScriptedClientReset(bool starts);
bool ScriptedClientStarted();
