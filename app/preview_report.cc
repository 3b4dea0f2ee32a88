#include "app/preview_report.h"

#include <algorithm>
#include <cinttypes>

#include "app/exit_status.h"
#include "app/frequency.h"
#include "gzcodec/chunked_member.h"
#include "util/text.h"

namespace {

// The summary's label column and the width of its figures.
constexpr int kLabelWidth = 20;
constexpr int kFigureWidth = 10;
// The file table's name column grows to the longest name up to this.
constexpr size_t kMostNameWidth = 24;

std::string row(const std::string& label, const std::string& figure,
                const std::string& note = "") {
  std::string line = formatMessage("  %-*s %*s", kLabelWidth, label.c_str(),
                                   kFigureWidth, figure.c_str());
  if (!note.empty()) line += "   " + note;
  return line + "\n";
}

// Why a run does not thin the file, or "" when it does.
std::string whyNot(const FilePreview& file) {
  if (file.sections) return "stored in several extents";
  if (file.empty) return "empty";
  switch (file.expansion) {
    case ExpandOutcome::kExpanded:
      return "";
    case ExpandOutcome::kReadShort:
      return "cannot be read whole";
    case ExpandOutcome::kNoMemory:
      return "too large for the memory";
    case ExpandOutcome::kNotExpandable:
      return "does not expand";
    case ExpandOutcome::kDataAfter:
      return "data after its members does not expand";
  }
  return "";
}

// A file that cannot be read whole keeps its bytes and its length, and so
// does one that does not expand when damaged files are kept.
bool isErased(const FilePreview& file) {
  return !file.sections && !file.empty && !file.damagedKept &&
         file.expansion == ExpandOutcome::kNotExpandable;
}

// The counts are not grouped here: seven digits (a 4 GiB file holds four
// million records) keep the row within a terminal's 80 columns.
constexpr char kFileColumns[] = "%-*s %8s %8s %8s %11s  %10s %10s\n";

// Bytes after the last whole record are no record: a file a run thins
// keeps them after its kept records, and the table says so, since no count
// shows them.
std::string trailingNote(uint64_t trailing) {
  return formatMessage("  and %s after the last whole record, kept after "
                       "the kept records\n",
                       readableBytes(trailing).c_str());
}

std::string fileRow(const FilePreview& file, int nameWidth) {
  const std::string why = whyNot(file);
  if (!why.empty()) {
    return formatMessage("%-*s  %s (%s)\n", nameWidth, file.name.c_str(),
                         isErased(file) ? "erased" : "left unchanged",
                         why.c_str());
  }
  const SieveTally& t = file.tally;
  auto count = [](uint64_t n) { return formatMessage("%" PRIu64, n); };
  std::string row = formatMessage(
      kFileColumns, nameWidth, file.name.c_str(), count(t.found).c_str(),
      count(t.kept).c_str(), count(t.dropped).c_str(),
      count(t.undecodable).c_str(), readableBytes(t.bytesBefore).c_str(),
      readableBytes(t.bytesAfter).c_str());
  if (t.trailing > 0) row += trailingNote(t.trailing);
  return row;
}

// Nine significant digits tell every single-precision interval apart, and
// show why 0.01 s counts as just above 100 Hz.
std::string rateText(double rate) { return formatMessage("%.9g", rate); }

std::string rateRow(const std::string& rate, uint64_t kept, uint64_t dropped) {
  return formatMessage("  %-16s %12s %12s\n", rate.c_str(),
                       groupedCount(kept).c_str(),
                       groupedCount(dropped).c_str());
}

std::string rateTable(const SieveTally& tally) {
  std::string table =
      formatMessage("  %-16s %12s %12s\n", "Rate (Hz)", "Kept", "Dropped");
  for (const auto& [rate, counts] : tally.byRate) {
    table += rateRow(rateText(rate), counts.kept, counts.dropped);
  }
  if (tally.unordered > 0) table += rateRow("no rate", tally.unordered, 0);
  if (tally.undecodable > 0) {
    table += rateRow("undecodable", tally.undecodable, 0);
  }
  return table;
}

std::string filesPart(const PreviewTotals& totals) {
  std::string part = row(".GZ files", groupedCount(totals.files));
  part += row("  thinned", groupedCount(totals.thinned));
  part += row("  erased", groupedCount(totals.erased));
  part += row("  left alone", groupedCount(totals.nothingToDrop +
                                           totals.empty + totals.unchanged));
  part += row("    nothing to drop", groupedCount(totals.nothingToDrop));
  // What an earlier run erased; most images have none to show.
  if (totals.empty > 0) part += row("    empty", groupedCount(totals.empty));
  return part + row("    by an error", groupedCount(totals.unchanged));
}

std::string recordsPart(const SieveTally& tally) {
  std::string part = row("records found", groupedCount(tally.found));
  part += row("  kept", groupedCount(tally.kept),
              tally.undecodable > 0 ? "(" + groupedCount(tally.undecodable) +
                                          " undecodable: they always stay)"
                                    : "");
  part += row("  dropped", groupedCount(tally.dropped));
  if (tally.trailing > 0) {
    part += row("bytes in no record", readableBytes(tally.trailing),
                "(after a last whole record: kept as they are)");
  }
  return part + row("payload", readableBytes(tally.bytesBefore),
                    "-> " + readableBytes(tally.bytesAfter));
}

}  // namespace

std::string readableBytes(uint64_t bytes) {
  if (bytes < 1024) return formatMessage("%" PRIu64 " B", bytes);
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // From 1023.95 on, one decimal would show 1024.0 of the smaller unit.
  while (value >= 1023.95 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  return formatMessage("%.1f %s", value, units[unit]);
}

std::string groupedCount(uint64_t count) {
  const std::string digits = formatMessage("%" PRIu64, count);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string fileTable(const std::vector<FilePreview>& files) {
  size_t width = 4;
  for (const FilePreview& file : files) {
    width = std::max(width, std::min(file.name.size(), kMostNameWidth));
  }
  const int nameWidth = static_cast<int>(width);
  std::string table =
      formatMessage(kFileColumns, nameWidth, "File", "Records", "Kept",
                    "Dropped", "Undecodable", "Before", "After");
  bool nothingToDrop = false;
  for (const FilePreview& file : files) {
    table += fileRow(file, nameWidth);
    nothingToDrop |= whyNot(file).empty() && file.tally.dropped == 0;
  }
  if (nothingToDrop) {
    // Only the compression tells whether such a file comes out smaller.
    table +=
        "A file with nothing to drop is compressed again; where that would "
        "not make\nit smaller, a run leaves it as it is and says so.\n";
  }
  return table;
}

void PreviewTotals::add(const FilePreview& file) {
  ++files;
  if (isErased(file)) {
    ++erased;
  } else if (file.empty) {
    ++empty;
  } else if (file.sections || file.expansion != ExpandOutcome::kExpanded) {
    ++unchanged;
  } else {
    ++(file.tally.dropped > 0 ? thinned : nothingToDrop);
    tally.add(file.tally);
  }
}

std::string summaryText(const PreviewTotals& totals, double maxFrequency) {
  std::string text =
      "Summary at max. freq " + frequencyText(maxFrequency) + " Hz\n";
  text += filesPart(totals);
  text += recordsPart(totals.tally);
  if (totals.tally.found > 0) text += "\n" + rateTable(totals.tally);
  return text;
}

std::string chunkingAdvice(const std::vector<FilePreview>& files, int workers,
                           bool chunked, bool leveled) {
  // --chunked cannot be had beside a libdeflate level.
  if (workers <= 1 || leveled) return "";
  uint64_t total = 0;
  const FilePreview* largest = nullptr;
  for (const FilePreview& file : files) {
    // Only files a run compresses again.
    if (!whyNot(file).empty()) continue;
    total += file.tally.bytesAfter;
    if (largest == nullptr ||
        file.tally.bytesAfter > largest->tally.bytesAfter) {
      largest = &file;
    }
  }
  // One file compresses on one worker: past a worker's share of the work
  // the run waits for that file however many there are.
  if (largest == nullptr || largest->tally.bytesAfter <= kChunkSize ||
      largest->tally.bytesAfter * static_cast<uint64_t>(workers) <= total) {
    return "";
  }
  const unsigned share =
      static_cast<unsigned>(100 * largest->tally.bytesAfter / total);
  const std::string all =
      workers == 2 ? "both workers" : formatMessage("all %d workers", workers);
  return formatMessage(
      "One file, %s, holds %u%% of the data to compress: more than a "
      "worker's\nshare, so the run waits for it. With --chunked its chunks "
      "%s compressed\non %s at once.\n",
      largest->name.c_str(), share, chunked ? "are" : "would be",
      all.c_str());
}

std::string runStatusLine(int status) {
  const char* why = "every .GZ file thinned or left as it was";
  if (status == kExitFileFailed) {
    why = "a file would be erased or left unthinned";
  } else if (status == kExitImageFailed) {
    why = "the image cannot be opened or read whole";
  }
  return formatMessage("A run would end with exit status %d: %s.\n", status,
                       why);
}

void PreviewReport::report(MessageKind kind, const std::string& text) {
  if (kind == MessageKind::kReason) {
    if (writeReason_) writeReason_(text);
    return;
  }
  if (kind == MessageKind::kEntry) listed_ = true;
  write_("\n" + text);
}

void PreviewReport::filePreviewed(const FilePreview& file) {
  totals_.add(file);
  if (isErased(file)) {
    write_("\n    a run would erase " + file.name + ": zeros over its " +
           readableBytes(file.size) + ", length 0");
  }
  files_.push_back(file);
  // The table needs no rates, and a disc holds thousands of files.
  files_.back().tally.byRate.clear();
}

void PreviewReport::otherViews(const std::vector<std::string>& lines) {
  otherViews_ = lines;
}

std::string PreviewReport::closingText(int walked, int status,
                                       double maxFrequency, int workers,
                                       bool chunked, bool leveled) const {
  std::string text = "\n";
  // An image that could not even be walked has nothing to sum up.
  if (walked == 0 || listed_) {
    if (!files_.empty()) text += "\n" + fileTable(files_);
    text += "\n" + summaryText(totals_, maxFrequency);
    const std::string advice =
        chunkingAdvice(files_, workers, chunked, leveled);
    if (!advice.empty()) text += "\n" + advice;
  }
  if (!otherViews_.empty()) {
    text += "\nOther views of the files, and checksums over them:\n";
    for (const std::string& line : otherViews_) text += "  " + line + "\n";
  }
  return text + "\n" + runStatusLine(status);
}
