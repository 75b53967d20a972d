// Matrix records, the message buffer, the stop hook and the seams shared by
// the readers and writers.
#include "matfile/amat_internal.h"

#include "platform/heap.h"
#include "platform/locale.h"
#include "platform/sys.h"
#include "platform/threadslot.h"
#include "source/clocale/clocale_io.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

namespace {

// Per thread, so that two threads using matrix files never write the same
// buffer; within one thread it behaves as one process-wide buffer.
struct MessageBuffer {
  // The text starts as "No message.", so reading the buffer before any failure yields that text
  // rather than an empty string.
  char text[AMAT_MESSAGE_SIZE] = "No message.";
};
platform::ThreadBlock<MessageBuffer> threadMessage;
// The buffer of a thread that can have no per-thread blocks (no memory for
// its record): shared by such threads.
MessageBuffer sharedMessage;

// An atomic, so one thread can install a hook while another queries it; null means no hook is set.
std::atomic<AmatStopHook> amatStopHook{nullptr};

} // namespace

char *amatMessageBuffer() {
  MessageBuffer *own = threadMessage.get();
  // get() gives null when the thread has no block of its own, and such threads then write the one
  // shared buffer.
  return own != nullptr ? own->text : sharedMessage.text;
}

// Returns the previous hook, so a caller can put it back after its own work.
AmatStopHook amatSetStopHook(AmatStopHook hook) { return amatStopHook.exchange(hook); }

bool amatStopRequested() {
  AmatStopHook hook = amatStopHook.load();
  // A stop counts as requested only when a hook is installed and it returns nonzero.
  return hook != nullptr && hook() != 0;
}

// ---- messages -------------------------------------------------------------------

int32_t amatFail(int32_t result, const char *format, ...) {
  // The result is handed back unchanged, so a caller can record the message and return its code in
  // one statement.
  va_list args;
  va_start(args, format);
  (void)vsnprintfC(amatMessage, AMAT_MESSAGE_SIZE, format, args);
  va_end(args);
  return result;
}

const char *amatErrorText(int error) {
  // In the current locale's language; valid until the thread's next call.
  return platform::errorTextIn(nullptr, error);
}

// Reads errno when called, so it must run before any other call can overwrite errno.
const char *amatErrorText() { return amatErrorText(errno); }

int32_t amatNullPointer(int32_t result) { return amatFail(result, "Unexpected null-pointer"); }

const char *amatElementName(int32_t type) {
  switch (type) {
  case integerMatrix:
    return "integer";
  case realMatrix:
  case realRowMatrix:
    return "real";
  case doubleMatrix:
  case doubleRowMatrix:
    return "double";
  case charMatrix:
    return "char";
  default:
    return "unknown";
  }
}

const char *amatTypeName(int32_t type) {
  static constexpr const char *names[] = {"voidMatrix",     "integerMatrix", "realMatrix",
                                          "doubleMatrix",   "charMatrix",    "realRowMatrix",
                                          "doubleRowMatrix"};
  // Any type below 0 or above doubleRowMatrix yields "unknown"; all other values index the names
  // table directly.
  return type >= 0 && type <= doubleRowMatrix ? names[type] : "unknown";
}

// ---- heap -------------------------------------------------------------------------

void *amatAlloc(int64_t count, int64_t size) {
  if (count < 0 || size < 0) return nullptr;
  // An empty request becomes a one-byte request, so a zero count or size still asks for a real
  // zeroed block.
  if (count == 0 || size == 0) count = size = 1;
  // Guards the product: for example, a count of 2^62 with a size of 4 exceeds the int64 maximum
  // and yields null instead of wrapping.
  if (count > std::numeric_limits<int64_t>::max() / size) return nullptr;
  return platform::heapAllocZeroed(static_cast<std::size_t>(count), static_cast<std::size_t>(size));
}

void amatRelease(void *block) { platform::heapFree(block); }

char *amatCopyText(const char *text) {
  // n counts the terminating NUL, so the copy is a complete string; text must not be null.
  std::size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(amatAlloc(static_cast<int64_t>(n), 1));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// ---- streams ----------------------------------------------------------------------

int64_t amatFileBytes(std::FILE *stream) {
  struct stat st;
  // A failed fstat or a non-regular stream, such as a pipe, reports 0 bytes.
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t amatBytesLeft(std::FILE *stream) {
  int64_t size = amatFileBytes(stream);
  off_t at = ftello(stream);
  // A failed ftello or a position at or past the end gives 0, never a negative count; size 100 at
  // position 30 gives 70.
  if (at < 0 || static_cast<int64_t>(at) >= size) return 0;
  return size - static_cast<int64_t>(at);
}

void amatEncodeHeader(const int32_t header[5], unsigned char bytes[20]) {
  for (int k = 0; k < 5; ++k) {
    auto v = static_cast<uint32_t>(header[k]);
    // Little-endian whatever the host order: 0x01020304 becomes the bytes 04 03 02 01.
    for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<unsigned char>(v >> (8 * b));
  }
}

void amatDecodeHeader(const unsigned char bytes[20], int32_t header[5]) {
  for (int k = 0; k < 5; ++k) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(bytes[4 * k + b]) << (8 * b);
    // Rebuilds each word from its bytes, low byte first, which is the inverse of amatEncodeHeader.
    header[k] = static_cast<int32_t>(v);
  }
}

int32_t amatToInt32(double value) {
  // NaN gives 0 and out-of-range values saturate, so 3e9 gives INT32_MAX; other values truncate
  // toward zero, so -2.9 gives -2.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// ---- matrix records ---------------------------------------------------------------

void amatInitMatrix(AmatMatrix *m) {
  if (m != nullptr) *m = AmatMatrix{};
}

// name and data are stored without copying, and amatFreeMatrix later releases both, so the record
// takes over ownership of them.
void amatSetMatrix(const char *name, int nrow, int ncol, int type, void *data, AmatMatrix *m) {
  if (m == nullptr) return;
  *m = AmatMatrix{const_cast<char *>(name), nrow, ncol, type, data, 0, 0};
}

void amatReleaseRows(char **rows, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    // Each slot is nulled after release, so the array keeps no dangling pointers.
    amatRelease(rows[i]);
    rows[i] = nullptr;
  }
}

void amatFreeText(char **rows, int n) {
  if (rows == nullptr) return;
  amatReleaseRows(rows, n);
  amatRelease(rows);
}

void amatFreeMatrix(AmatMatrix *m) {
  // After releasing, the record is reset to empty, so its old pointers are not kept.
  if (m == nullptr) return;
  amatRelease(m->name);
  if (m->type == charMatrix) {
    // Text matrices hold one string per row, nrow rows in all.
    amatFreeText(static_cast<char **>(m->data), m->nrow);
  } else if (amatIsRowType(m->type) && m->data != nullptr) {
    // Row types hold an array of nrow separate row blocks, each released before the array itself.
    auto **rows = static_cast<void **>(m->data);
    for (int i = 0; i < m->nrow; ++i) amatRelease(rows[i]);
    amatRelease(rows);
  } else {
    // All other types keep their elements in one block.
    amatRelease(m->data);
  }
  *m = AmatMatrix{};
}
