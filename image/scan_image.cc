#include "image/scan_image.h"

#include <algorithm>
#include <memory>

#include "image/checksums/checksums.h"
#include "image/iso9660/image_errors.h"
#include "image/iso9660/root_directory.h"
#include "image/other_names.h"
#include "image/progress_counts.h"
#include "image/rewrite_file.h"
#include "image/walk/file_task.h"
#include "image/walk/memory_budget.h"
#include "image/walk/ordered_walk.h"

namespace {

// Counts a committed file in the run's summary and its progress.
void countFile(RunProgress& progress, uint32_t size,
               const RewriteOutcome& outcome, const FileResult& result) {
  FileFate fate = outcome.fate;
  uint64_t after = size;
  switch (result.record) {
    case FileResult::Record::kStore:
      after = result.length;
      break;
    case FileResult::Record::kErase:
      fate = FileFate::kErased;  // a write that failed erases it too
      after = 0;
      break;
    case FileResult::Record::kKeep:
      break;
  }
  ++progress.fates[static_cast<int>(fate)];
  progress.bytesBefore += size;
  progress.bytesAfter += after;
  creditFileDone(progress, size, outcome.credited);
}

FileOutcome outcomeOf(FileFate fate) {
  switch (fate) {
    case FileFate::kThinned:
      return FileOutcome::kThinned;
    case FileFate::kErased:
      return FileOutcome::kErased;
    case FileFate::kNothingToDrop:
      return FileOutcome::kNothingToDrop;
    case FileFate::kDoesNotFit:
      return FileOutcome::kDoesNotFit;
    case FileFate::kUnreadable:
      return FileOutcome::kReadError;
    case FileFate::kNoMemory:
      return FileOutcome::kTooLarge;
    case FileFate::kEmpty:
      return FileOutcome::kEmpty;
    case FileFate::kDataAfter:
      return FileOutcome::kDataAfter;
    case FileFate::kDamagedKept:
      break;
  }
  return FileOutcome::kKeptDamaged;
}

// What became of a committed file, for the run's report.
FileAccount accountOf(const DirectoryEntry& entry,
                      const RewriteOutcome& outcome,
                      const FileResult& result) {
  FileAccount account;
  account.name = entry.shown;
  account.oldLength = entry.size;
  account.newLength = entry.size;
  account.outcome = outcomeOf(outcome.fate);
  switch (result.record) {
    case FileResult::Record::kStore:
      account.newLength = result.length;
      break;
    case FileResult::Record::kErase:
      account.outcome = FileOutcome::kErased;  // a failed write erases it
      account.newLength = 0;
      break;
    case FileResult::Record::kKeep:
      break;
  }
  account.sieved = outcome.sieved;
  account.recordsKept = outcome.counts.kept;
  account.recordsDropped = outcome.counts.dropped;
  account.recordsUndecodable = outcome.counts.undecodable;
  return account;
}

// Passes every message on, and keeps whether the image failed.
struct FailureWatch : MessageSink {
  explicit FailureWatch(MessageSink& next) : next(next) {}
  void report(MessageKind kind, const std::string& text) override {
    failed |= kind == MessageKind::kImageFailed;
    next.report(kind, text);
  }
  MessageSink& next;
  bool failed = false;
};

// What a worker keeps for the run: the compressor of --level, made on its
// first file, and as many bytes of the worker's memory as the compressor
// takes from the heap, so that the budget counts it beside the buffers.
struct RewriteKeep : WorkerKeep {
  RewriteKeep(int level, Allocator& allocator)
      : compressor(level), charge(allocator) {}
  LibdeflateCompressor compressor;
  ByteBuffer charge;  // never written, so it costs nothing but the count
};

// The worker's compressor at `level`, made when it has none at that level;
// null when its memory cannot be had.
LibdeflateCompressor* workerCompressor(WorkerBuffers& buffers, int level) {
  auto* keep = dynamic_cast<RewriteKeep*>(buffers.keep.get());
  if (keep == nullptr || keep->compressor.level() != level) {
    buffers.keep.reset();
    auto made = std::make_unique<RewriteKeep>(level, buffers.allocator);
    const uint64_t bytes = libdeflateCompressorBytes(level);
    if (bytes == 0 || !made->charge.reserve(bytes)) return nullptr;
    keep = made.get();
    buffers.keep = std::move(made);
  }
  return &keep->compressor;
}

struct PreparedRewrite : PreparedFile {
  RewriteOutcome outcome;
  // The bytes to write, when they had to leave the worker's buffers: only
  // they wait for the commit.
  std::unique_ptr<ByteBuffer> bytes;
};

// The run's work on each file: its rewrite, prepared on a worker and
// written by the commit.
class RewriteTask : public FileTask {
 public:
  RewriteTask(ImageFile& image, double maxFrequency,
              const RewriteChoices& choices, int level, OtherNames& names,
              RunAccount* account, MessageSink& sink)
      : image_(image),
        maxFrequency_(maxFrequency),
        choices_(choices),
        level_(level),
        names_(names),
        account_(account),
        sink_(sink) {}

  bool writesImage() const override { return true; }
  bool resultsHoldMemory() const override { return true; }
  uint64_t expectedMemory(uint32_t size) const override {
    return expectedRewriteMemory(size);
  }
  std::unique_ptr<PreparedFile> prepare(const WalkFile& file,
                                        WorkerBuffers& buffers,
                                        ResultMemory* keepIn,
                                        HelperThreads* helpers) override;
  FileResult commit(const WalkFile& file, PreparedFile& prepared) override;
  void passEntry(const DirectoryEntry& entry) override;
  void beforeBlockWrite(uint64_t offset, uint8_t* block) override {
    names_.beforeRootBlockWrite(offset, block);
  }
  void afterBlockWrite(uint64_t offset, bool written) override {
    names_.afterRootBlockWrite(offset, written);
  }

 private:
  ImageFile& image_;
  const double maxFrequency_;
  // Without helpers and a compressor: they are each worker's.
  const RewriteChoices choices_;
  const int level_;  // libdeflate's, or 0 for zlib's member
  OtherNames& names_;
  RunAccount* const account_;  // null: kept nowhere
  MessageSink& sink_;
};

std::unique_ptr<PreparedFile> RewriteTask::prepare(const WalkFile& file,
                                                   WorkerBuffers& buffers,
                                                   ResultMemory* keepIn,
                                                   HelperThreads* helpers) {
  auto prepared = std::make_unique<PreparedRewrite>();
  const char* name = file.entry->name.c_str();
  const uint32_t size = file.entry->size;
  RewriteOutcome& outcome = prepared->outcome;
  RewriteChoices choices = choices_;
  choices.helpers = helpers;
  if (level_ > 0) choices.compressor = workerCompressor(buffers, level_);
  outcome = level_ > 0 && choices.compressor == nullptr
                ? lackOfMemoryOutcome(name, size)
                : prepareRewrite(image_, name, file.offset, size,
                                 maxFrequency_, buffers, choices);
  if (outcome.writes && keepIn != nullptr) {
    // The new member, or the zeros over a file that does not expand.
    ByteBuffer& from =
        outcome.bytes == buffers.input.data() ? buffers.input : buffers.output;
    prepared->bytes = keepIn->keep(from, size);
    if (prepared->bytes != nullptr) {
      outcome.bytes = prepared->bytes->data();
    } else {
      outcome = lackOfMemoryOutcome(name, size);
    }
  }
  prepared->lacksMemory = outcome.noMemory;
  return prepared;
}

FileResult RewriteTask::commit(const WalkFile& file, PreparedFile& prepared) {
  const RewriteOutcome& outcome =
      static_cast<PreparedRewrite&>(prepared).outcome;
  const FileResult result =
      commitRewrite(image_, file.offset, file.entry->size, outcome, sink_);
  if (choices_.progress != nullptr) {
    countFile(*choices_.progress, file.entry->size, outcome, result);
  }
  if (account_ != nullptr) {
    account_->files.push_back(accountOf(*file.entry, outcome, result));
  }
  if (result.record != FileResult::Record::kKeep) {
    const uint32_t length =
        result.record == FileResult::Record::kStore ? result.length : 0;
    names_.follow(file.entry->shown, file.offset, file.entry->size, length);
  }
  return result;
}

void RewriteTask::passEntry(const DirectoryEntry& entry) {
  const bool empty = entry.kind == DirectoryEntry::Kind::kEmpty;
  if (empty && choices_.progress != nullptr) {
    ++choices_.progress->fates[static_cast<int>(FileFate::kEmpty)];
    creditFileDone(*choices_.progress, 0, 0);
  }
  if (account_ == nullptr) return;
  // A file in several extents is one file: its later sections add to the
  // length of the first.
  if (!empty && !entry.firstSection) {
    if (!account_->files.empty()) {
      FileAccount& file = account_->files.back();
      const uint64_t sum = uint64_t{file.oldLength} + entry.size;
      file.oldLength = file.newLength =
          static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    }
    return;
  }
  const uint32_t size = entry.size;
  FileAccount account;
  account.name = entry.shown;
  account.outcome =
      empty ? FileOutcome::kEmpty : FileOutcome::kSeveralExtents;
  account.oldLength = size;
  account.newLength = size;
  account_->files.push_back(account);
}

}  // namespace

int scanImageFile(ImageFile& image, double maxFrequency,
                  WorkerBuffers& buffers, MessageSink& sink,
                  const JobOptions& options) {
  RootDirectory root;
  if (!readRootDirectory(image, &root, sink)) return -1;
  // Sums over the bytes the run rewrites are checked before its first
  // write, and noted in the image as being remade, so that a run cut short
  // and run again still remakes them.
  const ChecksumCheck checksums = checkChecksums(image);
  reportUnverifiedChecksums(checksums, sink);
  markChecksumsPending(image, checksums, sink);
  RewriteChoices choices;
  choices.chunked = options.chunked;
  choices.keepDamaged = options.keepDamaged;
  choices.progress = options.progress;
  if (options.progress != nullptr) {
    countWalkTotals(image, root, *options.progress);
  }
  // Chunks are primed and flushed as only zlib can: with them, zlib's.
  const int level = options.chunked ? 0 : options.level;
  // Read before the first write, so that the lengths from before the run
  // tell which names are a file's.
  OtherNames names(image, root, sink);
  RewriteTask task(image, maxFrequency, choices, level, names,
                   options.account, sink);
  bool blockWriteFailed = false;
  const int walked = walkRootDirectory(image, root, task, sink, options,
                                       buffers, &blockWriteFailed);
  names.flush();
  names.reportLeft();
  if (options.account != nullptr) options.account->views = names.account();
  const char* notRenewed =
      walked != 0 ? "the walk over the root did not end"
      : blockWriteFailed
          ? "a root directory block could not be written: the next run "
            "remakes it"
          : "";
  // Last, the sums over every byte written before; a root the image does
  // not hold as the walk left it is no ground for new sums: the next run
  // remakes them.
  FailureWatch watched(sink);
  if (walked == 0 && !blockWriteFailed) {
    renewChecksums(image, checksums, watched);
    if (watched.failed) notRenewed = "a write of the new sums failed";
  }
  if (options.account != nullptr && checksums.any()) {
    options.account->checksums = checksumAccounts(checksums, notRenewed);
  }
  return walked != 0 ? -1 : 0;
}

int scanImage(const char* imagePath, double maxFrequency, MessageSink& sink,
              const JobOptions& options, const char* shownPath) {
  std::string why;
  std::unique_ptr<ImageFile> image = openImageFile(imagePath, &why);
  if (image == nullptr) {
    reportCannotOpen(shownPath != nullptr ? shownPath : imagePath, why, sink);
    return -1;
  }
  InlineBuffers buffers(options.memoryCeiling);
  return scanImageFile(*image, maxFrequency, buffers.get(), sink, options);
}
