// The model data record's field list, the layouts computed from it and the
// reading of a record in another build's layout.
//
// The list names every field of the record in order with its element type;
// the offsets and sizes next to each entry are this build's, taken from the
// record itself.  A layout is computed from the list as a C compiler lays a
// record out: each field on a multiple of its alignment, a record's
// alignment that of its most aligned field, its length a multiple of it.
// The static assertions below hold the computed layout of this build to
// the record's own, so a field added, moved or retyped in the record fails
// the build until the list follows.
#include "fmi/fmiStateLayout.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>

#include "model/ModelInstanceData.h"

namespace {

enum class Kind : uint8_t {
  Int32,   // 32-bit integers
  Double,  // doubles
  Address, // addresses (data or function), never carried
  Char,    // characters
  Record,  // records with their own field list
};

struct Field {
  Kind kind;
  size_t count;                   // elements (an array's whole length)
  size_t offset;                  // in this build's record
  size_t bytes;                   // in this build's record
  std::span<const Field> members; // Kind::Record: the element's fields
};

template <class T> constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, int32_t>) {
    return Kind::Int32;
  } else if constexpr (std::is_same_v<T, double>) {
    return Kind::Double;
  } else if constexpr (std::is_pointer_v<T>) {
    return Kind::Address;
  } else if constexpr (std::is_same_v<T, char>) {
    return Kind::Char;
  } else {
    static_assert(std::is_class_v<T>, "a field of a type no layout describes");
    return Kind::Record;
  }
}

// The fields of the records inside the model data record.
template <class T> inline constexpr std::span<const Field> kMembers{};

// A field of record R: its element type gives its kind (and, for a record,
// its fields), R gives this build's offset and size.
template <class Element> constexpr Field field(size_t offset, size_t bytes) {
  return {kindOf<Element>(), bytes / sizeof(Element), offset, bytes, kMembers<Element>};
}
#define FMI_FIELD(R, member)                                                                       \
  field<std::remove_all_extents_t<decltype(R::member)>>(offsetof(R, member), sizeof(R::member))

constexpr Field kDelayBufferFields[] = {
    FMI_FIELD(DelayBuffer, times), FMI_FIELD(DelayBuffer, values), FMI_FIELD(DelayBuffer, scale),
    FMI_FIELD(DelayBuffer, size),  FMI_FIELD(DelayBuffer, first),  FMI_FIELD(DelayBuffer, current),
    FMI_FIELD(DelayBuffer, last),
};
template <> inline constexpr std::span<const Field> kMembers<DelayBuffer> = kDelayBufferFields;

constexpr Field kExternalObjectSlotFields[] = {
    FMI_FIELD(ExternalObjectSlot, object),
    FMI_FIELD(ExternalObjectSlot, destructor),
};
template <>
inline constexpr std::span<const Field> kMembers<ExternalObjectSlot> = kExternalObjectSlotFields;

constexpr Field kProfileBlockFields[] = {
    FMI_FIELD(ProfileBlock, callCount), FMI_FIELD(ProfileBlock, maxTime),
    FMI_FIELD(ProfileBlock, minTime),   FMI_FIELD(ProfileBlock, totalTime),
    FMI_FIELD(ProfileBlock, name),
};
template <> inline constexpr std::span<const Field> kMembers<ProfileBlock> = kProfileBlockFields;

#define FMI_RECORD_FIELD(member) FMI_FIELD(ModelInstanceData, member)
constexpr Field kRecordFields[] = {
    // header
    FMI_RECORD_FIELD(duser),
    FMI_RECORD_FIELD(iuser),
    FMI_RECORD_FIELD(eventPhase),
    FMI_RECORD_FIELD(eventThisCall),
    FMI_RECORD_FIELD(inlineIntegration),
    FMI_RECORD_FIELD(busy),
    // delays
    FMI_RECORD_FIELD(delayBuffers),
    // equations
    FMI_RECORD_FIELD(expressionCache),
    // time
    FMI_RECORD_FIELD(time),
    FMI_RECORD_FIELD(initialTime),
    FMI_RECORD_FIELD(fixedStepLastTime),
    FMI_RECORD_FIELD(fixedStepSize),
    FMI_RECORD_FIELD(fixedStepScaledSize),
    FMI_RECORD_FIELD(unreadTimes),
    // event iteration
    FMI_RECORD_FIELD(eventFlag),
    FMI_RECORD_FIELD(relationChanged),
    FMI_RECORD_FIELD(iteration),
    FMI_RECORD_FIELD(iterationLimit),
    FMI_RECORD_FIELD(initialEpsilon),
    FMI_RECORD_FIELD(initialSeen),
    FMI_RECORD_FIELD(initialCallPending),
    FMI_RECORD_FIELD(initCount),
    FMI_RECORD_FIELD(homotopyStepReduced),
    FMI_RECORD_FIELD(status),
    FMI_RECORD_FIELD(repeatPass),
    // homotopy
    FMI_RECORD_FIELD(lambda),
    FMI_RECORD_FIELD(lastGoodLambda),
    FMI_RECORD_FIELD(lambdaStep),
    FMI_RECORD_FIELD(usesHomotopy),
    FMI_RECORD_FIELD(inHomotopy),
    // markers
    FMI_RECORD_FIELD(timeMarkers),
    // profiling
    FMI_RECORD_FIELD(profileBlocks),
    FMI_RECORD_FIELD(profileBlockCount),
    // reserved
    FMI_RECORD_FIELD(reservedBlock),
    FMI_RECORD_FIELD(reservedValue),
    FMI_RECORD_FIELD(reservedCount),
    FMI_RECORD_FIELD(delayValues),
    FMI_RECORD_FIELD(workArea),
    // relations and samples
    FMI_RECORD_FIELD(relationWord),
    FMI_RECORD_FIELD(relationFlags),
    FMI_RECORD_FIELD(homotopyTriedAt),
    FMI_RECORD_FIELD(relationState),
    FMI_RECORD_FIELD(indicatorStore),
    // flags
    FMI_RECORD_FIELD(initial),
    FMI_RECORD_FIELD(needPass),
    FMI_RECORD_FIELD(stringsChanged),
    FMI_RECORD_FIELD(changeFlags),
    FMI_RECORD_FIELD(keepParametersChanged),
    FMI_RECORD_FIELD(parametersChanged),
    // external objects
    FMI_RECORD_FIELD(externalObjects),
    FMI_RECORD_FIELD(lastChangeCount),
    FMI_RECORD_FIELD(eventCount),
    FMI_RECORD_FIELD(perturbation),
    // Jacobian
    FMI_RECORD_FIELD(jacobianA),
    FMI_RECORD_FIELD(jacobianB),
    FMI_RECORD_FIELD(jacobianC),
    FMI_RECORD_FIELD(jacobianD),
    FMI_RECORD_FIELD(jacobianSizes),
    FMI_RECORD_FIELD(jacobianStatusGiven),
    // strings
    FMI_RECORD_FIELD(stringStorage),
    FMI_RECORD_FIELD(stringPointers),
    // tail
    FMI_RECORD_FIELD(tailMarker),
    FMI_RECORD_FIELD(sectionFlag),
    FMI_RECORD_FIELD(initialTolerance),
    FMI_RECORD_FIELD(tailMarkers),
    FMI_RECORD_FIELD(tailWords),
    FMI_RECORD_FIELD(initialWord),
    FMI_RECORD_FIELD(resourcePath),
};
#undef FMI_RECORD_FIELD
#undef FMI_FIELD

// ---- Layouts ------------------------------------------------------------------

constexpr size_t roundUp(size_t n, size_t multiple) {
  return (n + multiple - 1) / multiple * multiple;
}

constexpr size_t alignmentOf(std::span<const Field> fields, const fmiRecordLayout &layout);
constexpr size_t bytesOf(std::span<const Field> fields, const fmiRecordLayout &layout);

constexpr size_t alignmentOf(const Field &f, const fmiRecordLayout &layout) {
  switch (f.kind) {
  case Kind::Int32:
    return 4;
  case Kind::Double:
    return layout.doubleAlignment;
  case Kind::Address:
    return layout.addressBytes;
  case Kind::Char:
    return 1;
  case Kind::Record:
    return alignmentOf(f.members, layout);
  }
  return 1;
}

// Bytes of one element of the field.
constexpr size_t elementBytes(const Field &f, const fmiRecordLayout &layout) {
  switch (f.kind) {
  case Kind::Int32:
    return 4;
  case Kind::Double:
    return 8;
  case Kind::Address:
    return layout.addressBytes;
  case Kind::Char:
    return 1;
  case Kind::Record:
    return bytesOf(f.members, layout);
  }
  return 0;
}

constexpr size_t alignmentOf(std::span<const Field> fields, const fmiRecordLayout &layout) {
  size_t alignment = 1;
  for (const Field &f : fields) alignment = std::max(alignment, alignmentOf(f, layout));
  return alignment;
}

constexpr size_t bytesOf(std::span<const Field> fields, const fmiRecordLayout &layout) {
  size_t at = 0;
  for (const Field &f : fields) {
    at = roundUp(at, alignmentOf(f, layout)) + f.count * elementBytes(f, layout);
  }
  return roundUp(at, alignmentOf(fields, layout));
}

// True when the computed layout of fields is this build's record of bytes
// bytes: every field at its offset with its size, nothing left over.
constexpr bool isThisBuilds(std::span<const Field> fields, size_t bytes,
                            const fmiRecordLayout &layout) {
  size_t at = 0;
  for (const Field &f : fields) {
    at = roundUp(at, alignmentOf(f, layout));
    const size_t element = elementBytes(f, layout);
    if (at != f.offset || f.count == 0 || f.count * element != f.bytes) return false;
    if (f.kind == Kind::Record && !isThisBuilds(f.members, element, layout)) return false;
    at += f.bytes;
  }
  return roundUp(at, alignmentOf(fields, layout)) == bytes;
}

// This build's widths.
struct DoubleInRecord {
  char before;
  double value;
};
constexpr size_t thisLayoutIndex() {
  size_t k = 0;
  while (k < std::size(kFmiRecordLayouts) &&
         (kFmiRecordLayouts[k].addressBytes != sizeof(void *) ||
          kFmiRecordLayouts[k].doubleAlignment != offsetof(DoubleInRecord, value))) {
    ++k;
  }
  return k;
}
static_assert(thisLayoutIndex() < std::size(kFmiRecordLayouts),
              "a build whose record layout the list does not know");
constexpr const fmiRecordLayout &kThisLayout = kFmiRecordLayouts[thisLayoutIndex()];
static_assert(isThisBuilds(kRecordFields, sizeof(ModelInstanceData), kThisLayout),
              "the field list does not describe ModelInstanceData as this build lays it out");

// The length of a block says its layout: no two layouts give one length.
constexpr bool lengthsDiffer() {
  for (size_t a = 0; a < std::size(kFmiRecordLayouts); ++a) {
    for (size_t b = a + 1; b < std::size(kFmiRecordLayouts); ++b) {
      if (bytesOf(kRecordFields, kFmiRecordLayouts[a]) ==
          bytesOf(kRecordFields, kFmiRecordLayouts[b])) {
        return false;
      }
    }
  }
  return true;
}
static_assert(lengthsDiffer(), "two layouts of one length: a block's length no longer tells them");

// ---- Reading ------------------------------------------------------------------

// The fields of one record at block (in layout) into to (this build's).
void readFields(std::span<const Field> fields, const fmiRecordLayout &layout,
                const unsigned char *block, unsigned char *to) {
  size_t at = 0;
  for (const Field &f : fields) {
    at = roundUp(at, alignmentOf(f, layout));
    const size_t element = elementBytes(f, layout);
    switch (f.kind) {
    case Kind::Int32:
    case Kind::Double:
    case Kind::Char:
      // Elements of one width in every layout: an array is one run of bytes.
      std::memcpy(to + f.offset, block + at, f.bytes);
      break;
    case Kind::Address:
      break;
    case Kind::Record: {
      const size_t ownElement = f.bytes / f.count;
      for (size_t k = 0; k < f.count; ++k) {
        readFields(f.members, layout, block + at + k * element, to + f.offset + k * ownElement);
      }
      break;
    }
    }
    at += f.count * element;
  }
}

} // namespace

size_t fmiRecordBytes(const fmiRecordLayout &layout) { return bytesOf(kRecordFields, layout); }

const fmiRecordLayout &fmiThisRecordLayout() { return kThisLayout; }

const fmiRecordLayout *fmiRecordLayoutOfBytes(size_t bytes) {
  for (const fmiRecordLayout &layout : kFmiRecordLayouts) {
    if (fmiRecordBytes(layout) == bytes) return &layout;
  }
  return nullptr;
}

void fmiReadRecord(const fmiRecordLayout &layout, const unsigned char *block,
                   ModelInstanceData *record) {
  readFields(kRecordFields, layout, block, reinterpret_cast<unsigned char *>(record));
}
