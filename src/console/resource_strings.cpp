#include "console/resource_strings.h"

#include "platform/ui.h"
#include "wire/text.h"

namespace {

struct StringResource {
    int Id;
    const char* Text;
};

constexpr StringResource kStrings[] = {
    {kTitleStringId, "Tarvik"},
    {kClassStringId, "TARVIK"},
};

}  // namespace

const char* LookupStringResource(int id) {
    for (const StringResource& entry : kStrings)
        if (entry.Id == id) return entry.Text;
    return "";
}

void UiLoadString(UiHandle, int id, char* buffer, int size) {
    if (size > 0) CopyText(buffer, static_cast<size_t>(size), LookupStringResource(id));
}

// There are no accelerators to load: the window never translates them.
void UiLoadAccelerators(UiHandle, int) {}
