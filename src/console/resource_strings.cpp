/*
 * Finds string resources by a linear search of a fixed table and copies them into the caller's
 * buffer.
 */
#include "console/resource_strings.h"

#include "platform/ui.h"
#include "platform/ui_resources.h"
#include "tarvik_version.h"
#include "wire/text.h"

namespace {

struct StringResource {
    int Id;
    const char* Text;
};

constexpr StringResource kStrings[] = {
    {IDS_APP_TITLE, TEXT_APP_TITLE},
    {IDS_CLASS_NAME, TEXT_CLASS_NAME},
    {IDS_ABOUT_CAPTION, TEXT_ABOUT_CAPTION},
    {IDS_ABOUT_VERSION, TEXT_ABOUT_VERSION},
    {IDS_ABOUT_RELEASE, TEXT_ABOUT_RELEASE},
};

}  // namespace

const char* LookupStringResource(int id) {
    for (const StringResource& entry : kStrings)
        if (entry.Id == id) return entry.Text;
    // An empty text instead of null lets UiLoadString copy the result unchecked.
    return "";
}

void UiLoadString(UiHandle, int id, char* buffer, int size) {
    // Sizes of zero or less are turned away before the cast, which would make -1 a huge size_t.
    if (size > 0) CopyText(buffer, static_cast<size_t>(size), LookupStringResource(id));
}

// There are no accelerators to load: the window never translates them.
void UiLoadAccelerators(UiHandle, int) {}
