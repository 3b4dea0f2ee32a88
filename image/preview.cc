#include "image/preview.h"

#include <algorithm>
#include <memory>

#include "gzcodec/chunked_compression.h"
#include "gzcodec/gzcodec.h"
#include "gzcodec/libdeflate_member.h"

#include "image/checksums/checksums.h"
#include "image/iso9660/image_errors.h"
#include "image/iso9660/root_directory.h"
#include "image/other_names.h"
#include "image/progress_counts.h"
#include "image/walk/file_task.h"
#include "image/walk/memory_budget.h"
#include "image/walk/ordered_walk.h"

namespace {

struct PreparedPreview : PreparedFile {
  FilePreview file;
};

// The preview's work on each file: what a run's work finds up to its
// sieve; the commit shows it.  Nothing is written, so no read waits.
class PreviewTask : public FileTask {
 public:
  PreviewTask(ImageFile& image, double maxFrequency,
              const JobOptions& options, MessageSink& sink,
              PreviewListener& listener)
      : image_(image),
        maxFrequency_(maxFrequency),
        keepDamaged_(options.keepDamaged),
        // Under a ceiling the run's room for the new member can be what a
        // file lacks; a preview that takes it too tells so.
        outputRoom_(options.memoryCeiling == 0 ? nullptr
                    : options.chunked          ? chunkedRoomFor
                    : options.level > 0        ? libdeflateRoomFor
                                               : gzipRoomFor),
        sink_(sink),
        listener_(listener),
        progress_(options.progress) {}

  bool writesImage() const override { return false; }
  bool resultsHoldMemory() const override { return false; }
  // Planned as a run's, so the files go as they would in the run.
  uint64_t expectedMemory(uint32_t size) const override {
    return expectedRewriteMemory(size);
  }

  std::unique_ptr<PreparedFile> prepare(const WalkFile& file,
                                        WorkerBuffers& buffers, ResultMemory*,
                                        HelperThreads*) override {
    // Only counts wait for the commit, never bytes.
    auto prepared = std::make_unique<PreparedPreview>();
    prepared->file = previewFile(image_, file.entry->name, file.offset,
                                 file.entry->size, maxFrequency_, buffers);
    prepared->file.shown = file.entry->shown;
    if (outputRoom_ != nullptr &&
        prepared->file.expansion == ExpandOutcome::kExpanded &&
        !buffers.output.reserve(std::max<uint64_t>(
            file.entry->size, outputRoom_(prepared->file.tally.bytesAfter)))) {
      prepared->file.expansion = ExpandOutcome::kNoMemory;
    }
    prepared->lacksMemory =
        prepared->file.expansion == ExpandOutcome::kNoMemory;
    prepared->file.damagedKept =
        keepDamaged_ &&
        prepared->file.expansion == ExpandOutcome::kNotExpandable;
    return prepared;
  }

  FileResult commit(const WalkFile& file, PreparedFile& prepared) override {
    const FilePreview& preview = static_cast<PreparedPreview&>(prepared).file;
    FileExpansion expansion;
    expansion.outcome = preview.expansion;
    expansion.membersEnd = preview.membersEnd;
    reportExpansion(expansion, file.entry->name.c_str(), sink_, keepDamaged_);
    if (preview.expansion == ExpandOutcome::kReadShort) {
      const FileMessage reason =
          fileReadFailure(image_, file.entry->name.c_str(), file.offset,
                          file.entry->size);
      sink_.report(reason.kind, reason.text);
    }
    listener_.filePreviewed(preview);
    if (changesFile(preview)) {
      changes_.push_back({file.entry->shown, file.offset, file.entry->size});
    }
    if (progress_ != nullptr) creditFileDone(*progress_, file.entry->size, 0);
    // Never stored: a preview writes nothing.
    return FileResult::kept();
  }

  // The files a run would give a new length, as far as the sieve tells:
  // whether the member that keeps every record is shorter is known only
  // once it is made.
  const std::vector<OtherNames::Change>& changes() const { return changes_; }

  void passEntry(const DirectoryEntry& entry) override {
    const bool empty = entry.kind == DirectoryEntry::Kind::kEmpty;
    if (empty && progress_ != nullptr) creditFileDone(*progress_, 0, 0);
    // A file in several extents is one file: shown once, at its first
    // section.
    if (!empty && !entry.firstSection) return;
    FilePreview passed;
    passed.name = entry.name;
    passed.shown = entry.shown;
    passed.size = entry.size;
    passed.sections = entry.kind == DirectoryEntry::Kind::kSection;
    passed.empty = empty;
    listener_.filePreviewed(passed);
  }

 private:
  ImageFile& image_;
  const double maxFrequency_;
  const bool keepDamaged_;
  // The room a run takes for a file's new member; null: not taken.
  uint64_t (*const outputRoom_)(uint64_t);
  MessageSink& sink_;
  PreviewListener& listener_;
  RunProgress* const progress_;
  std::vector<OtherNames::Change> changes_;

  static bool changesFile(const FilePreview& file) {
    if (file.expansion == ExpandOutcome::kNotExpandable) {
      return !file.damagedKept;
    }
    return file.expansion == ExpandOutcome::kExpanded &&
           file.tally.dropped > 0;
  }
};

}  // namespace

FilePreview previewFile(ImageFile& image, const std::string& name,
                        uint64_t offset, uint32_t size, double maxFrequency,
                        WorkerBuffers& buffers) {
  FilePreview file;
  file.name = name;
  file.size = size;
  const FileExpansion expansion = readAndExpand(image, offset, size, buffers);
  file.expansion = expansion.outcome;
  file.membersEnd = expansion.membersEnd;
  if (file.expansion == ExpandOutcome::kExpanded) {
    file.tally =
        tallyRecords(buffers.expanded.data(), expansion.produced, maxFrequency);
  }
  return file;
}

namespace {

std::vector<std::string> otherViewLines(
    const OtherNames& names, const std::vector<OtherNames::Change>& changes,
    const ChecksumCheck& checksums) {
  std::vector<std::string> lines = names.previewLines(changes);
  for (const std::string& line : describeChecksums(checksums)) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

int previewImageFile(ImageFile& image, double maxFrequency,
                     WorkerBuffers& buffers, MessageSink& sink,
                     PreviewListener& listener, const JobOptions& options) {
  RootDirectory root;
  if (!readRootDirectory(image, &root, sink)) return -1;
  if (options.progress != nullptr) {
    countWalkTotals(image, root, *options.progress);
  }
  // As a run checks them before its first write.
  const ChecksumCheck checksums = checkChecksums(image);
  reportUnverifiedChecksums(checksums, sink);
  // Read where a run reads them, so that it sees what a run would see.
  const OtherNames names(image, root, sink);
  PreviewTask task(image, maxFrequency, options, sink, listener);
  const int walked =
      walkRootDirectory(image, root, task, sink, options, buffers);
  if (walked == 0) {
    listener.otherViews(otherViewLines(names, task.changes(), checksums));
  }
  return walked;
}

int previewImage(const char* imagePath, double maxFrequency, MessageSink& sink,
                 PreviewListener& listener, const JobOptions& options,
                 const char* shownPath) {
  std::string why;
  std::unique_ptr<ImageFile> image = openImageFileToRead(imagePath, &why);
  if (image == nullptr) {
    reportCannotOpen(shownPath != nullptr ? shownPath : imagePath, why, sink);
    return -1;
  }
  InlineBuffers buffers(options.memoryCeiling);
  return previewImageFile(*image, maxFrequency, buffers.get(), sink, listener,
                          options);
}
