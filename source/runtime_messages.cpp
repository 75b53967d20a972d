// Runtime messages, reports, assertions and model errors.
//
// All text is formatted into bounded buffers in the "C" locale and handed to
// the one process-wide message hook.  The hook pointer is atomic because the
// FMI layer may install it while another thread reports.
#include "source/runtime_messages.h"

#include "model/ModelInstanceData.h"
#include "source/clocale/clocale_io.h"
#include "source/error_path.h"
#include "source/kernel.h"
#include "source/matrixop.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

std::atomic<RuntimeMessageFn> messageHook{nullptr};
std::atomic<RuntimeMessageIntFn> messageIntHook{nullptr};

// A null text reaches the hook as "", so no hook sees null, and with neither hook set the text is
// dropped. The acquire loads pair with the release stores in the setters, so a hook published on
// another thread is seen together with what that thread wrote before publishing it.
void deliver(const char *text, int emit, int level) {
  if (text == nullptr) text = "";
  if (RuntimeMessageFn hook = messageHook.load(std::memory_order_acquire)) {
    hook(text, emit, level);
  } else if (RuntimeMessageIntFn intHook = messageIntHook.load(std::memory_order_acquire)) {
    (void)intHook(text, emit, level);
  }
}

// Used wherever a caller's text feeds %s or the copy loop below, so a null text prints as nothing.
const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

// Builds one line in a fixed buffer; what does not fit is cut, and the line
// stays terminated.
template <std::size_t Size> class LineBuilder {
public:
  // Copies only while one byte is left for the terminator, so at most Size-1 characters are kept:
  // a LineBuilder<300> holds 299. Appends after it is full only rewrite the terminator.
  void append(const char *text) {
    for (const char *p = orEmpty(text); *p != '\0' && length_ + 1 < Size; ++p)
      line_[length_++] = *p;
    line_[length_] = '\0';
  }
  // snprintfC formats in the "C" locale, so the decimal point does not depend on the host locale;
  // 64 bytes hold any %G of a double.
  void appendNumber(double value) {
    char number[64];
    snprintfC(number, sizeof number, "%G", value);
    append(number);
  }
  std::size_t length() const { return length_; }
  const char *text() const { return line_; }
  void clear() {
    length_ = 0;
    line_[0] = '\0';
  }

private:
  // Zero-initialised, so text() on a fresh builder is already an empty string.
  char line_[Size] = {};
  std::size_t length_ = 0;
};

} // namespace

// An int hook installed before is cleared here and is not the value returned.
RuntimeMessageFn setRuntimeMessageHook(RuntimeMessageFn hook) {
  messageIntHook.store(nullptr, std::memory_order_release);
  return messageHook.exchange(hook, std::memory_order_acq_rel);
}

// Gives back no previous hook; whichever hook was set before is discarded.
void setRuntimeMessageHook(RuntimeMessageIntFn hook) {
  messageHook.store(nullptr, std::memory_order_release);
  messageIntHook.store(hook, std::memory_order_release);
}

// Needed because a bare nullptr would be ambiguous between the two pointer overloads.
void setRuntimeMessageHook(decltype(nullptr)) {
  messageHook.store(nullptr, std::memory_order_release);
  messageIntHook.store(nullptr, std::memory_order_release);
}

// ---- log lines -------------------------------------------------------------

void logText(const char *text) { deliver(text, 1, 0); }

void logTextLevel(int level, const char *text) { deliver(text, 1, level); }

void appendPendingText(const char *text) { deliver(text, 0, 0); }

void logTextValue(const char *text, double value) { logTextValueLevel(0, text, value); }

void logTextValueLevel(int level, const char *text, double value) {
  char line[200];
  // The text is cut to 160 characters, so the space and a number with 16 significant digits still
  // fit in the 200 bytes.
  snprintfC(line, sizeof line, "%.160s %.16G", orEmpty(text), value);
  logTextLevel(level, line);
}

// Returns 0 so the log can sit inside an arithmetic expression.
int logTextValueZero(const char *text, double value) {
  logTextValue(text, value);
  return 0;
}

void logTextInt(const char *text, int value) {
  char line[200];
  // The same 160-character cut keeps the line within 200 bytes.
  snprintfC(line, sizeof line, "%.160s %i", orEmpty(text), value);
  logText(line);
}

void logMatrixElement(const char *name, int row, int column, double value) {
  char line[200];
  // For example name "A", row 2, column 3 and value 1.5 give "  A[2, 3] = 1.5".
  snprintfC(line, sizeof line, "  %.160s[%i, %i] = %G", orEmpty(name), row, column, value);
  logText(line);
}

// With n of 0 or less this logs "name = {}". Name "v" with values {1, 2.5} gives "v = {1, 2.5}".
// Text past 1999 characters is cut, closing brace included.
void logVector(const char *name, const double *values, int n) {
  LineBuilder<2000> line;
  line.append(name);
  line.append(" = {");
  for (int i = 0; i < n; ++i) {
    if (i > 0) line.append(", ");
    line.appendNumber(values[i]);
  }
  line.append("}");
  logText(line.text());
}

// Logs "name = {", a blank line, one line per row, a blank line and "};". For rows 2, columns 2
// and leadingDimension 2, element (2,1) is read at index 1 and (1,2) at index 2.
void logMatrix(const char *name, const double *values, int rows, int columns,
               int leadingDimension) {
  LineBuilder<300> line;
  line.append(name);
  line.append(" = ");
  line.append("{");
  logText(line.text());
  logText("");
  for (int i = 1; i <= rows; ++i) {
    line.clear();
    line.append("{");
    for (int j = 1; j <= columns; ++j) {
      if (j > 1) line.append(", ");
      // Once a row passes 200 characters, the part so far goes out as its own line, so the
      // 300-byte buffer keeps room for the next number. A long row then spans several lines, and
      // the later ones do not start with "{".
      if (line.length() > 200) {
        logText(line.text());
        line.clear();
      }
      // Computed in ptrdiff_t so that leadingDimension*(j-1) is not an int product.
      std::ptrdiff_t index = static_cast<std::ptrdiff_t>(i - 1) +
                             static_cast<std::ptrdiff_t>(leadingDimension) * (j - 1);
      line.appendNumber(values[index]);
    }
    line.append("}");
    if (i < rows) line.append(", ");
    logText(line.text());
  }
  logText("");
  logText("};");
}

// *count is the number of rows filled and is raised before writing. For *count 0, n 3, sourceCount
// 2 and source {4, 5}, row 1 gets 4, 5, 0 at indices 0, leadingDimension and 2*leadingDimension.
void appendMatrixRow(double *matrix, int leadingDimension, int n, int *count, const double *source,
                     int sourceCount) {
  *count += 1;
  for (int j = 1; j <= n; ++j) {
    std::ptrdiff_t index = static_cast<std::ptrdiff_t>(*count - 1) +
                           static_cast<std::ptrdiff_t>(leadingDimension) * (j - 1);
    matrix[index] = j <= sourceCount ? source[j - 1] : 0.0;
  }
}

// ---- reports ---------------------------------------------------------------

double runtimeReport(const char *text, int level) {
  // The options of the instance under evaluation decide, whichever instance
  // was instantiated last; outside an evaluation those of the kernel context.
  const ModelInstanceData *evaluating = getCurrentInstance();
  // The instance's iuser wins when it has one. Otherwise getIUSER() decides, and if that is null
  // too, nothing is suppressed.
  const int32_t *options =
      evaluating != nullptr && evaluating->iuser != nullptr ? evaluating->iuser : getIUSER();
  // Quiet only stops the printing: a level other than 1 still unwinds below.
  const bool suppressed = options != nullptr && (options[kIuserOptions] & kOptionQuiet) != 0;
  if (!suppressed) {
    // Only level 1 is a warning, so level 0 gets the error header as well.
    const char *header = level == 1 ? "Warning: The following was detected at time:"
                                    : "Error: The following error was detected at time:";
    logTextValueLevel(level, header, getCurrentTime());
    logTextLevel(level, text);
    // findThreadContext creates no record, so a thread without one prints no function stack.
    ThreadContext *context = findThreadContext();
    if (context != nullptr && context->functionStack != nullptr) {
      logTextLevel(level, "The stack of functions is:");
      // A warning returns into the frames it names: their entries stay.  An
      // error unwinds them, so it pops them as it prints.
      FunctionStackEntry *entry = context->functionStack;
      for (; entry != nullptr; entry = entry->next) logTextLevel(level, entry->name);
      // Only the head pointer is cleared; the entries themselves are not released here.
      if (level != 1) context->functionStack = nullptr;
      logTextLevel(level, "");
    }
  }
  // A warning yields 0.0 so the caller can use the report as a value.
  if (level == 1) return 0.0;
  unwindToRecoveryPoint(level);
}

double raiseModelError(const char *text) {
  runtimeReport(text, 2);
  unwindToRecoveryPoint(2); // not reached: level 2 never returns
}

void runtimeAssert(int ok, const char *condition, const char *message) {
  if (ok != 0) return;
  char text[1000];
  // Each part is cut to 400 characters, so both fit in the 1000 bytes.
  snprintfC(text, sizeof text, "  %.400s\n  Failed condition: %.400s", orEmpty(message),
            orEmpty(condition));
  raiseModelError(text);
}

void runtimeAssertLevel(int ok, const char *condition, const char *message, int level,
                        int *onceFlag) {
  if (ok != 0) return;
  char text[1000];
  snprintfC(text, sizeof text, "  %.400s\n  Failed condition: %.400s\n", orEmpty(message),
            orEmpty(condition));
  if (level == 1) {
    // With a flag, only the first failure reports and sets it to 1, and later failures return
    // silently. Without a flag, every failure reports. The flag is used only at level 1.
    if (onceFlag != nullptr && *onceFlag == 1) return;
    if (onceFlag != nullptr) *onceFlag = 1;
    runtimeReport(text, 1);
    return;
  }
  raiseModelError(text);
}

double modelDivisionError(const char *numeratorText, double numerator, const char *denominatorText,
                          double denominator) {
  char text[1000];
  // %g gives six significant digits: "x" / "y" with 1 and 0 reads "(x) / (y) = (1) / (0)".
  snprintfC(text, sizeof text,
            "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n",
            orEmpty(numeratorText), orEmpty(denominatorText), numerator, denominator);
  raiseModelError(text);
}

double modelReciprocalError(const char *denominatorText, double denominator) {
  // The numerator text is "1.0", so denominator "a" at 0 reads "(1.0) / (a) = (1) / (0)".
  modelDivisionError("1.0", 1.0, denominatorText, denominator);
}

double modelFunctionError(const char *argumentText, double argument, const char *functionName) {
  char text[1000];
  // The function name goes in uncut, so only the 1000-byte bound limits it. "sqrt" of "x" at -1
  // reads "Model error - sqrt (x) = sqrt (-1)".
  snprintfC(text, sizeof text, "\nModel error - %s (%.400s) = %s (%g)\n", orEmpty(functionName),
            orEmpty(argumentText), orEmpty(functionName), argument);
  raiseModelError(text);
}
