// Dump, load and unpack: images between a map and memory, files and
// descriptors.
//
// A load checks the whole image (bim_check_image) before anything else reads
// it; unpacking then reads only what the check has measured, and still checks
// every read against the image end.
#include "bim/bim_internal.h"
#include "platform/sys.h"

#include <cerrno>
#include <climits>
#include <cstdarg>

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

// Waits until fd can take (events POLLOUT) or give (POLLIN) data again.
static void bim_wait_fd(int fd, short events) {
  // A timeout of -1 waits without limit; whatever poll returns, the caller's loop simply tries the
  // write again.
  pollfd p{fd, events, 0};
  platform::sys.poll(&p, 1, -1);
}

// Keeps the running total in *written on every path, so a failing caller can tell how many bytes
// reached fd; for example, length 10 written as 6 and then 4 returns true with *written 10.
bool bim_write_all(int fd, const unsigned char *buffer, size_t length, size_t *written) {
  *written = 0;
  while (*written < length) {
    // A pipe or socket without reader fails the write (EPIPE) and ends no
    // process.
    ssize_t n = platform::writeWithoutBrokenPipeSignal(fd, buffer + *written, length - *written);
    if (n > 0) {
      *written += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      // An interrupted write has written nothing, so the same remainder is tried again at once.
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full non-blocking descriptor waits for POLLOUT instead of spinning on EAGAIN, then the
      // loop retries the remainder.
      bim_wait_fd(fd, POLLOUT);
    } else {
      if (n == 0) errno = EIO; // no progress: give up rather than spin
      // Any other error keeps the errno the write set, and the caller reports it.
      return false;
    }
  }
  return true;
}

// Frees a buffer from the malloc hook at the end of a scope.
struct bim_buffer_guard {
  // The buffer to free; setting it to null passes the buffer on instead, as the memory dump does
  // with the buffer it hands back.
  void *address;
  ~bim_buffer_guard() { bim_release(address); }
};

// Builds the whole image in one buffer before the file layer sees it, and the guard frees that
// buffer on every path, including a bim_failure thrown by bim_write_image.
static int bim_dump_to_file(bim_element *root, const char *name, size_t length,
                            bool fromVariables) {
  // A failed bim_alloc ends the call instead of returning null, so bytes is never null below.
  bim_buffer_guard buffer{bim_alloc(length)};
  auto *bytes = static_cast<unsigned char *>(buffer.address);
  bim_write_image(root, bytes, length, fromVariables);
  return bim_write_output_file(name, bytes, length);
}

// A descriptor has no rename to fall back on, so a failed write is undone by hand, as far as a
// regular file allows.
static int bim_dump_to_fd(bim_element *root, int fd, size_t length, bool fromVariables) {
  bim_buffer_guard buffer{bim_alloc(length)};
  auto *bytes = static_cast<unsigned char *>(buffer.address);
  bim_write_image(root, bytes, length, fromVariables);
  // A regular file's length and the descriptor's offset before the dump,
  // for a dump that fails.
  struct stat st;
  // Length and offset only mean something for a regular file; a pipe or socket leaves offsetBefore
  // at -1, and so does an lseek that fails, and either skips the offset restore.
  const bool regular = platform::sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const off_t lengthBefore = regular ? st.st_size : 0;
  const off_t offsetBefore = regular ? platform::sys.lseek(fd, 0, SEEK_CUR) : -1;
  size_t written;
  // On success written equals length and nothing is left to undo.
  if (bim_write_all(fd, bytes, length, &written)) return 0;
  // errno is saved before the report hook runs, since the hook may change it.
  int err = errno;
  bim_active_hooks.report("error writing to fd %d: %s\n", fd, std::strerror(err));
  // A regular file gets back the length it had before this call when the
  // dump lengthened it, and the descriptor its offset.  It never gets
  // shorter: bytes the dump overwrote inside the earlier length stay
  // written, and no byte the dump did not write changes (with O_APPEND too,
  // where the bytes went to the end whatever the offset).
  if (regular && written > 0) {
    struct stat now;
    // Each step runs only after the one before it succeeded, and the first that fails supplies
    // errno. Example: a 100-byte file, a dump at offset 80 that wrote 30 bytes and failed; the
    // size is now 110, so it is cut to 100 and the offset goes back to 80, while bytes 80 to 99
    // keep the new data.
    if (platform::sys.fstat(fd, &now) != 0 ||
        (now.st_size > lengthBefore && platform::sys.ftruncate(fd, lengthBefore) != 0) ||
        (offsetBefore >= 0 && platform::sys.lseek(fd, offsetBefore, SEEK_SET) < 0)) {
      err = errno;
      bim_active_hooks.report("can't rewind: %s\n", std::strerror(err));
    }
  }
  // The result is -1 even when the rewind worked, because the dump itself failed.
  return -1;
}

// Measures the image once, then takes the first output flag set in the order file, descriptor,
// memory, size only; ap is taken by reference, so each va_arg here consumes the caller's
// arguments.
static int bim_dump_checked(bim_element *root, int mode, va_list &ap) {
  // A loaded bim holds an image read from elsewhere, and dumping it is refused.
  if (bim_is_root(root) && (bim_info(root)->flags & BIM_LOADED)) {
    bim_active_hooks.report("error: bim_dump called for a loaded bim\n");
    return -1;
  }
  const bool fromVariables = (mode & BIM_FROM_VARIABLES) != 0;
  // The length is kept in 64 bits so that an image longer than the 32-bit length field is caught
  // before it is narrowed to size_t.
  uint64_t length = bim_ser_osz_checked(root, fromVariables);
  if (length > UINT32_MAX) {
    bim_active_hooks.report("bim_dump: image of %llu bytes exceeds the 32-bit length field\n",
                            static_cast<unsigned long long>(length));
    return -1;
  }
  if (mode & BIM_TO_FILE) {
    const char *name = va_arg(ap, const char *);
    return bim_dump_to_file(root, name, size_t(length), fromVariables);
  }
  if (mode & BIM_TO_FD) {
    int fd = va_arg(ap, int);
    return bim_dump_to_fd(root, fd, size_t(length), fromVariables);
  }
  if (mode & BIM_TO_MEMORY) {
    // The caller's buffer may be longer than the image; only length bytes are written, and only
    // after the size check.
    if (mode & BIM_CALLER_BUFFER) {
      void *buffer = va_arg(ap, void *);
      size_t size = va_arg(ap, size_t);
      if (!buffer || size < length) {
        bim_active_hooks.report("bim_dump: buffer too small, need %d bytes\n", int(length));
        return -1;
      }
      bim_write_image(root, static_cast<unsigned char *>(buffer), size_t(length), fromVariables);
      return 0;
    }
    // On success the allocated image becomes the caller's through *out.
    void **out = va_arg(ap, void **);
    size_t *outLength = va_arg(ap, size_t *);
    bim_buffer_guard buffer{bim_alloc(size_t(length))};
    bim_write_image(root, static_cast<unsigned char *>(buffer.address), size_t(length),
                    fromVariables);
    *out = buffer.address;
    *outLength = size_t(length);
    // Cleared so the guard does not free the buffer just handed to the caller; if bim_write_image
    // throws first, the guard frees it.
    buffer.address = nullptr;
    return 0;
  }
  // Size only consumes one argument and writes no image.
  if (mode & BIM_SIZE_ONLY) {
    size_t *outLength = va_arg(ap, size_t *);
    *outLength = size_t(length);
    return 0;
  }
  bim_active_hooks.report("unsupported bim_dump mode %d\n", mode);
  return -1;
}

int bim_dump(bim_element *root, int mode, ...) {
  va_list ap;
  va_start(ap, mode);
  // bim_guarded turns a bim_failure into -1 inside the lambda, so control comes back here normally
  // and va_end always runs.
  int result = bim_guarded(-1, [&] { return bim_dump_checked(root, mode, ap); });
  va_end(ap);
  return result;
}

// ---------------------------------------------------------------------------
// Load
// ---------------------------------------------------------------------------

// Sets the element count and read position of every top-level A element.
static void unpackA0(bim_element *root) {
  // Walks the top-level fields in image order without unpacking them, so that bim_unpack with an
  // index can later start each top-level A element at its own data.
  bim_root_info *ri = bim_info(root);
  bim_reader r{bim_data_start(root),
               static_cast<const unsigned char *>(ri->image.address) + ri->image.size,
               (ri->flags & BIM_SWAP) != 0, (ri->flags & BIM_LENGTHS_WITHOUT_NUL) != 0};
  bim_walk(root->children, [&](bim_element *e, int32_t, size_t) {
    if (e->type == BIM_ARRAY) {
      auto *record = static_cast<bim_array_info *>(e->data);
      // A copy reads only the count and leaves r at the array's start, so that bim_serlen_array
      // can measure and skip the whole array.
      bim_reader at = r;
      uint32_t n;
      // bim_check_image has already passed this image, so a failure here means that check and this
      // walk disagree.
      if (!at.u32(n) || !bim_serlen_array(e, r)) bim_fail("internal error in unpackA0\n");
      record->elementCount = n;
      // readPosition points just past the 4-byte count, at the first element.
      record->readPosition = at.pos;
    } else {
      bool ok = true;
      // A fixed type skips count items of its table size; for example, count 3 of an 8-byte type
      // skips 24 bytes.
      if (bim_is_fixed(e->type)) {
        ok = r.skip(size_t(e->count) * bim_item_size(e->type));
      } else if (e->type == BIM_STRING) {
        // Each string is a 32-bit length followed by chars(length) bytes; when lengths count the
        // NUL, a length of 5 means 4 characters follow, and 0 or 1 mean none.
        for (int32_t k = 0; k < e->count && ok; ++k) {
          uint32_t length;
          ok = r.u32(length) && r.skip(r.chars(length));
        }
      } else if (e->type == BIM_BINARY) {
        // A binary is a 32-bit size followed by that many bytes.
        uint32_t size;
        ok = r.u32(size) && r.skip(size);
      }
      if (!ok) bim_fail("internal error in unpackA0\n");
    }
  });
}

static int bim_load_memory(bim_element *root, void *address, size_t size, int mode) {
  bim_root_info *ri = bim_info(root);
  // The record points at the caller's memory before the check, because bim_check_image reads the
  // image through the root.
  ri->image = bim_image_record{-1, address, size};
  int code = bim_check_image(root, mode & BIM_ALLOW_EXCESS);
  if (code != 0) {
    // Code -6 is reported as a signature mismatch and every other code as an invalid file; the
    // record is then cleared, so the root keeps no pointer to the rejected image.
    bim_active_hooks.report(code == -6 ? "format signature mismatch\n" : "not a valid bim file\n");
    ri->image = bim_image_record{-1, nullptr, 0};
    // With BIM_OWN_BUFFER the buffer is the serializer's whatever the outcome, so a rejected
    // buffer is freed here.
    if (mode & BIM_OWN_BUFFER) bim_release(address);
    return -1;
  }
  // Of the earlier flags only the byte-order and length-convention bits survive, and
  // BIM_IMAGE_OWNED tells a later release whether to free the buffer.
  ri->flags = (ri->flags & (BIM_SWAP | BIM_LENGTHS_WITHOUT_NUL)) | BIM_LOADED |
              BIM_LOADED_FROM_MEMORY | ((mode & BIM_OWN_BUFFER) ? BIM_IMAGE_OWNED : 0);
  unpackA0(root);
  return 0;
}

// Reads the file into memory owned by the image record, then checks it like a memory image; code
// -7 has its own message here.
static int bim_load_file(bim_element *root, const char *name, int mode) {
  bim_root_info *ri = bim_info(root);
  if (bim_read_input_file(name, &ri->image) != 0) {
    bim_active_hooks.report("bim_load failed for file %s\n", name);
    return -1;
  }
  int code = bim_check_image(root, mode & BIM_ALLOW_EXCESS);
  if (code != 0) {
    if (code == -6)
      bim_active_hooks.report("%s: format signature mismatch\n", name);
    else if (code == -7)
      bim_active_hooks.report("%s: array lengths mismatch\n", name);
    else
      bim_active_hooks.report("%s: not a valid bim file\n", name);
    // A rejected file's memory is released, so the root holds no image.
    bim_release_input_file(&ri->image);
    return -1;
  }
  ri->flags =
      (ri->flags & (BIM_SWAP | BIM_LENGTHS_WITHOUT_NUL)) | BIM_LOADED | BIM_LOADED_FROM_FILE;
  unpackA0(root);
  return 0;
}

// Sources are tried in a different order from the dump: file, then memory, then descriptor. A mode
// with both BIM_TO_FILE and BIM_TO_FD loads from the file and consumes a name argument.
static int bim_load_checked(bim_element *root, int mode, va_list &ap) {
  int kind = (mode & BIM_TO_FILE)     ? BIM_TO_FILE
             : (mode & BIM_TO_MEMORY) ? BIM_TO_MEMORY
             : (mode & BIM_TO_FD)     ? BIM_TO_FD
                                      : 0;
  if (!kind) {
    bim_active_hooks.report("unsupported bim_load mode %d\n", mode);
    return -1;
  }
  // Arguments first, so that an owned buffer is freed whatever happens.
  const char *name = nullptr;
  void *address = nullptr;
  size_t size = 0;
  int fd = -1;
  if (kind == BIM_TO_FILE) {
    name = va_arg(ap, const char *);
  } else if (kind == BIM_TO_MEMORY) {
    address = va_arg(ap, void *);
    size = va_arg(ap, size_t);
  } else {
    fd = va_arg(ap, int);
  }
  if (!bim_is_root(root)) {
    bim_active_hooks.report("error: bim_load to non-root node\n");
    if (kind == BIM_TO_MEMORY && (mode & BIM_OWN_BUFFER)) bim_release(address);
    return -1;
  }
  bim_root_info *ri = bim_info(root);
  // A root that still holds a packed or loaded image releases it first, so the new load starts
  // empty.
  if (ri->flags & (BIM_PACKED | BIM_LOADED)) bim_release_loaded(root);
  if (kind == BIM_TO_FILE) return bim_load_file(root, name, mode);
  if (kind == BIM_TO_MEMORY) return bim_load_memory(root, address, size, mode);
  void *image = nullptr;
  size_t length = 0;
  bim_input_end end;
  // A positive result hands over a buffer holding the whole image; 0 means the input ended early,
  // and end tells where.
  int got = bim_gather_fd_image(fd, &image, &length, &end);
  if (got == 0) {
    // A total of 0 means the input ended before the length field was complete.
    if (end.total == 0)
      bim_active_hooks.report("end of input after %llu bytes of an image of unknown length\n",
                              static_cast<unsigned long long>(end.bytes));
    else
      bim_active_hooks.report("end of input after %llu bytes of an image of %llu\n",
                              static_cast<unsigned long long>(end.bytes),
                              static_cast<unsigned long long>(end.total));
  }
  // A negative result is returned here without a report of its own.
  if (got <= 0) return -1;
  // The gathered buffer is loaded as an owned memory image, so both a failed check and a later
  // release free it.
  return bim_load_memory(root, image, length, BIM_TO_MEMORY | BIM_OWN_BUFFER);
}

int bim_load(bim_element *root, int mode, ...) {
  va_list ap;
  va_start(ap, mode);
  int result = bim_guarded(-1, [&] { return bim_load_checked(root, mode, ap); });
  va_end(ap);
  return result;
}

// ---------------------------------------------------------------------------
// Unpack
// ---------------------------------------------------------------------------

static void bim_unpack_element(bim_element *e, int32_t rep, size_t stride, bim_reader &r) {
  // rep and stride pick the repetition; for example, rep 2 with stride 24 writes 48 bytes past the
  // field's mapped address.
  auto *mapped = static_cast<unsigned char *>(e->address) + size_t(rep) * stride;
  if (bim_is_fixed(e->type)) {
    size_t item = bim_item_size(e->type);
    size_t n = size_t(e->count) * item;
    if (n > r.left()) bim_fail("internal error in unpack\n");
    // Swapping reverses each item's bytes, so the 4-byte item 11 22 33 44 becomes 44 33 22 11;
    // one-byte items are copied as they are.
    if (r.swap && item > 1) {
      for (size_t k = 0; k < n; k += item)
        for (size_t b = 0; b < item; ++b) mapped[k + b] = r.pos[k + item - 1 - b];
    } else {
      std::memcpy(mapped, r.pos, n);
    }
    r.pos += n;
    return;
  }
  switch (e->type) {
  case BIM_STRING:
    for (int32_t k = 0; k < e->count; ++k) {
      uint32_t length;
      if (!r.u32(length)) bim_fail("internal error in unpack\n");
      // stored is the size including the NUL, which is the length itself when lengths count the
      // NUL and the length plus 1 when they do not; 64 bits keep 2^32 - 1 plus 1 from wrapping.
      uint64_t stored = uint64_t(length) + (r.withoutNul ? 1 : 0);
      char *s = nullptr;
      // A stored size of 0 (length 0 with NUL-counting lengths) leaves a null pointer, while
      // length 1 gives an empty string.
      if (stored > 0) {
        uint64_t chars = stored - 1;
        if (chars > r.left()) bim_fail("internal error in unpack\n");
        s = static_cast<char *>(bim_alloc(size_t(stored)));
        std::memcpy(s, r.pos, size_t(chars));
        s[chars] = '\0';
        r.pos += chars;
      }
      // memcpy stores the pointer without needing the mapped slot to be aligned for a pointer.
      std::memcpy(mapped + size_t(k) * sizeof s, &s, sizeof s);
    }
    return;
  case BIM_BINARY: {
    uint32_t size;
    // A size of 0 leaves the record with a null address and size 0.
    if (!r.u32(size) || size > r.left()) bim_fail("internal error in unpack\n");
    bim_binary b{nullptr, 0};
    if (size) {
      b.address = bim_alloc(size);
      std::memcpy(b.address, r.pos, size);
      b.size = size;
    }
    r.pos += size;
    std::memcpy(mapped, &b, sizeof b);
    return;
  }
  // An A element is not unpacked here: only its count and start are recorded, and r skips the
  // whole array; its elements come from later calls that pass its index.
  case BIM_ARRAY: {
    auto *record = static_cast<bim_array_info *>(e->data);
    bim_reader at = r;
    uint32_t n;
    if (!at.u32(n) || !bim_serlen_array(e, r)) bim_fail("internal error in unpack\n");
    record->elementCount = n;
    record->readPosition = at.pos;
    return;
  }
  default:
    bim_fail("unsupported format character\n");
  }
}

// Index 0 unpacks the root's top-level fields and returns 1; a positive index delivers the next
// element of that A element and returns how many were left including it (capped at INT32_MAX), or
// 0 once none remain.
static int bim_unpack_checked(bim_element *root, int index) {
  bim_element *array = nullptr;
  // The assignment inside the condition looks up array only for a positive index.
  if (!bim_is_root(root) || index < 0 || (index > 0 && !(array = bim_array_at(root, index)))) {
    bim_active_hooks.report("invalid index %d to bim_unpack\n", index);
    return -1;
  }
  bim_root_info *ri = bim_info(root);
  // A packed root without an image is dumped to memory and loaded from that buffer, so unpacking
  // always reads an image; the load takes over the buffer.
  if ((ri->flags & BIM_PACKED) && !(ri->flags & BIM_LOADED)) {
    void *image = nullptr;
    size_t length = 0;
    if (bim_dump(root, BIM_TO_MEMORY, &image, &length) != 0) return -1;
    if (bim_load(root, BIM_TO_MEMORY | BIM_OWN_BUFFER, image, length) != 0) return -1;
  }
  if (!(ri->flags & BIM_LOADED)) {
    bim_active_hooks.report("error: bim_unpack called for a bim without image\n");
    return -1;
  }
  // The start position is filled in below, depending on what is unpacked.
  bim_reader r{nullptr, static_cast<const unsigned char *>(ri->image.address) + ri->image.size,
               (ri->flags & BIM_SWAP) != 0, (ri->flags & BIM_LENGTHS_WITHOUT_NUL) != 0};
  bim_element *owner = root;
  int result = 1;
  bim_array_info *record = nullptr;
  if (!array) {
    r.pos = bim_data_start(root);
  } else {
    record = static_cast<bim_array_info *>(array->data);
    // An exhausted array returns 0 and changes nothing.
    if (record->elementCount == 0) return 0;
    // A nested A element gets its readPosition only when an element of its parent is unpacked
    // (top-level ones get it from unpackA0 at load time).
    if (!record->readPosition) bim_fail("must unpack parent of node before node itself\n");
    result = record->elementCount > uint32_t(INT32_MAX) ? INT32_MAX : int(record->elementCount);
    r.pos = record->readPosition;
    owner = array;
  }
  // Inside an array, the walk covers the fields of one element only.
  bim_walk(owner->children, [&](bim_element *e, int32_t rep, size_t stride) {
    bim_unpack_element(e, rep, stride, r);
  });
  // Only an element that was delivered counts: after a failure (an
  // allocation) the next call delivers the same element again.
  if (record) {
    // Reached only if the walk threw nothing, so a failed call leaves count and position where
    // they were.
    record->elementCount -= 1;
    record->readPosition = r.pos;
  }
  return result;
}

int bim_unpack(bim_element *root, int index) {
  return bim_guarded(-1, [&] { return bim_unpack_checked(root, index); });
}
