// The probe built without the hot key component: it knows no component command.
#include "HotKeyProbe.h"

namespace quillet::probe {

bool ExecuteComponentCommand(TProbe&, const std::string&, std::istringstream&, std::string&) {
    return false;
}

void ReleaseComponent(TProbe&) noexcept {}

} // namespace quillet::probe
