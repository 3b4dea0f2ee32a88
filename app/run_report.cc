/*
 * Builds the JSON report of a run, once with only its head while it is running and once with its
 * results. Both start from headJson, so the shared keys come out alike. For the finished report, a
 * preview's files are first turned into FileAccount by previewAccount, and then the same code
 * counts and lists files of either origin. The ordered JSON type keeps insertion order, so the
 * order of the assignments is the order of the keys in the output. Values that are not known are
 * written as null.
 */
#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

using json = nlohmann::ordered_json;

namespace {

// 0 stands for a value not given or not known.
json givenOrNull(uint64_t value) { return value == 0 ? json() : json(value); }

json headJson(const ReportHead& head, const char* state) {
  json report;
  report["format"] = kReportFormat;
  report["state"] = state;
  report["version"] = head.version;
  report["image"] = head.image;
  // A whole number stays one: 20, not 20.0.
  const double hz = head.maxFrequency;
  // The cast drops the fraction, so 20.0 equals its integer and is written as 20, while 20.5 does
  // not and stays a double. The value must fit in int64_t for the cast to be defined.
  report["max_frequency"] =
      hz == static_cast<double>(static_cast<int64_t>(hz))
          ? json(static_cast<int64_t>(hz))
          : json(hz);
  // The JSON library makes an object of a braced list when each element is a pair that starts with
  // a string; the nested lists below rely on this too.
  report["options"] = {
      {"jobs", givenOrNull(static_cast<uint64_t>(head.jobsGiven))},
      {"dry_run", head.preview},
      {"chunked", head.chunked},
      {"level", head.level},
      {"keep_damaged", head.keepDamaged},
      {"memory", givenOrNull(head.memoryGiven)},
  };
  report["workers"] = head.workers;
  report["memory_budget"] = head.memoryBudget;
  report["memory_ceiling"] = givenOrNull(head.memoryCeiling);
  report["memory_limit"] = givenOrNull(head.memoryLimit);
  report["pid"] = head.pid;
  report["started"] = isoTime(head.started);
  return report;
}

// These words are part of the report's format, so changing one changes what a script reading it
// must match.
const char* kindWord(MessageKind kind) {
  switch (kind) {
    case MessageKind::kEntry:
      return "entry";
    case MessageKind::kNotice:
      return "notice";
    case MessageKind::kFileFailed:
      return "file_failed";
    case MessageKind::kImageFailed:
      return "image_failed";
    case MessageKind::kReason:
      break;
  }
  return "reason";
}

json fileJson(const FileAccount& file) {
  // A file whose records were not gone through gets null, so that it cannot be mistaken for one
  // with a count of 0.
  const auto counted = [&file](uint64_t count) {
    return file.sieved ? json(count) : json();
  };
  return {
      {"name", file.name},
      {"outcome", outcomeWord(file.outcome)},
      {"old_length", file.oldLength},
      {"new_length", file.newLengthKnown ? json(file.newLength) : json()},
      {"records_kept", counted(file.recordsKept)},
      {"records_dropped", counted(file.recordsDropped)},
      {"records_undecodable", counted(file.recordsUndecodable)},
  };
}

// Defined by exclusion, so an outcome added to the enum counts as left until it is named here.
bool isLeft(FileOutcome outcome) {
  return outcome != FileOutcome::kThinned && outcome != FileOutcome::kErased;
}

json countsJson(const std::vector<FileAccount>& files) {
  // Must hold each outcome for which isLeft is true. Setting them to 0 first gives every reason a
  // key, and the increment below needs that: an outcome not listed would find null there, and
  // get<uint64_t>() throws on null.
  const FileOutcome left[] = {
      FileOutcome::kNothingToDrop, FileOutcome::kDoesNotFit,
      FileOutcome::kKeptDamaged,   FileOutcome::kReadError,
      FileOutcome::kTooLarge,      FileOutcome::kSeveralExtents,
      FileOutcome::kEmpty,         FileOutcome::kDataAfter};
  json leftWhy = json::object();
  for (const FileOutcome outcome : left) leftWhy[outcomeWord(outcome)] = 0;
  uint64_t thinned = 0, erased = 0, leftCount = 0, before = 0, after = 0;
  bool afterKnown = true;
  for (const FileAccount& file : files) {
    // The comparison adds 1 or 0.
    thinned += file.outcome == FileOutcome::kThinned;
    erased += file.outcome == FileOutcome::kErased;
    if (isLeft(file.outcome)) {
      ++leftCount;
      leftWhy[outcomeWord(file.outcome)] =
          leftWhy[outcomeWord(file.outcome)].get<uint64_t>() + 1;
    }
    before += file.oldLength;
    after += file.newLength;
    // One file of unknown new length makes the whole bytes_after null, since the sum would then be
    // partly a guess. With no files at all it is 0.
    afterKnown &= file.newLengthKnown;
  }
  return {{"files", files.size()},     {"thinned", thinned},
          {"erased", erased},          {"left", leftCount},
          {"left_why", leftWhy},       {"bytes_before", before},
          {"bytes_after", afterKnown ? json(after) : json()}};
}

json viewsJson(const std::vector<ViewAccount>& views) {
  json list = json::array();
  for (const ViewAccount& view : views) {
    // Being left takes precedence: a view with some names updated but marked left still reads
    // "left", and names_updated shows how far it got.
    const char* state = view.left            ? "left"
                        : view.updated > 0   ? "renewed"
                                             : "unchanged";
    list.push_back({{"view", view.view},
                    {"state", state},
                    {"names_updated", view.updated},
                    {"names_left", view.namesLeft},
                    {"why", view.why.empty() ? json() : json(view.why)}});
  }
  return list;
}

json checksumsJson(const std::vector<ChecksumAccount>& checksums) {
  // Starts as an array so that no checksums gives [] rather than null.
  json list = json::array();
  for (const ChecksumAccount& checksum : checksums) {
    list.push_back({{"checksum", checksum.checksum},
                    {"state", checksum.renewed ? "renewed" : "left"},
                    {"why",
                     checksum.why.empty() ? json() : json(checksum.why)}});
  }
  return list;
}

// Names come from the image as stored: a byte that is no UTF-8 shows as
// U+FFFD rather than end the run.
std::string text(const json& report) {
  // By default dump() throws on invalid UTF-8, which the replace handler avoids. The false leaves
  // valid non-ASCII characters unescaped.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

// Does no conversion, so the fields must already be in UTC for the closing Z to be true.
std::string isoTime(const UtcTime& time) {
  return formatMessage("%04d-%02d-%02dT%02d:%02d:%02dZ", time.year,
                       time.month, time.day, time.hour, time.minute,
                       time.second);
}

// The word serves both as a file's outcome and as its key in left_why, so two outcomes must not
// share one or their counts would merge.
const char* outcomeWord(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kThinned:
      return "thinned";
    case FileOutcome::kNothingToDrop:
      return "nothing_to_drop";
    case FileOutcome::kDoesNotFit:
      return "does_not_fit";
    case FileOutcome::kErased:
      return "erased";
    case FileOutcome::kKeptDamaged:
      return "kept_damaged";
    case FileOutcome::kReadError:
      return "read_error";
    case FileOutcome::kTooLarge:
      return "too_large";
    case FileOutcome::kSeveralExtents:
      return "several_extents";
    case FileOutcome::kDataAfter:
      return "data_after";
    case FileOutcome::kEmpty:
      break;
  }
  return "empty";
}

// Foretells what a real run would do with a file, from what the preview found. The new length
// starts as the old one, which is right for files that stay as they are; the branches for erased
// and for expanded files adjust it.
FileAccount previewAccount(const FilePreview& file) {
  FileAccount account;
  account.name = file.shown.empty() ? file.name : file.shown;
  account.oldLength = file.size;
  account.newLength = file.size;
  // These two are settled before the expansion result is looked at. If both hold, several extents
  // wins over empty.
  if (file.sections || file.empty) {
    account.outcome =
        file.sections ? FileOutcome::kSeveralExtents : FileOutcome::kEmpty;
    return account;
  }
  switch (file.expansion) {
    case ExpandOutcome::kReadShort:
      account.outcome = FileOutcome::kReadError;
      return account;
    case ExpandOutcome::kNoMemory:
      account.outcome = FileOutcome::kTooLarge;
      return account;
    case ExpandOutcome::kDataAfter:
      account.outcome = FileOutcome::kDataAfter;
      return account;
    case ExpandOutcome::kNotExpandable:
      // A damaged file either stays at full length or is erased, and then contributes 0 to the
      // bytes after.
      account.outcome =
          file.damagedKept ? FileOutcome::kKeptDamaged : FileOutcome::kErased;
      if (!file.damagedKept) account.newLength = 0;
      return account;
    case ExpandOutcome::kExpanded:
      break;
  }
  // Only an expanded file gets here, so only then do the tallies mean anything and appear as
  // numbers.
  account.sieved = true;
  account.recordsKept = file.tally.kept;
  account.recordsDropped = file.tally.dropped;
  account.recordsUndecodable = file.tally.undecodable;
  // Whether a member that keeps these records is shorter is known only
  // once it is made.
  const bool drops = file.tally.dropped > 0;
  account.outcome = drops ? FileOutcome::kThinned : FileOutcome::kNothingToDrop;
  // A member that keeps every record may still come out shorter.
  account.newLengthKnown = false;
  return account;
}

// Carries no end time, exit status or counts, so a reader has to look at "state" before expecting
// them.
std::string runningReport(const ReportHead& head) {
  return text(headJson(head, "running"));
}

// The pointers in `end` may be null, and each is checked before use.
std::string finishedReport(const ReportHead& head, const ReportEnd& end) {
  json report = headJson(head, head.preview ? "preview" : "finished");
  report["ended"] = isoTime(end.ended);
  report["exit_status"] = end.exitStatus;
  // The first message that the image failed, and the reason after it: a
  // script tells "not even opened" from "a write failed half-way" by them.
  json imageError;
  json messages = json::array();
  if (end.messages != nullptr) {
    const std::vector<ReportEnd::Message>& all = *end.messages;
    for (size_t i = 0; i < all.size(); ++i) {
      // Only the first failure is kept, and only a reason directly after it is joined on: "write
      // failed" followed by the reason "disk full" gives "write failed: disk full". Both also stay
      // in the list of messages.
      if (all[i].kind == MessageKind::kImageFailed && imageError.is_null()) {
        const bool why = i + 1 < all.size() &&
                         all[i + 1].kind == MessageKind::kReason;
        imageError = why ? all[i].text + ": " + all[i + 1].text : all[i].text;
      }
      messages.push_back({{"kind", kindWord(all[i].kind)},
                          {"text", all[i].text}});
    }
  }
  // Derived from imageError, so the flag and the text cannot disagree.
  report["image_failed"] = !imageError.is_null();
  report["image_error"] = imageError;
  // Gathered in full before counting, so that "counts" and "files" describe the same list.
  std::vector<FileAccount> files;
  if (end.account != nullptr) files = end.account->files;
  if (end.previewed != nullptr) {
    for (const FilePreview& file : *end.previewed) {
      files.push_back(previewAccount(file));
    }
  }
  report["counts"] = countsJson(files);
  json list = json::array();
  for (const FileAccount& file : files) list.push_back(fileJson(file));
  report["files"] = list;
  // Without an account these keys are left out altogether, whereas an account with no views or
  // checksums gives empty lists.
  if (end.account != nullptr) {
    report["views"] = viewsJson(end.account->views);
    report["checksums"] = checksumsJson(end.account->checksums);
  }
  // The pointer tells unknown from none: null omits the key, while a zero or empty value is still
  // written.
  if (end.otherViews != nullptr) report["other_views"] = *end.otherViews;
  report["messages"] = messages;
  return text(report);
}
