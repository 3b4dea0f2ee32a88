// The work on one file that the run and the preview share, up to its
// sieve: reading its bytes and expanding them, what that costs in memory,
// and what is said of a file that does not get that far.
#ifndef SIEVEDISC_IMAGE_EXPAND_FILE_H_
#define SIEVEDISC_IMAGE_EXPAND_FILE_H_

#include <cstdint>
#include <string>

#include "gzcodec/gunzip_all.h"
#include "image/walk/worker_buffers.h"
#include "platform/file.h"
#include "util/message_sink.h"

// One message about a file, waiting for the walk's order to be reported.
struct FileMessage {
  MessageKind kind;
  std::string text;
};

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
  kDataAfter,      // whole members, then bytes that do not expand: left
};

// How the expansion of a file ended.
struct FileExpansion {
  ExpandOutcome outcome = ExpandOutcome::kExpanded;
  uint32_t produced = 0;    // expanded bytes, in buffers.expanded
  uint32_t membersEnd = 0;  // compressed bytes the whole members take
};

// Reads the file's `size` bytes at byte `offset` of `image` into
// buffers.input and expands them into buffers.expanded, telling `watcher`,
// when given, as the expansion goes.  Writes and reports nothing.
FileExpansion readAndExpand(ImageFile& image, uint64_t offset, uint32_t size,
                            WorkerBuffers& buffers,
                            ExpansionWatcher* watcher = nullptr);

// What a run reports for a file whose expansion came to `expansion`
// (other than kExpanded); `name` is the upper-cased identifier.  With
// `keepDamaged`, a file that does not expand is left as it is, and says so.
FileMessage expansionMessage(const FileExpansion& expansion, const char* name,
                             bool keepDamaged = false);

// Why the `size` bytes of file `name` at `offset` of `image` could not be
// read whole, for the user (a reason, readFailureReason's words).
FileMessage fileReadFailure(ImageFile& image, const char* name, uint64_t offset,
                            uint32_t size);

// Reports expansionMessage to `sink`; nothing for kExpanded.
void reportExpansion(const FileExpansion& expansion, const char* name,
                     MessageSink& sink, bool keepDamaged = false);

#endif  // SIEVEDISC_IMAGE_EXPAND_FILE_H_
