// The per-file work of a run: expand one compressed file of the image, drop
// the data records sampled faster than the maximum frequency, and write the
// rest back as one gzip member over the file's old bytes.
#ifndef SIEVEDISC_IMAGE_REWRITE_FILE_H_
#define SIEVEDISC_IMAGE_REWRITE_FILE_H_

#include <cstdint>

#include "image/byte_buffer.h"
#include "platform/file.h"
#include "util/message_sink.h"

// The buffers one file is handled in.  They are kept from file to file and
// only ever grow, so a run of many small files does not pay for fresh
// memory each time.
struct RewriteBuffers {
  explicit RewriteBuffers(Allocator& allocator = Allocator::system())
      : input(allocator), expanded(allocator), output(allocator) {}
  ByteBuffer input;     // the file's compressed bytes; zeros on a zero fill
  ByteBuffer expanded;  // the expanded records; kept ones move to its front
  ByteBuffer output;    // the new member, then zeros up to the old length
};

// The result of rewriteCompressedFile when the file's bytes could not be
// read whole.
constexpr int64_t kRewriteReadFailed = -2;

// Rewrites the `size` bytes at block `extentBlock` of `image`, `name` being
// the upper-cased identifier used in messages.  Returns the length to record
// for the file:
//   - the new member's length, after writing the member and zeros up to
//     `size` over the old bytes;
//   - `size`, with the file untouched, when the new member would not fit in
//     the old bytes or when memory for the file cannot be had;
//   - kRewriteReadFailed, with the file untouched, when its bytes cannot be
//     read;
//   - -1 when it fails after an expansion or compression failure, with its
//     `size` bytes zeroed, or after its bytes could not be written.
// Every outcome but the first is reported to `sink`.
int64_t rewriteCompressedFile(ImageFile& image, const char* name,
                              uint32_t extentBlock, uint32_t blockSize,
                              uint32_t size, int32_t maxFrequency,
                              RewriteBuffers& buffers, MessageSink& sink);

// How far the work on a file got before its sieve.
enum class ExpandOutcome {
  kExpanded,       // read whole and expanded
  kReadShort,      // its bytes could not be read whole
  kNoMemory,       // the memory for it could not be had
  kNotExpandable,  // read, but it does not expand: a run zeroes it
};

// Reads the file's `size` bytes at byte `offset` of `image` into
// buffers.input and expands them into buffers.expanded, `*produced` bytes.
// Writes and reports nothing.
ExpandOutcome readAndExpand(ImageFile& image, uint64_t offset, uint32_t size,
                        RewriteBuffers& buffers, uint32_t* produced);

// Reports what a run says about a file whose expansion came to
// `expansion`: nothing for kExpanded.  `name` is the upper-cased
// identifier.
void reportExpansion(ExpandOutcome expansion, const char* name,
                            MessageSink& sink);

// Moves the records to keep to the front of `records`, in their order, and
// returns their length.  A record stays unless its header decodes and its
// sample rate is above `maxFrequency`; a partial record at the end never
// stays.
uint64_t sieveRecords(uint8_t* records, uint64_t length, int32_t maxFrequency);

#endif  // SIEVEDISC_IMAGE_REWRITE_FILE_H_
