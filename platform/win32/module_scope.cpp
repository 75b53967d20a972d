// Windows has no global scope of exported names: a library finds the names
// of another one by its handle (GetProcAddress), and every loaded DLL's
// exports are reachable that way without anything made visible.  So nothing
// is shared, and no handle is taken.
#include "platform/module_scope.h"

namespace platform {

void *moduleShareSymbols(const void *) { return nullptr; }

} // namespace platform
