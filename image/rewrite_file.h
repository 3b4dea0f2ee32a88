// The per-file work of a run: expand one compressed file of the image, drop
// the data records sampled faster than the maximum frequency, and write the
// rest back as one gzip member over the file's old bytes.
#ifndef SIEVEDISC_IMAGE_REWRITE_FILE_H_
#define SIEVEDISC_IMAGE_REWRITE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "gzcodec/libdeflate_member.h"
#include "image/expand_file.h"
#include "image/sieve.h"
#include "image/walk/file_result.h"
#include "image/walk/worker_buffers.h"
#include "platform/file.h"
#include "util/helper_threads.h"
#include "util/message_sink.h"
#include "util/run_progress.h"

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
                                 uint32_t size, double maxFrequency,
                                 WorkerBuffers& buffers, MessageSink& sink);

// What the work on one file came to, before any of it is seen: the messages
// to report, then the one write over the file's bytes, if any, and the
// length to record when that write is whole.
struct RewriteOutcome {
  using Message = FileMessage;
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
  // What the sieve made of its records, when it expanded.
  bool sieved = false;
  SieveCounts counts;
};

// What a run was asked to do beside the rule.
struct RewriteChoices {
  // The new member in fixed chunks (chunked_member.h), not as one stream.
  bool chunked = false;
  // The new member made by this libdeflate compressor, at its level, in
  // place of zlib's level-9 stream; null: zlib's.  `chunked` holds over it.
  LibdeflateCompressor* compressor = nullptr;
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
                              double maxFrequency, WorkerBuffers& buffers,
                              const RewriteChoices& choices = RewriteChoices());

// The outcome of a file whose memory could not be had.
RewriteOutcome lackOfMemoryOutcome(const char* name, uint32_t size);

// Makes an outcome seen, as rewriteCompressedFile does after its read:
// reports its messages to `sink`, makes its write and returns what the
// record gets.
FileResult commitRewrite(ImageFile& image, uint64_t offset, uint32_t size,
                         const RewriteOutcome& outcome, MessageSink& sink);

#endif  // SIEVEDISC_IMAGE_REWRITE_FILE_H_
