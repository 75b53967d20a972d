// The model data record of an FMU-state image in the layout of each build
// of the unit, and the reading of a record that another build wrote.
//
// Everything in a state image is typed by the format string, and so reads
// the same on every platform, except the model data record: it travels as
// one block of bytes, the record as it lies in the writer's memory with
// every address field null (an image holds no addresses).  Its layout is
// the writer's: an address takes 8 bytes or 4, and a double in a record
// lies on a multiple of 8 bytes, or of 4 in a 32-bit Linux build.  Those two
// widths decide the whole layout (the record holds 32-bit integers,
// doubles, addresses, characters and records of these), and the record has
// another length in each of the builds' layouts, so the length of a block
// says which layout it is in.  A block of another build is read field by
// field into this build's record: every value field is taken, the address
// fields stay null, and the padding stays zero, so the record holds what
// the writer's held and nothing else.
//
// The field list behind these functions is checked against this build's
// record at compile time, field by field (offsets, sizes, element types),
// and every build compiles it: none of them can read a layout its own list
// gets wrong.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModelInstanceData;

// One layout of the model data record: the widths that decide it.
struct fmiRecordLayout {
  const char *name;       // the builds that lay the record out so
  size_t addressBytes;    // bytes of an address
  size_t doubleAlignment; // a double in a record lies on a multiple of this
};

// The layouts of the builds, this build's among them.
inline constexpr fmiRecordLayout kFmiRecordLayouts[] = {
    {"x86-64", 8, 8},
    {"32-bit Windows", 4, 8},
    {"32-bit Linux", 4, 4},
};

// The record's length in bytes in layout.
[[nodiscard]] size_t fmiRecordBytes(const fmiRecordLayout &layout);

// The layout of this build.
[[nodiscard]] const fmiRecordLayout &fmiThisRecordLayout();

// The layout whose record has exactly bytes bytes, or null when none has.
[[nodiscard]] const fmiRecordLayout *fmiRecordLayoutOfBytes(size_t bytes);

// Reads the record in block, laid out as layout says (fmiRecordBytes of it
// long), into *record: every value field of the record is written, the
// address fields and the padding are not (in zero-filled memory they stay
// zero).
void fmiReadRecord(const fmiRecordLayout &layout, const unsigned char *block,
                   ModelInstanceData *record);
