// Helpers shared by the external functions.

#include <cstring>

#include "modelica/modelica_internal.h"
#include "platform/locale.h"
#include "platform/sys.h"
#include "source/clocale/clocale_io.h"

using platform::sys;

namespace modelica {

// Looks up errnum's text in the locale object that getCLocale returns, not in the process's
// current locale.
const char *systemErrorText(int errnum) { return platform::errorTextIn(*getCLocale(), errnum); }

// fclose's result is dropped, so a caller that must see a failed close releases the stream and
// closes it itself.
void StreamCloser::operator()(std::FILE *stream) const {
  if (stream != nullptr) sys.fclose(stream);
}

} // namespace modelica
