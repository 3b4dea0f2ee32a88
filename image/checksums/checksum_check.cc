#include "image/checksums/checksums.h"

#include "image/checksums/checksum_finding.h"
#include "image/checksums/checksum_sweep.h"

namespace {

// The fragment sums where the reader looks for them.
bool fragmentsMatch(const ChecksumSweep& sweep, const ImplantedSum& sum) {
  for (const ChecksumSweep::Fragment& f : sweep.fragments) {
    const uint64_t at = (f.number - 1) * f.chars.size();
    if (!sum.hasFragmentSums || at + f.chars.size() > sum.fragmentSums.size() ||
        sum.fragmentSums.compare(at, f.chars.size(), f.chars) != 0) {
      return false;
    }
  }
  return true;
}

ChecksumState stateOf(bool matches, bool note) {
  if (matches) return ChecksumState::kVerified;
  return note ? ChecksumState::kPending : ChecksumState::kFailed;
}

void judgeTags(const ChecksumSweep& sweep, const std::vector<size_t>& ids,
               ChecksumCheck* check) {
  for (size_t i = 0; i < check->tags.size(); ++i) {
    TagCheck& t = check->tags[i];
    if (!sweep.rangeDone(ids[i])) {
      t.why = "the image ends before the blocks it covers";
      continue;
    }
    const bool matches = sweep.rangeDigest(ids[i]) == t.tag.md5;
    // A damaged chain is left whole: the note cannot vouch for it.
    const bool note = check->tagsPendingNote && check->damaged.empty();
    t.state = stateOf(matches, note);
    if (!matches) t.why = "its MD5 does not match the blocks it covers";
  }
}

void judgeArray(ImageFile& image, const ChecksumSweep& sweep, size_t id,
                const ChecksumCheck* check, ArrayCheck& array) {
  std::vector<uint8_t> items;
  if (!sweep.rangeDone(id) || !readChecksumArray(image, array.area, &items)) {
    array.why = "the image ends before it";
    return;
  }
  // With the note there, everything verified when the run began (the note
  // is left only then), so an array torn by a write cut short is the run's
  // to make again too.
  const bool note = check->tagsPendingNote && check->damaged.empty();
  if (arrayOwnSum(items, array.area.count) !=
      arrayItem(items, array.area.count - 1)) {
    array.state = stateOf(false, note);
    array.why = "its own sum does not match its items";
    return;
  }
  const bool matches = arrayItem(items, 0) == sweep.rangeDigest(id);
  array.state = stateOf(matches, note);
  if (!matches) array.why = "its session sum does not match the blocks";
}

// On its own: a range of another checksum past the image's end does not
// keep it from being judged.
void judgeImplanted(ImageFile& image, const ChecksumSweep& sweep,
                    ChecksumCheck* check) {
  ImplantedCheck& implanted = check->implanted;
  if (!sweep.implantedDone() || implantedCovered(image, implanted.sum) == 0) {
    implanted.why = "the image ends before the bytes it covers";
    return;
  }
  const bool matches = fragmentsMatch(sweep, implanted.sum) &&
                       implanted.sum.md5Hex == md5Hex(sweep.implantedDigest);
  implanted.state = stateOf(matches, check->implantedPendingNote);
  if (!matches) implanted.why = "its MD5 does not match the image";
}

}  // namespace

ChecksumCheck checkChecksums(ImageFile& image) {
  ChecksumCheck check;
  const std::vector<uint8_t> head = readSessionHead(image, 0);
  findChecksumTags(image, head, &check);
  const RootSums sums = findRootSums(image, head);
  check.array.present = sums.hasArea;
  check.array.area = sums.area;
  findEarlierArrays(image, &check);
  findImplanted(head, &check);
  if (!check.any()) return check;
  findTagsNote(image, &check);

  ChecksumSweep sweep;
  std::vector<size_t> ids;
  for (const TagCheck& t : check.tags) {
    ids.push_back(sweep.addRange(t.tag.rangeStart, t.tag.pos));
  }
  const size_t arrayId =
      sweep.addRange(check.array.area.start, check.array.area.end);
  std::vector<size_t> earlierIds;
  for (const ArrayCheck& a : check.earlierArrays) {
    earlierIds.push_back(sweep.addRange(a.area.start, a.area.end));
  }
  const uint64_t covered = check.implanted.present
                               ? implantedCovered(image, check.implanted.sum)
                               : 0;
  if (covered > 0) {
    sweep.addImplanted(covered, check.implanted.appUseOffset,
                       check.implanted.sum.fragmentCount);
  }
  // What it could not read is judged range by range below.
  sweep.run(image);
  judgeTags(sweep, ids, &check);
  if (check.array.present) {
    judgeArray(image, sweep, arrayId, &check, check.array);
  }
  for (size_t i = 0; i < check.earlierArrays.size(); ++i) {
    judgeArray(image, sweep, earlierIds[i], &check, check.earlierArrays[i]);
  }
  if (check.implanted.present) judgeImplanted(image, sweep, &check);
  return check;
}
