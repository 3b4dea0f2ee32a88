#include "image/rewrite_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gzcodec/chunked_compression.h"
#include "gzcodec/gunzip_all.h"
#include "gzcodec/gzcodec.h"
#include "image/directory_record.h"
#include "image/root_directory.h"
#include "image/sieve.h"
#include "record/record_format.h"
#include "record/record_header.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

// After an expansion or compression failure the file's bytes are zeroed;
// the input buffer has exactly the file's length and is no longer needed.
RewriteOutcome zeroFill(RewriteOutcome::Message message, uint32_t size,
                        ByteBuffer& input) {
  if (size > 0) std::memset(input.data(), 0, size);
  RewriteOutcome outcome;
  outcome.messages.push_back(std::move(message));
  outcome.writes = true;
  outcome.bytes = input.data();
  return outcome;
}

enum class ReadOutcome { kWhole, kShort, kNoMemory };

// The first piece of a file that is read; the buffer doubles from there as
// long as the bytes keep coming, so a length field that claims more than
// the image holds costs no memory beyond what is really there.
constexpr uint64_t kFirstReadPiece = 16u << 20;

ReadOutcome readFile(ImageFile& image, uint64_t offset, uint32_t size,
                     ByteBuffer& input) {
  uint64_t room = std::min<uint64_t>(size, kFirstReadPiece);
  if (!input.reserve(room)) return ReadOutcome::kNoMemory;
  uint64_t have = 0;
  for (;;) {
    const uint64_t wanted = room - have;
    const uint64_t got =
        image.readAt(offset + have, input.data() + have, wanted);
    have += got;
    if (have == size) return ReadOutcome::kWhole;
    if (got < wanted) return ReadOutcome::kShort;
    room = std::min<uint64_t>(size, room * 2);
    if (!input.grow(room, have)) return ReadOutcome::kNoMemory;
  }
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

// The least room a file gets for its expanded data, whatever its trailer
// says.
constexpr uint32_t kMinimumRoom = 4000000;

// The last member's length field, read from the file's last four bytes, but
// never less than kMinimumRoom.
uint32_t expansionRoom(const uint8_t* file, uint32_t size) {
  if (size < 4) return kMinimumRoom;
  return std::max(loadLittle32(file + size - 4), kMinimumRoom);
}

// The room the expanded data gets first: expansionRoom, but no more than
// `size` compressed bytes can ever expand to (and still at least
// kMinimumRoom), since a length field is only a guess, and a damaged or
// hostile one must not reserve gigabytes for a small file.
uint64_t firstExpansionRoom(const uint8_t* file, uint32_t size) {
  // Deflate expands at most 1032 times: a 258-byte match in two bits.
  constexpr uint64_t kMaxDeflateRatio = 1032;
  const uint64_t possible =
      std::max<uint64_t>(uint64_t{size} * kMaxDeflateRatio, kMinimumRoom);
  return std::min<uint64_t>(expansionRoom(file, size), possible);
}

// Compresses the `retained` bytes at the front of buffers.expanded into
// buffers.output, with room for at least the file's `size` bytes.  Returns
// gzipBuffer's status, kGzipNoMemory too when the room cannot be had.
int compressKept(RewriteBuffers& buffers, uint64_t retained, uint32_t size,
                 const RewriteChoices& choices, InputMeter* meter,
                 uint64_t* memberLength) {
  // The room is never what makes the compression fail.
  const uint64_t room = std::max<uint64_t>(
      size, choices.chunked ? chunkedRoomFor(retained) : gzipRoomFor(retained));
  if (!buffers.output.reserve(room)) return kGzipNoMemory;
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

}  // namespace

ExpandOutcome readAndExpand(ImageFile& image, uint64_t offset, uint32_t size,
                            RewriteBuffers& buffers, uint32_t* produced) {
  *produced = 0;
  const ReadOutcome read = readFile(image, offset, size, buffers.input);
  if (read == ReadOutcome::kNoMemory) return ExpandOutcome::kNoMemory;
  if (read == ReadOutcome::kShort) return ExpandOutcome::kReadShort;
  if (!buffers.expanded.reserve(
          firstExpansionRoom(buffers.input.data(), size))) {
    return ExpandOutcome::kNoMemory;
  }
  const int expanded =
      gunzipAllMembers(buffers.expanded, *produced, buffers.input.data(), size);
  if (expanded == kGunzipNoMemory) return ExpandOutcome::kNoMemory;
  return expanded == 0 ? ExpandOutcome::kExpanded
                       : ExpandOutcome::kNotExpandable;
}

RewriteOutcome::Message expansionMessage(ExpandOutcome expansion,
                                         const char* name, bool keepDamaged) {
  switch (expansion) {
    case ExpandOutcome::kReadShort:
      return {MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad"};
    case ExpandOutcome::kNoMemory:
      return {MessageKind::kFileFailed,
              formatMessage("File %s is too large for the memory available, "
                            "left unchanged",
                            name)};
    case ExpandOutcome::kNotExpandable:
    case ExpandOutcome::kExpanded:
      break;
  }
  return {MessageKind::kFileFailed,
          formatMessage(keepDamaged ? "File %s uncompress error, left unchanged"
                                    : "File %s uncompress error",
                        name)};
}

RewriteOutcome::Message fileReadFailure(ImageFile& image, const char* name,
                                        uint64_t offset, uint32_t size) {
  return {MessageKind::kReason,
          readFailureReason(std::string("file ") + name, offset, size, image)};
}

void reportExpansion(ExpandOutcome expansion, const char* name,
                     MessageSink& sink, bool keepDamaged) {
  if (expansion == ExpandOutcome::kExpanded) return;
  const RewriteOutcome::Message message =
      expansionMessage(expansion, name, keepDamaged);
  sink.report(message.kind, message.text);
}

namespace {

RewriteOutcome prepareMetered(ImageFile& image, const char* name,
                              uint64_t offset, uint32_t size,
                              int32_t maxFrequency, RewriteBuffers& buffers,
                              const RewriteChoices& choices,
                              FileMeter& meter) {
  uint32_t produced = 0;
  const ExpandOutcome expansion =
      readAndExpand(image, offset, size, buffers, &produced);
  switch (expansion) {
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
  const uint64_t retained =
      sieveRecords(buffers.expanded.data(), produced, maxFrequency);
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
  if (memberLength > size) {
    // Writing only part of the member would leave a file that no longer
    // expands; the old bytes are still whole.  A file with every record
    // kept is the everyday case of this, not a failure, and is worded so.
    const bool nothingDropped =
        retained == produced - produced % kRecordSize;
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
                              int32_t maxFrequency, RewriteBuffers& buffers,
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
  outcome.messages.push_back(expansionMessage(ExpandOutcome::kNoMemory, name));
  outcome.result = FileResult::stored(size);
  outcome.noMemory = true;
  outcome.fate = FileFate::kNoMemory;
  return outcome;
}

FileResult commitRewrite(ImageFile& image, uint64_t offset, uint32_t size,
                         const RewriteOutcome& outcome, MessageSink& sink) {
  for (const RewriteOutcome::Message& message : outcome.messages) {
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

uint64_t expectedRewriteMemory(uint32_t size) {
  // Room for eight times the compressed bytes covers most data; a file
  // that needs more takes it as it goes.
  constexpr uint64_t kExpectedRatio = 8;
  constexpr uint64_t kCodecState = 1u << 20;
  const uint64_t room =
      std::max<uint64_t>(kMinimumRoom, uint64_t{size} * kExpectedRatio);
  return uint64_t{size} + 2 * room + kCodecState;
}

FileResult rewriteCompressedFile(ImageFile& image, const char* name,
                                 uint32_t extentBlock, uint32_t blockSize,
                                 uint32_t size, int32_t maxFrequency,
                                 RewriteBuffers& buffers, MessageSink& sink) {
  const uint64_t offset = extentOffset(extentBlock, blockSize);
  return commitRewrite(
      image, offset, size,
      prepareRewrite(image, name, offset, size, maxFrequency, buffers), sink);
}
