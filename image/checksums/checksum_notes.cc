/*
 * Leaves a note beside each kind of checksum before a run changes the image, so that a second run
 * can tell sums the first one upset from sums that were wrong already. The tags' note goes into
 * the zero bytes after the last session tag's line, the implanted sum's over spaces in the
 * application-use area. Each place is read first and written only if blank. Whether a note is due
 * rests on the check passed in, so that check must describe the image as it stands.
 */
#include "image/checksums/checksums.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/checksums/checksum_finding.h"

namespace {

// Tags stand in block order, so the last match is the session tag furthest into the image. The
// pointer leads into check.tags and holds only while that vector is unchanged; null means no
// session tag.
const TagCheck* lastSessionTag(const ChecksumCheck& check) {
  const TagCheck* last = nullptr;
  for (const TagCheck& t : check.tags) {
    if (t.tag.kind == TagKind::kSession) last = &t;
  }
  return last;
}

// Whether every tag, and the array if there is one, verified: the note
// vouches for all of them, so it is left only then.  A mismatch a second
// run finds under the note is then the first run's doing, never damage
// that was there before.
bool everyTagSumVerified(const ChecksumCheck& check) {
  const auto unverified = [](const ArrayCheck& a) {
    return a.present && a.state != ChecksumState::kVerified;
  };
  if (!check.damaged.empty() || unverified(check.array) ||
      std::any_of(check.earlierArrays.begin(), check.earlierArrays.end(),
                  unverified)) {
    return false;
  }
  return std::all_of(
      check.tags.begin(), check.tags.end(),
      [](const TagCheck& t) { return t.state == ChecksumState::kVerified; });
}

// Returns false in every case, so a caller can report and fail in one statement.
bool noteRefused(const std::string& what, MessageSink& sink) {
  sink.report(MessageKind::kReason,
              what +
                  " could not be noted as being made again: if this "
                  "run is cut short, a second run leaves them not "
                  "matching");
  return false;
}

bool markTags(ImageFile& image, const ChecksumCheck& before,
              MessageSink& sink) {
  const TagCheck* last = lastSessionTag(before);
  // True here means that no note is owed, not that one was written.
  if (before.tagsPendingNote || last == nullptr ||
      !everyTagSumVerified(before)) {
    return true;
  }
  uint8_t data[kChecksumBlockSize];
  if (!readChecksumBlock(image, last->tag.pos, data)) {
    return noteRefused("the checksum tags", sink);
  }
  const size_t n = std::strlen(kTagsPendingLine);
  const uint32_t at = last->tag.lineEnd;
  // Only where nothing follows the tag line: another line there is someone
  // else's.
  if (at + n > kChecksumBlockSize ||
      !std::all_of(data + at, data + at + n,
                   [](uint8_t b) { return b == 0; })) {
    return noteRefused("the checksum tags (text follows the session tag)",
                       sink);
  }
  std::memcpy(data + at, kTagsPendingLine, n);
  return writeChecksumBytes(image, uint64_t{last->tag.pos} * kChecksumBlockSize,
                            data, kChecksumBlockSize, "the checksum tag's note",
                            sink);
}

bool markImplanted(ImageFile& image, const ChecksumCheck& before,
                   MessageSink& sink) {
  const ImplantedCheck& implanted = before.implanted;
  if (!implanted.present || before.implantedPendingNote ||
      implanted.state != ChecksumState::kVerified) {
    return true;
  }
  const size_t n = std::strlen(kImplantedPendingText);
  const uint64_t at = implanted.appUseOffset + kImplantedPendingAt;
  std::vector<uint8_t> old(n);
  // A short read refuses the note too, since the bytes there are then unknown.
  if (image.readAt(at, old.data(), n) != n ||
      !std::all_of(old.begin(), old.end(),
                   [](uint8_t b) { return b == ' '; })) {
    return noteRefused("the implanted MD5", sink);
  }
  return writeChecksumBytes(
      image, at, reinterpret_cast<const uint8_t*>(kImplantedPendingText), n,
      "the implanted MD5's note", sink);
}

}  // namespace

bool markChecksumsPending(ImageFile& image, const ChecksumCheck& before,
                          MessageSink& sink) {
  // Both calls run before their results are joined: `&&` directly between them would skip the
  // implanted note once the tags' note was refused.
  const bool tags = markTags(image, before, sink);
  const bool implanted = markImplanted(image, before, sink);
  return tags && implanted;
}
