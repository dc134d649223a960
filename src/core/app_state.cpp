#include "core/app_state.h"

AppState App;

void ResetAppState() {
    App = AppState{};
}
