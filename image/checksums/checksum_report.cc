/*
 * Turns the result of a checksum check into text: lines for a preview, reasons for a message sink,
 * and accounts for a run's report. Lines and accounts are both built in the order tags, damaged
 * tags, arrays, implanted sum, and name a tag or array through the same helpers, so the two can be
 * matched up. The image itself is not read here; a state decides the wording, and kFailed alone
 * adds its reason.
 */
#include "image/checksums/checksums.h"

#include <string>
#include <utility>

namespace {

// kFailed leaves the switch for the last return, so a state without a case of its own would also
// be described as left alone.
const char* stateText(ChecksumState state) {
  switch (state) {
    case ChecksumState::kVerified:
      return "verifies; a run remakes it";
    case ChecksumState::kPending:
      return "does not match, but a run that was cut short left it to be "
             "remade; a run remakes it";
    case ChecksumState::kFailed:
      break;
  }
  return "does not verify; a run leaves it as it is";
}

// The array the root at sector 16 places, then those of earlier sessions.
std::vector<const ArrayCheck*> allArrays(const ChecksumCheck& check) {
  // The first entry is there even when the image has no such array, so callers test `present`. The
  // pointers lead into `check`, which must outlive them.
  std::vector<const ArrayCheck*> arrays = {&check.array};
  for (const ArrayCheck& a : check.earlierArrays) arrays.push_back(&a);
  return arrays;
}

// The range is shown with its last block included, while the tag's own block is outside it:
// rangeStart 0 and pos 300 give "at block 300 over blocks 0..299".
std::string tagPlace(const TagCheck& t) {
  return std::string(tagName(t.tag.kind)) + " at block " +
         std::to_string(t.tag.pos) + " over blocks " +
         std::to_string(t.tag.rangeStart) + ".." +
         std::to_string(t.tag.pos - 1);
}

std::string arrayPlace(const ArrayCheck& a) {
  return "MD5 array at block " + std::to_string(a.area.end) + " (" +
         std::to_string(a.area.count) + " items)";
}

std::string describeTag(const TagCheck& t) {
  std::string line = tagPlace(t) + ": " + stateText(t.state);
  if (t.state == ChecksumState::kFailed) line += " (" + t.why + ")";
  return line;
}

// One line per checksum found, or, with `failedOnly`, per one that does
// not verify.
std::vector<std::string> checksumLines(const ChecksumCheck& check,
                                       bool failedOnly) {
  const auto shown = [failedOnly](ChecksumState state) {
    return !failedOnly || state == ChecksumState::kFailed;
  };
  std::vector<std::string> lines;
  for (const TagCheck& t : check.tags) {
    if (shown(t.state)) lines.push_back(describeTag(t));
  }
  // Damaged tags have no state to filter by and are listed under `failedOnly` as well.
  for (const std::string& d : check.damaged) {
    lines.push_back(d + ": damaged; a run leaves its chain as it is");
  }
  for (const ArrayCheck* a : allArrays(check)) {
    if (!a->present || !shown(a->state)) continue;
    std::string line = arrayPlace(*a) + ": " + stateText(a->state);
    if (a->state == ChecksumState::kFailed) line += " (" + a->why + ")";
    lines.push_back(line);
  }
  if (check.implanted.present && shown(check.implanted.state)) {
    const ImplantedCheck& i = check.implanted;
    std::string line = std::string("implanted MD5: ") + stateText(i.state);
    if (i.state == ChecksumState::kFailed) line += " (" + i.why + ")";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> describeChecksums(const ChecksumCheck& check) {
  return checksumLines(check, false);
}

void reportUnverifiedChecksums(const ChecksumCheck& check, MessageSink& sink) {
  for (const std::string& line : checksumLines(check, true)) {
    sink.report(MessageKind::kReason, line);
  }
}

std::vector<ChecksumAccount> checksumAccounts(const ChecksumCheck& check,
                                              const std::string& notRenewed) {
  std::vector<ChecksumAccount> accounts;
  const auto add = [&](std::string what, ChecksumState state,
                       const std::string& why) {
    ChecksumAccount account;
    account.checksum = std::move(what);
    // Pending counts as remade, like verified.
    const bool remade = state != ChecksumState::kFailed;
    account.renewed = remade && notRenewed.empty();
    // A sum's own failure outranks the run's reason: a failed one gives "it did not verify (...)"
    // even if `notRenewed` is set. A verified one gets `notRenewed`, which is empty exactly when
    // `renewed` is true.
    account.why = !remade ? "it did not verify (" + why + ")" : notRenewed;
    accounts.push_back(std::move(account));
  };
  for (const TagCheck& t : check.tags) add(tagPlace(t), t.state, t.why);
  for (const std::string& d : check.damaged) {
    accounts.push_back({d, false, "damaged: its chain is left as it is"});
  }
  for (const ArrayCheck* a : allArrays(check)) {
    if (a->present) add(arrayPlace(*a), a->state, a->why);
  }
  if (check.implanted.present) {
    add("implanted MD5", check.implanted.state, check.implanted.why);
  }
  return accounts;
}
