// Evaluation memory: the per-thread record, the bump buffers with their
// exhaustion messages, marks, the character area and the persistent buffers.
#include "platform/heap.h"
#include "platform/threadslot.h"
#include "source/ModelicaUtilities.h"
#include "source/error_path.h"
#include "source/matrixop.h"
#include "source/runtime_messages.h"
#include "tests/runtime/support.h"
#include "tests/support/threads.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

using MemoryTest = RuntimeTest;

// Builds the text the tests expect as the second captured message of a failed buffer check: the
// message indented by two spaces, then the failed condition on its own line.
std::string assertionText(const char *message, const char *condition) {
  return std::string("  ") + message + "\n  Failed condition: " + condition;
}

// Runs body under a recovery point; whether the error path was taken.
bool fails(const std::function<void()> &body) {
  // run reports whether body finished, and returns false when the error path left it, so fails
  // negates it.
  ErrorRecoveryScope scope;
  return !scope.run(body);
}

// These texts are compared verbatim with what the runtime reports, so any change to the runtime's
// wording must be made here too.
const char *const kRealMessage =
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can change the memory size by setting the variable "
    "Advanced.RealBufferSize.";
const char *const kIntegerMessage =
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in "
    "pralix/source/matrixop.";
const char *const kSizeMessage =
    "Out of memory for array dimensions\nIt could due to too many matrices, infinite "
    "recursion, or uninitialized variables.\nYou can increase the size of 'Sizebuffer' in "
    "pralix/source/matrixop.";
const char *const kStringMessage =
    "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in "
    "pralix/source/matrixop.";

// Describes one per-thread buffer. size is its element count, alloc wraps the typed allocator so
// that all four fit one table, and condition is the text the failed check reports.
struct BufferCase {
  const char *name;
  int size;
  std::function<const void *(int)> alloc;
  const char *condition;
  const char *message;
};

const BufferCase kThreadBuffers[] = {
    {"Realbuffer", RealbufferSize, [](int n) -> const void * { return allocRealbuffer(n); },
     "currentMark.place.Realbuffer<EndRealbuffer", kRealMessage},
    {"Integerbuffer", IntegerbufferSize,
     [](int n) -> const void * { return allocIntegerbuffer(n); },
     "currentMark.place.Integerbuffer<EndIntegerbuffer", kIntegerMessage},
    {"Sizebuffer", SizebufferSize, [](int n) -> const void * { return allocSizebuffer(n); },
     "currentMark.place.Sizebuffer<EndSizebuffer", kSizeMessage},
    {"Stringbuffer", StringbufferSize, [](int n) -> const void * { return allocStringbuffer(n); },
     "currentMark.place.Stringbuffer<EndStringbuffer", kStringMessage},
};

// A fresh thread gets its record from getThreadContext, the same pointer on each call. Its copy
// equals a zero-filled record, so creating the record allocates no buffers. findThreadContext only
// looks up: found starts non-null, so null afterwards shows that the call returned it.
TEST(ThreadRecord, RecordAloneHasNoBuffersAndAnIdleThreadAllocatesNothing) {
  ThreadContext copy{};
  ThreadContext *seen = nullptr;
  testsupport::Thread([&] {
    seen = getThreadContext();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(getThreadContext(), seen);
    copy = *seen;
  }).join();
  const ThreadContext zero{};
  EXPECT_EQ(std::memcmp(&copy, &zero, sizeof zero), 0) << "the record starts zero-filled";

  ThreadContext *found = reinterpret_cast<ThreadContext *>(1);
  testsupport::Thread([&] { found = findThreadContext(); }).join();
  EXPECT_EQ(found, nullptr) << "looking the record up does not create it";
}

// A buffer of size elements hands out size - 1. After allocating size - 1, even a request of 0
// still succeeds. A single request of size fails, sets the instance status to 1 and adds the
// buffer's message as the second captured text.
TEST_F(MemoryTest, BuffersGiveAllButTheirLastElementThenFailWithTheirMessage) {
  for (const BufferCase &c : kThreadBuffers) {
    SCOPED_TRACE(c.name);
    endEvaluation();
    clearMessages();
    const void *first = nullptr;
    EXPECT_FALSE(fails([&] { first = c.alloc(c.size - 1); }));
    EXPECT_FALSE(fails([&] { c.alloc(0); }));
    endEvaluation();
    EXPECT_EQ(c.alloc(1), first) << "endEvaluation starts over at the buffer start";

    endEvaluation();
    // Cleared first, so that a status of 1 afterwards can only come from this failure.
    fakeInstance().status = 0;
    EXPECT_TRUE(fails([&] { c.alloc(c.size); }));
    EXPECT_EQ(fakeInstance().status, 1);
    const auto texts = capturedTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], assertionText(c.message, c.condition));
    EXPECT_TRUE(fails([&] { c.alloc(1); })) << "an exhausted buffer stays exhausted";
    EXPECT_TRUE(fails([&] { c.alloc(0); }));

    // Only endEvaluation lifts the exhaustion, and the next allocation starts again at first.
    endEvaluation();
    EXPECT_EQ(c.alloc(1), first);
  }
}

// -1, -1000000 and 2147483647 each fail with the buffer's message. The checks below show that no
// position ended more than one past its buffer's end, and that the real position did not move
// below its start for a negative count.
TEST_F(MemoryTest, NegativeAndHugeRequestsFailWithoutMovingPastTheBuffer) {
  for (const BufferCase &c : kThreadBuffers) {
    for (int n : {-1, -1000000, 2147483647}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
      endEvaluation();
      clearMessages();
      EXPECT_TRUE(fails([&] { c.alloc(n); }));
      const auto texts = capturedTexts();
      ASSERT_EQ(texts.size(), 2u);
      EXPECT_EQ(texts[1], assertionText(c.message, c.condition));
      ThreadContext *t = getThreadContext();
      // Every position stays within its buffer (at most one past its end).
      EXPECT_LE(t->currentMark.place.Realbuffer, t->EndRealbuffer);
      EXPECT_GE(t->currentMark.place.Realbuffer, t->startMark.place.Realbuffer);
      EXPECT_LE(t->currentMark.place.Integerbuffer, t->EndIntegerbuffer);
      EXPECT_LE(t->currentMark.place.Sizebuffer, t->EndSizebuffer);
      EXPECT_LE(t->currentMark.place.Stringbuffer, t->EndStringbuffer);
    }
  }
}

// saveMark returns the current mark and sets savedPlace to its place. releaseToSavedPlace then
// rewinds only the place, and restoreMark copies back the whole mark, savedPlace included. The 3
// reals and 2 integers allocated first make the saved place differ from the buffer starts, which
// resetMarks returns to.
TEST_F(MemoryTest, MarksReleaseExactlyWhatWasAllocatedSinceTheirSave) {
  allocRealbuffer(3);
  allocIntegerbuffer(2);
  ThreadContext *t = getThreadContext();
  const MemoryMark before = t->currentMark;

  MemoryMark saved = saveMark();
  EXPECT_EQ(std::memcmp(&saved, &before, sizeof saved), 0);
  EXPECT_EQ(t->currentMark.savedPlace.Realbuffer, before.place.Realbuffer);
  double *r = allocRealbuffer(10);
  allocSizebuffer(4);
  allocStringbuffer(5);
  EXPECT_EQ(r, before.place.Realbuffer);

  releaseToSavedPlace();
  EXPECT_EQ(std::memcmp(&t->currentMark.place, &before.place, sizeof(BufferPlace)), 0);

  allocRealbuffer(7);
  restoreMark(saved);
  EXPECT_EQ(std::memcmp(&t->currentMark, &before, sizeof before), 0)
      << "both parts of the mark, savedPlace included";

  BufferPlace place{};
  saveMarkPlace(&place);
  EXPECT_EQ(std::memcmp(&place, &before.place, sizeof place), 0);
  // saveMarkPlace accepts a null target.
  saveMarkPlace(nullptr);

  resetMarks();
  EXPECT_EQ(std::memcmp(&t->currentMark, &t->startMark, sizeof(MemoryMark)), 0);
}

// MarkGuard rewinds the real position when its scope ends normally. When raiseModelError leaves
// through the recovery point, the 100 reals stay allocated and the position is start + 100.
TEST_F(MemoryTest, MarkGuardReleasesOnReturnButKeepsTemporariesOfAFailedEvaluation) {
  ThreadContext *t = getThreadContext();
  allocRealbuffer(1);
  double *const start = t->currentMark.place.Realbuffer;
  {
    MarkGuard guard;
    allocRealbuffer(100);
  }
  EXPECT_EQ(t->currentMark.place.Realbuffer, start);

  EXPECT_TRUE(fails([&] {
    MarkGuard guard;
    allocRealbuffer(100);
    raiseModelError("boom");
  }));
  EXPECT_EQ(t->currentMark.place.Realbuffer, start + 100)
      << "the error path leaves the temporaries until the next completed evaluation";
}

// The condition stringmark+len+1<Endsimplestring makes the area 10000 characters. 9998 characters
// and a terminator move the mark by 9999, while 9999 would need the mark to reach the end and
// fails. Negative and overflowing lengths fail with the same message without moving the mark.
TEST_F(MemoryTest, CharacterAreaHandsOutAllButItsLastCharacter) {
  char *start = getStringMark();
  ASSERT_NE(start, nullptr);
  char *s = nullptr;
  EXPECT_FALSE(fails([&] { s = allocSimplestring(9998); }));
  EXPECT_EQ(s, start);
  EXPECT_EQ(getStringMark(), start + 9999);

  endEvaluation();
  for (int len : {9999, -1, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(len);
    clearMessages();
    EXPECT_TRUE(fails([&] { allocSimplestring(len); }));
    EXPECT_EQ(getStringMark(), start) << "a failed request does not move the mark";
    const auto texts = capturedTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1],
              assertionText("Room to allocate string", "stringmark+len+1<Endsimplestring"));
  }

  setStringMark(start + 5);
  EXPECT_EQ(getStringMark(), start + 5);
  // A null mark is ignored, and the previous mark stays.
  setStringMark(nullptr);
  EXPECT_EQ(getStringMark(), start + 5);
}

// releaseStringsKeeping releases the area down to mark but keeps one string. "hello" is moved down
// to mark, and the new mark is mark + 6, past its five characters and terminator.
TEST_F(MemoryTest, ReleaseStringsKeepingMovesAKeptStringDownToTheMark) {
  char *mark = getStringMark();
  char *junk = allocSimplestring(20);
  std::strcpy(junk, "temporary");
  char *kept = allocSimplestring(5);
  std::strcpy(kept, "hello");

  const char *result = releaseStringsKeeping(kept, mark);
  EXPECT_EQ(result, mark);
  EXPECT_STREQ(result, "hello");
  EXPECT_EQ(getStringMark(), mark + 6) << "just behind the terminator";

  // A string below the mark (or outside the area) only releases to the mark.
  char *low = mark;
  char *newMark = allocSimplestring(3);
  allocSimplestring(10);
  const char *literal = "literal";
  EXPECT_EQ(releaseStringsKeeping(literal, newMark), literal);
  EXPECT_EQ(getStringMark(), newMark);
  EXPECT_EQ(releaseStringsKeeping(low, newMark), low);
  EXPECT_EQ(getStringMark(), newMark);

  // A string that reaches beyond the allocated part is left alone.
  char *half = allocSimplestring(2);
  std::memcpy(half, "abcdef", 7); // writes past the two allocated characters
  char *const markBefore = getStringMark();
  // Here not even the release to newMark happens: the mark is left where it was.
  EXPECT_EQ(releaseStringsKeeping(half, newMark), half);
  EXPECT_EQ(getStringMark(), markBefore);
}

// releaseThreadBuffers drops the buffers and the character area from the record and leaves their
// pointers null, while other fields such as externalCallState stay. The next allocation makes new,
// zero-filled buffers, so the 42.0 written before cannot show up.
TEST_F(MemoryTest, ReleasedBuffersComeBackFreshAndZeroFilled) {
  double *r = allocRealbuffer(4);
  for (int i = 0; i < 4; ++i) r[i] = 42.0;
  allocRealbuffer(10);
  char *s = allocSimplestring(3);
  std::strcpy(s, "abc");
  ThreadContext *t = getThreadContext();
  t->externalCallState = 7;

  releaseThreadBuffers();
  EXPECT_EQ(t->EndRealbuffer, nullptr);
  EXPECT_EQ(t->simplestring, nullptr);
  EXPECT_EQ(t->currentMark.place.Realbuffer, nullptr);
  EXPECT_EQ(t->externalCallState, 7) << "only the buffers go";

  double *fresh = allocRealbuffer(4);
  EXPECT_EQ(fresh, t->startMark.place.Realbuffer) << "starts at the new buffer's beginning";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fresh[i], 0.0);
  EXPECT_EQ(getStringMark(), t->simplestring);
  EXPECT_EQ(t->simplestring[0], '\0');
  freeThreadBuffers(nullptr);
}

TEST_F(MemoryTest, EndEvaluationResetsMarksStackAndExternalState) {
  ThreadContext *t = getThreadContext();
  allocRealbuffer(5);
  allocSimplestring(5);
  // entry lives on this test's stack, so the record must not keep pointing at it. endEvaluation
  // clears functionStack along with the marks and externalCallState.
  FunctionStackEntry entry{"f", nullptr};
  t->functionStack = &entry;
  t->externalCallState = 3;
  endEvaluation();
  EXPECT_EQ(std::memcmp(&t->currentMark, &t->startMark, sizeof(MemoryMark)), 0);
  EXPECT_EQ(getStringMark(), t->simplestring);
  EXPECT_EQ(t->functionStack, nullptr);
  EXPECT_EQ(t->externalCallState, 0);
}

// Only strings inside the character area are copied. A literal comes back unchanged with the
// persistent mark unmoved, while "abcd" is copied to the persistent mark, which then advances by
// 5: four characters and a terminator.
TEST_F(MemoryTest, CopyStringToNonCopiesOnlyStringsOfTheCharacterArea) {
  const char *literal = "constant text";
  char *const before = startstringmarkNon;
  EXPECT_EQ(copyStringToNon(literal), literal);
  EXPECT_EQ(startstringmarkNon, before);

  char *temp = allocSimplestring(4);
  std::strcpy(temp, "abcd");
  char *copy = copyStringToNon(temp);
  EXPECT_NE(copy, temp);
  EXPECT_EQ(copy, before);
  EXPECT_STREQ(copy, "abcd");
  EXPECT_EQ(startstringmarkNon, before + 5);
  EXPECT_EQ(copyStringToNon(copy), copy) << "an already persistent string stays";
}

// The persistent buffers are process-wide and never released; the test puts
// their positions back so that it can exhaust them.
TEST_F(MemoryTest, PersistentBuffersFailAtTheirBoundWithTheSameMessages) {
  struct NonCase {
    const char *name;
    // room returns the number of elements left between the persistent position and its end.
    std::function<int()> room;
    std::function<const void *(int)> alloc;
    const char *condition;
    const char *message;
  };
  const NonCase cases[] = {
      {"RealbufferNon", [] { return int(EndRealbufferNon - currentMarkNon.place.Realbuffer); },
       [](int n) -> const void * { return allocRealbufferNon(n); },
       "currentMarkNon.place.Realbuffer<EndRealbufferNon", kRealMessage},
      {"IntegerbufferNon",
       [] { return int(EndIntegerbufferNon - currentMarkNon.place.Integerbuffer); },
       [](int n) -> const void * { return allocIntegerbufferNon(n); },
       "currentMarkNon.place.Integerbuffer<EndIntegerbufferNon", kIntegerMessage},
      {"SizebufferNon", [] { return int(EndSizebufferNon - currentMarkNon.place.Sizebuffer); },
       [](int n) -> const void * { return allocSizebufferNon(n); },
       "currentMarkNon.place.Sizebuffer<EndSizebufferNon", kSizeMessage},
      {"StringbufferNon",
       [] { return int(EndStringbufferNon - currentMarkNon.place.Stringbuffer); },
       [](int n) -> const void * { return allocStringbufferNon(n); },
       "currentMarkNon.place.Stringbuffer<EndStringbufferNon", kStringMessage},
  };
  // Each persistent buffer has a fixed element count: 70000 reals, 500000 integers, 500000 sizes
  // and 10000 string elements.
  EXPECT_EQ(EndRealbufferNon - RealbufferNonStart(), 70000);
  EXPECT_EQ(EndIntegerbufferNon - IntegerbufferNonStart(), 500000);
  EXPECT_EQ(EndSizebufferNon - SizebufferNonStart(), 500000);
  EXPECT_EQ(EndStringbufferNon - StringbufferNonStart(), 10000);
  // The persistent marks are shared by the whole process. Saving them here and restoring them
  // after the loop keeps later tests from finding these buffers exhausted.
  const MemoryMark saved = currentMarkNon;
  for (const NonCase &c : cases) {
    SCOPED_TRACE(c.name);
    clearMessages();
    const int room = c.room();
    // Allocating room - 1 leaves exactly one element, which is never handed out. With 70000 reals
    // left, 69999 succeed and the next request of 1 fails.
    EXPECT_FALSE(fails([&] { c.alloc(room - 1); }));
    EXPECT_EQ(c.room(), 1);
    EXPECT_TRUE(fails([&] { c.alloc(1); })) << "the last element is never handed out";
    const auto texts = capturedTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], assertionText(c.message, c.condition));
    EXPECT_TRUE(fails([&] { c.alloc(-1); }));
  }
  currentMarkNon = saved;
}

// The barriers make both threads hold their first 1000 reals while each allocates and writes
// another 1000. If the threads shared a buffer, one thread's second chunk would overwrite the
// other's first, which intact would catch.
TEST_F(MemoryTest, TwoThreadsEvaluatingAtOnceUseSeparateBuffers) {
  testsupport::Barrier sync(2);
  double *seen[2] = {};
  bool intact[2] = {};
  auto worker = [&](int k) {
    double *r = allocRealbuffer(1000);
    for (int i = 0; i < 1000; ++i) r[i] = k + i;
    seen[k] = r;
    sync.arriveAndWait(); // both threads hold their temporaries now
    double *more = allocRealbuffer(1000);
    for (int i = 0; i < 1000; ++i) more[i] = -k;
    sync.arriveAndWait();
    bool ok = true;
    for (int i = 0; i < 1000; ++i) ok = ok && r[i] == k + i;
    intact[k] = ok;
    endEvaluation();
  };
  const int recordsBefore = platform::threadSlotCount();
  testsupport::Thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(platform::threadSlotCount(), recordsBefore) << "ended threads released their records";
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_TRUE(intact[0]);
  EXPECT_TRUE(intact[1]);
}

} // namespace

namespace {

// StringElementsToNon hands back the same dims and data arrays and rewrites data in place. The
// element in the character area is replaced by a persistent copy with the same text, and the
// literal stays.
TEST_F(MemoryTest, StringElementsToNonMovesOnlyTheCharactersOfTemporaries) {
  struct Strings {
    int ndims;
    int *dims;
    char **data;
  };
  int dims[2] = {1, 2};
  char *temp = allocSimplestring(2);
  std::strcpy(temp, "hi");
  char literal[] = "lit";
  char *data[2] = {temp, literal};
  const Strings a{2, dims, data};
  const Strings b = StringElementsToNon(a);
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(b.dims, dims);
  EXPECT_NE(data[0], temp) << "the caller's array sees the persistent copy";
  EXPECT_STREQ(data[0], "hi");
  EXPECT_EQ(data[1], literal);
}

} // namespace

namespace {

// When the heap refuses the record or a buffer, nothing half-made is kept and
// the allocators report their buffer as exhausted.
TEST_F(MemoryTest, HeapFailuresLeaveNoRecordOrNoBuffersAndFailAllocations) {
  // heapFailFrom(n) makes the heap refuse requests from the n-th on. With n = 1 the record itself
  // is refused, and for larger n the record is made but a buffer is refused. Either way every
  // allocator fails, the saved mark has null places and the string mark stays null until
  // heapFailFrom(0) lets the heap give again.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    testsupport::Thread([n] {
      platform::heapFailFrom(n);
      ThreadContext *t = getThreadContext();
      EXPECT_EQ(t == nullptr, n == 1) << "the record is the first allocation";
      EXPECT_TRUE(fails([] { allocIntegerbuffer(1); }));
      EXPECT_TRUE(fails([] { allocSimplestring(1); }));
      EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(1), nullptr);
      const MemoryMark m = saveMark();
      EXPECT_EQ(m.place.Realbuffer, nullptr);
      restoreMark(m);
      endEvaluation();
      EXPECT_EQ(getStringMark(), nullptr);
      if (t != nullptr) {
        EXPECT_EQ(t->EndRealbuffer, nullptr);
      }
      platform::heapFailFrom(0);
      EXPECT_FALSE(fails([] { allocIntegerbuffer(1); })) << "works once the heap gives again";
    }).join();
  }
  EXPECT_EQ(fakeInstance().status, 0);
}

// A heap refusal for the real buffer ends in the same message and condition text as running out of
// it.
TEST_F(MemoryTest, HeapFailureReportsTheBufferMessage) {
  testsupport::Thread([] {
    platform::heapFailFrom(1);
    EXPECT_TRUE(fails([] { allocRealbuffer(1); }));
    platform::heapFailFrom(0);
  }).join();
  const auto texts = capturedTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], assertionText(kRealMessage, "currentMark.place.Realbuffer<EndRealbuffer"));
}

} // namespace
