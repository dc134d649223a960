// The string resources, for platforms without a resource compiler: this
// file also gives those front-ends UiLoadString and UiLoadAccelerators. The
// Windows build carries the same texts in its resource script.
#pragma once

// The text of string resource `id`, or an empty text for an unknown id.
const char* LookupStringResource(int id);
