// The preview: what a run would do to an image, found by reading it only.
// The walk and the per-file work are the run's up to the sieve; nothing is
// compressed and nothing is written.
#ifndef SIEVEDISC_IMAGE_PREVIEW_H_
#define SIEVEDISC_IMAGE_PREVIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/expand_file.h"
#include "image/job_options.h"
#include "image/sieve.h"
#include "platform/file.h"
#include "util/message_sink.h"

// What a run would do to one .GZ file of the root directory.
struct FilePreview {
  std::string name;  // upper-cased identifier, as the run's messages show it
  std::string shown;  // the identifier as the root lists it
  uint32_t size;     // its recorded length
  // A section of a file stored in several extents: never worked on.
  bool sections = false;
  // Recorded with length 0, as an erase leaves it: never worked on.
  bool empty = false;
  // How far the run's work on it would get; `tally` holds the sieve's
  // counts when it got to kExpanded.
  ExpandOutcome expansion = ExpandOutcome::kExpanded;
  uint32_t membersEnd = 0;  // for kDataAfter: where the whole members end
  SieveTally tally;
  // It does not expand, and the run keeps damaged files as they are.
  bool damagedKept = false;
};

class PreviewListener {
 public:
  virtual ~PreviewListener() = default;
  // Called for each .GZ file the run would rewrite or leave, in the walk's
  // order, right after the messages the run would report for it.
  virtual void filePreviewed(const FilePreview& file) = 0;
  // Called once, after the walk, with a line for each other view of the
  // files (a supplementary tree, a UDF file set) and each checksum over
  // them that the image carries: whether a run would keep it in step or
  // leave it as it is, and why.
  virtual void otherViews(const std::vector<std::string>& lines) {
    (void)lines;
  }
};

// The preview's work on one file: what rewriteCompressedFile does up to
// its sieve, with the sieve only counting.  Reads `image`, writes nothing,
// reports nothing.
FilePreview previewFile(ImageFile& image, const std::string& name,
                        uint64_t offset, uint32_t size, double maxFrequency,
                        WorkerBuffers& buffers);

// Walks the root directory as scanImageFile does and reports to `sink` the
// messages a run would report, as far as they can be known without
// compressing: every listing line, every file that would be erased (its
// "uncompress error"), left unchanged or could not be read, every read
// error that would end the walk.  A run may add only what depends on the
// compressed data or on its writes: a member that does not fit, a
// recompression or a write that fails.  Never writes to `image`.  Returns
// -1 when the descriptor or a root block cannot be read or the block size
// cannot be held, else 0.  With one worker the files are worked on in
// `buffers` on the calling thread; with more, on that many threads within
// the memory budget, while the calling thread reports, and calls
// `listener`, in the walk's order, so that both see the same as with one.
int previewImageFile(ImageFile& image, double maxFrequency,
                     WorkerBuffers& buffers, MessageSink& sink,
                     PreviewListener& listener,
                     const JobOptions& options = JobOptions());

// Opens the image at `imagePath` for reading only (openImageFileToRead) and
// previews it.  -1, after reporting "Can not open ISO image", when it cannot
// be opened.
// `shownPath` as scanImage takes it.
int previewImage(const char* imagePath, double maxFrequency, MessageSink& sink,
                 PreviewListener& listener,
                 const JobOptions& options = JobOptions(),
                 const char* shownPath = nullptr);

#endif  // SIEVEDISC_IMAGE_PREVIEW_H_
