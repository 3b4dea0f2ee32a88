#include "image/rewrite_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gzcodec/chunked_compression.h"
#include "gzcodec/gzcodec.h"
#include "image/iso9660/directory_record.h"
#include "image/iso9660/image_errors.h"
#include "image/sieve.h"
#include "util/text.h"

namespace {

// After an expansion or compression failure the file's bytes are zeroed;
// the input buffer has exactly the file's length and is no longer needed.
RewriteOutcome zeroFill(FileMessage message, uint32_t size,
                        ByteBuffer& input) {
  if (size > 0) std::memset(input.data(), 0, size);
  RewriteOutcome outcome;
  outcome.messages.push_back(std::move(message));
  outcome.writes = true;
  outcome.bytes = input.data();
  return outcome;
}

// Credits the work on one file to the run's progress as it goes, in its
// compressed bytes: the expansion a tenth of them (it takes about that
// share of the time), the compression the rest, in step with the kept
// bytes it has taken in.
class FileMeter : public InputMeter {
 public:
  FileMeter(RunProgress* progress, uint32_t size)
      : progress_(progress), size_(size) {}

  void expanded() { credit(size_ / 10); }
  void compressing(uint64_t retained) { retained_ = retained; }
  void consumed(uint64_t bytes) override {
    if (retained_ == 0) return;
    const double share = static_cast<double>(size_ - size_ / 10) *
                         static_cast<double>(bytes) /
                         static_cast<double>(retained_);
    credit(static_cast<uint64_t>(share));
  }
  uint64_t credited() const { return credited_.load(); }

 private:
  void credit(uint64_t bytes) {
    if (progress_ == nullptr) return;
    credited_.fetch_add(bytes, std::memory_order_relaxed);
    progress_->bytesDone.fetch_add(bytes, std::memory_order_relaxed);
  }

  RunProgress* const progress_;
  const uint32_t size_;
  uint64_t retained_ = 0;
  std::atomic<uint64_t> credited_{0};
};

// Compresses the `retained` bytes at the front of buffers.expanded into
// buffers.output, with room for at least the file's `size` bytes, as one
// zlib stream, in chunks, or by the libdeflate compressor.  Returns 0, -1
// when compression fails, or kGzipNoMemory when the room or the codec's
// own memory cannot be had.
int compressKept(WorkerBuffers& buffers, uint64_t retained, uint32_t size,
                 const RewriteChoices& choices, InputMeter* meter,
                 uint64_t* memberLength) {
  // Chunks need zlib: with them a compressor is not used.
  LibdeflateCompressor* const compressor =
      choices.chunked ? nullptr : choices.compressor;
  // The room is never what makes the compression fail.
  const uint64_t room = std::max<uint64_t>(
      size, choices.chunked          ? chunkedRoomFor(retained)
            : compressor != nullptr ? libdeflateRoomFor(retained)
                                    : gzipRoomFor(retained));
  if (!buffers.output.reserve(room)) return kGzipNoMemory;
  if (compressor != nullptr) {
    *memberLength = room;
    const int status = compressor->compress(
        buffers.output.data(), *memberLength, buffers.expanded.data(),
        retained);
    // It takes its input in one piece: the file moves on once it is done.
    if (status == 0 && meter != nullptr) meter->consumed(retained);
    return status;
  }
  if (choices.chunked) {
    *memberLength = room;
    return gzipChunkedShared(buffers.output.data(), *memberLength,
                             buffers.expanded.data(), retained,
                             choices.helpers, meter);
  }
  uint32_t capacity =
      static_cast<uint32_t>(std::min<uint64_t>(room, UINT32_MAX));
  const int status =
      gzipBufferOrNoMemory(buffers.output.data(), capacity,
                           buffers.expanded.data(),
                           static_cast<uint32_t>(retained), meter);
  *memberLength = capacity;
  return status;
}

RewriteOutcome prepareMetered(ImageFile& image, const char* name,
                              uint64_t offset, uint32_t size,
                              double maxFrequency, WorkerBuffers& buffers,
                              const RewriteChoices& choices,
                              FileMeter& meter) {
  const FileExpansion expansion = readAndExpand(image, offset, size, buffers);
  const uint32_t produced = expansion.produced;
  switch (expansion.outcome) {
    case ExpandOutcome::kExpanded:
      break;
    case ExpandOutcome::kReadShort: {
      RewriteOutcome outcome;
      outcome.messages.push_back(expansionMessage(expansion, name));
      outcome.messages.push_back(fileReadFailure(image, name, offset, size));
      outcome.result = FileResult::kept();
      outcome.fate = FileFate::kUnreadable;
      return outcome;
    }
    case ExpandOutcome::kNoMemory:
      return lackOfMemoryOutcome(name, size);
    case ExpandOutcome::kDataAfter: {
      // Rewriting it from its whole members would lose what follows them.
      RewriteOutcome outcome;
      outcome.messages.push_back(expansionMessage(expansion, name));
      outcome.result = FileResult::kept();
      outcome.fate = FileFate::kDataAfter;
      return outcome;
    }
    case ExpandOutcome::kNotExpandable:
      if (choices.keepDamaged) {
        // Its bytes and its record stay exactly as they are: whatever is
        // in it may still be read back by other means.
        RewriteOutcome outcome;
        outcome.messages.push_back(expansionMessage(expansion, name, true));
        outcome.result = FileResult::kept();
        outcome.fate = FileFate::kDamagedKept;
        return outcome;
      }
      return zeroFill(expansionMessage(expansion, name), size, buffers.input);
  }
  meter.expanded();
  SieveCounts counts;
  const uint64_t retained =
      sieveRecords(buffers.expanded.data(), produced, maxFrequency, &counts);
  meter.compressing(retained);
  uint64_t memberLength = 0;
  // Without a display the codec takes its input in one piece, as always.
  InputMeter* const codecMeter = choices.progress ? &meter : nullptr;
  const int compressed = compressKept(buffers, retained, size, choices,
                                      codecMeter, &memberLength);
  if (compressed == kGzipNoMemory) return lackOfMemoryOutcome(name, size);
  if (compressed != 0) {
    return zeroFill({MessageKind::kFileFailed,
                     formatMessage("File %s recompress error", name)},
                    size, buffers.input);
  }
  RewriteOutcome outcome;
  outcome.sieved = true;
  outcome.counts = counts;
  if (memberLength > size) {
    // Writing only part of the member would leave a file that no longer
    // expands; the old bytes are still whole.  A file with every record
    // kept is the everyday case of this, not a failure, and is worded so.
    const bool nothingDropped = retained == produced;
    outcome.messages.push_back(
        {MessageKind::kNotice,
         formatMessage(nothingDropped
                           ? "File %s has nothing to drop, left unchanged"
                           : "File %s does not fit after recompression, "
                             "left unchanged",
                       name)});
    outcome.result = FileResult::stored(size);
    outcome.fate =
        nothingDropped ? FileFate::kNothingToDrop : FileFate::kDoesNotFit;
    return outcome;
  }
  std::memset(buffers.output.data() + memberLength, 0, size - memberLength);
  outcome.writes = true;
  outcome.bytes = buffers.output.data();
  outcome.result = FileResult::stored(static_cast<uint32_t>(memberLength));
  outcome.fate = FileFate::kThinned;
  return outcome;
}

}  // namespace

RewriteOutcome prepareRewrite(ImageFile& image, const char* name,
                              uint64_t offset, uint32_t size,
                              double maxFrequency, WorkerBuffers& buffers,
                              const RewriteChoices& choices) {
  FileMeter meter(choices.progress, size);
  RewriteOutcome outcome = prepareMetered(image, name, offset, size,
                                          maxFrequency, buffers, choices,
                                          meter);
  outcome.credited = meter.credited();
  return outcome;
}

// Losing a file's length would leave its data on the disc but out of
// reach: short of memory, the file stays exactly as it was.
RewriteOutcome lackOfMemoryOutcome(const char* name, uint32_t size) {
  RewriteOutcome outcome;
  FileExpansion lack;
  lack.outcome = ExpandOutcome::kNoMemory;
  outcome.messages.push_back(expansionMessage(lack, name));
  outcome.result = FileResult::stored(size);
  outcome.noMemory = true;
  outcome.fate = FileFate::kNoMemory;
  return outcome;
}

FileResult commitRewrite(ImageFile& image, uint64_t offset, uint32_t size,
                         const RewriteOutcome& outcome, MessageSink& sink) {
  for (const FileMessage& message : outcome.messages) {
    sink.report(message.kind, message.text);
  }
  if (!outcome.writes) return outcome.result;
  if (image.writeAt(offset, outcome.bytes, size) != size) {
    sink.report(MessageKind::kImageFailed,
                "ISO image write error. ISO file is bad");
    sink.report(MessageKind::kReason,
                writeFailureReason("a file's new bytes", offset, size, image));
    return FileResult::erased();
  }
  return outcome.result;
}

FileResult rewriteCompressedFile(ImageFile& image, const char* name,
                                 uint32_t extentBlock, uint32_t blockSize,
                                 uint32_t size, double maxFrequency,
                                 WorkerBuffers& buffers, MessageSink& sink) {
  const uint64_t offset = extentOffset(extentBlock, blockSize);
  return commitRewrite(
      image, offset, size,
      prepareRewrite(image, name, offset, size, maxFrequency, buffers), sink);
}
