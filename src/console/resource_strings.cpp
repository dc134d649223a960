#include "console/resource_strings.h"

#include "console/ui.h"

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
