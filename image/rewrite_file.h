// The per-file work of a run: expand one compressed file of the image, drop
// the data records sampled faster than the maximum frequency, and write the
// rest back as one gzip member over the file's old bytes.
#ifndef SIEVEDISC_IMAGE_REWRITE_FILE_H_
#define SIEVEDISC_IMAGE_REWRITE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/byte_buffer.h"
#include "image/file_result.h"
#include "platform/file.h"
#include "util/helper_threads.h"
#include "util/message_sink.h"
#include "util/run_progress.h"

// The buffers one file is handled in.  They are kept from file to file and
// only ever grow, so a run of many small files does not pay for fresh
// memory each time.
struct RewriteBuffers {
  explicit RewriteBuffers(Allocator& allocator = Allocator::system())
      : input(allocator), expanded(allocator), output(allocator) {}
  ByteBuffer input;     // the file's compressed bytes; zeros on a zero fill
  ByteBuffer expanded;  // the expanded records; kept ones move to its front
  ByteBuffer output;    // the new member, then zeros up to the old length

  // Gives the memory of all three back.
  void release() {
    input.clear();
    expanded.clear();
    output.clear();
  }
};

// Rewrites the `size` bytes at block `extentBlock` of `image`, `name` being
// the upper-cased identifier used in messages.  Returns what the file's
// record gets:
//   - stored: the new member's length, after writing the member and zeros
//     up to `size` over the old bytes;
//   - stored: `size`, with the file untouched, when the new member would
//     not fit in the old bytes or when memory for the file cannot be had;
//   - unread, with the file untouched, when its bytes cannot be read;
//   - erased, after an expansion or compression failure, with its `size`
//     bytes zeroed, or after its bytes could not be written.
// Every outcome but the first is reported to `sink`.
FileResult rewriteCompressedFile(ImageFile& image, const char* name,
                                 uint32_t extentBlock, uint32_t blockSize,
                                 uint32_t size, int32_t maxFrequency,
                                 RewriteBuffers& buffers, MessageSink& sink);

// What the work on one file came to, before any of it is seen: the messages
// to report, then the one write over the file's bytes, if any, and the
// length to record when that write is whole.
struct RewriteOutcome {
  struct Message {
    MessageKind kind;
    std::string text;
  };
  std::vector<Message> messages;
  bool writes = false;
  const uint8_t* bytes = nullptr;  // `size` bytes in the buffers, to write
  // What the record gets when the write, if any, is whole.
  FileResult result = FileResult::erased();
  // The memory for the file could not be had; the outcome is then the one
  // that says so.
  bool noMemory = false;
  // What becomes of the file when the write, if any, is whole.
  FileFate fate = FileFate::kErased;
  // What the work credited to the run's progress as it went.
  uint64_t credited = 0;
};

// What a run was asked to do beside the rule.
struct RewriteChoices {
  // The new member in fixed chunks (chunked_member.h), not as one stream.
  bool chunked = false;
  // A file that does not expand is left as it is, not zeroed.
  bool keepDamaged = false;
  // Other workers that may compress chunks beside the calling thread;
  // null: none.
  HelperThreads* helpers = nullptr;
  // Where the work credits the file's compressed bytes as it goes; null:
  // nowhere.
  RunProgress* progress = nullptr;
};

// The work of rewriteCompressedFile up to its write: reads the file's bytes
// at `offset` and prepares what is to be written, in `buffers`, which must
// stay as they are until the outcome is committed.  Prints, logs and writes
// nothing, so it may run on any thread while others read the image.  The
// run's `choices` apply (rewriteCompressedFile: none).
RewriteOutcome prepareRewrite(ImageFile& image, const char* name,
                              uint64_t offset, uint32_t size,
                              int32_t maxFrequency, RewriteBuffers& buffers,
                              const RewriteChoices& choices = RewriteChoices());

// The outcome of a file whose memory could not be had.
RewriteOutcome lackOfMemoryOutcome(const char* name, uint32_t size);

// Makes an outcome seen, as rewriteCompressedFile does after its read:
// reports its messages to `sink`, makes its write and returns what the
// record gets.
FileResult commitRewrite(ImageFile& image, uint64_t offset, uint32_t size,
                         const RewriteOutcome& outcome, MessageSink& sink);

// The memory a file of `size` compressed bytes is expected to need before
// its bytes are seen: the bytes, room to expand them and room for the new
// member, with the codec's own state.  A file may need more.
uint64_t expectedRewriteMemory(uint32_t size);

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

// What a run reports for a file whose expansion came to `expansion`
// (other than kExpanded); `name` is the upper-cased identifier.  With
// `keepDamaged`, a file that does not expand is left as it is, and says so.
RewriteOutcome::Message expansionMessage(ExpandOutcome expansion,
                                         const char* name,
                                         bool keepDamaged = false);

// Why the `size` bytes of file `name` at `offset` of `image` could not be
// read whole, for the user (a reason, readFailureReason's words).
RewriteOutcome::Message fileReadFailure(ImageFile& image, const char* name,
                                        uint64_t offset, uint32_t size);

// Reports expansionMessage to `sink`; nothing for kExpanded.
void reportExpansion(ExpandOutcome expansion, const char* name,
                     MessageSink& sink, bool keepDamaged = false);

#endif  // SIEVEDISC_IMAGE_REWRITE_FILE_H_
