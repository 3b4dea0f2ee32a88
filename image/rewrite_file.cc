#include "image/rewrite_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "gzcodec/chunked_compression.h"
#include "gzcodec/chunked_member.h"
#include "gzcodec/gunzip_all.h"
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
  // Chunks compressed while the file was still expanding are credited
  // here, once the bytes they are a share of are known.
  void compressing(uint64_t retained) {
    retained_.store(retained);
    creditShare(early_.exchange(0));
  }
  void consumed(uint64_t bytes) override {
    if (retained_.load() == 0) {
      early_.fetch_add(bytes);
      // The owner may have started compressing meanwhile.
      if (retained_.load() != 0) creditShare(early_.exchange(0));
      return;
    }
    creditShare(bytes);
  }
  uint64_t credited() const { return credited_.load(); }

 private:
  void creditShare(uint64_t bytes) {
    const uint64_t retained = retained_.load();
    if (bytes == 0 || retained == 0) return;
    const double share = static_cast<double>(size_ - size_ / 10) *
                         static_cast<double>(bytes) /
                         static_cast<double>(retained);
    credit(static_cast<uint64_t>(share));
  }

  void credit(uint64_t bytes) {
    if (progress_ == nullptr) return;
    credited_.fetch_add(bytes, std::memory_order_relaxed);
    progress_->bytesDone.fetch_add(bytes, std::memory_order_relaxed);
  }

  RunProgress* const progress_;
  const uint32_t size_;
  std::atomic<uint64_t> retained_{0};
  std::atomic<uint64_t> early_{0};  // consumed before retained_ was known
  std::atomic<uint64_t> credited_{0};
};

// Sieves a file's records while it expands and, with chunks and helpers to
// take them, hands the chunks of kept records to the helpers as soon as
// they are whole, so that compression overlaps the expansion.  The member
// is the one made after the expansion, byte for byte.  Where the room the
// file expands into has to move, or the member's room cannot be had yet,
// the chunks wait for the end, as without it.
class ExpandingSieve : public ExpansionWatcher {
 public:
  ExpandingSieve(WorkerBuffers& buffers, uint32_t size, double maxFrequency,
                 HelperThreads* helpers, InputMeter* meter)
      : buffers_(buffers),
        size_(size),
        sieve_(maxFrequency),
        helpers_(helpers),
        meter_(meter) {}
  // Nothing may be compressed from the buffers once the file is done.
  ~ExpandingSieve() override { stop(); }

  void expanded(uint64_t produced) override {
    sieve_.judge(buffers_.expanded.data(), produced);
    if (!mayStream_ || sieve_.kept() <= kChunkSize) return;
    if (stream_ == nullptr) {
      // Room for the member of all the room can hold, since how much of it
      // the file takes is not known yet.
      if (!buffers_.output.reserve(std::max<uint64_t>(
              size_, chunkedRoomFor(buffers_.expanded.size())))) {
        mayStream_ = false;
        return;
      }
      stream_ = std::make_unique<ChunkedStream>(buffers_.output.data(),
                                                buffers_.expanded.data(),
                                                helpers_, meter_);
    }
    stream_->payloadGrew(sieve_.kept());
  }
  void roomMoves() override { stop(); }

  RecordSieve& sieve() { return sieve_; }
  // The member begun while expanding, if any.
  ChunkedStream* stream() { return stream_.get(); }

 private:
  void stop() {
    if (stream_ != nullptr) stream_->abandon();
    stream_.reset();
    mayStream_ = false;
  }

  WorkerBuffers& buffers_;
  const uint32_t size_;
  RecordSieve sieve_;
  HelperThreads* const helpers_;
  InputMeter* const meter_;
  bool mayStream_ = true;
  std::unique_ptr<ChunkedStream> stream_;
};

// Whether the chunks of a file's member may be compressed while it
// expands: only with chunks, and with other workers to compress them.
bool streamsChunks(const RewriteChoices& choices) {
  return choices.chunked && choices.helpers != nullptr &&
         choices.helpers->count() > 0;
}

// Compresses the `retained` bytes at the front of buffers.expanded into
// buffers.output, with room for at least the file's `size` bytes, as one
// zlib stream, in chunks, or by the libdeflate compressor.  Returns 0, -1
// when compression fails, or kGzipNoMemory when the room or the codec's
// own memory cannot be had.
int compressKept(WorkerBuffers& buffers, uint64_t retained, uint32_t size,
                 const RewriteChoices& choices, InputMeter* meter,
                 ChunkedStream* begun, uint64_t* memberLength) {
  // Chunks need zlib: with them a compressor is not used.
  LibdeflateCompressor* const compressor =
      choices.chunked ? nullptr : choices.compressor;
  // The room is never what makes the compression fail.
  const uint64_t room = std::max<uint64_t>(
      size, choices.chunked          ? chunkedRoomFor(retained)
            : compressor != nullptr ? libdeflateRoomFor(retained)
                                    : gzipRoomFor(retained));
  if (!buffers.output.reserve(room)) return kGzipNoMemory;
  if (begun != nullptr) {
    // Its room was taken for more than this before the first chunk.
    *memberLength = buffers.output.size();
    return begun->finish(retained, *memberLength);
  }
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
  // Only the owner of the buffers and the helpers it hands chunks to ever
  // touch them while the file expands.
  InputMeter* const codecMeter = choices.progress ? &meter : nullptr;
  std::unique_ptr<ExpandingSieve> expanding;
  if (streamsChunks(choices)) {
    expanding = std::make_unique<ExpandingSieve>(
        buffers, size, maxFrequency, choices.helpers, codecMeter);
  }
  const FileExpansion expansion =
      readAndExpand(image, offset, size, buffers, expanding.get());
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
      expanding != nullptr
          ? expanding->sieve().finish(buffers.expanded.data(), produced,
                                      &counts)
          : sieveRecords(buffers.expanded.data(), produced, maxFrequency,
                         &counts);
  meter.compressing(retained);
  uint64_t memberLength = 0;
  // Without a display the codec takes its input in one piece, as always.
  const int compressed = compressKept(
      buffers, retained, size, choices, codecMeter,
      expanding != nullptr ? expanding->stream() : nullptr, &memberLength);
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
