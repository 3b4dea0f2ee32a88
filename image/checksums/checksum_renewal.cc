#include "image/checksums/checksums.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "image/checksums/checksum_finding.h"
#include "image/checksums/checksum_sweep.h"

namespace {

bool isRemade(ChecksumState state) { return state != ChecksumState::kFailed; }

bool fileMd5(ImageFile& image, const RootFile& file, Md5Digest* digest) {
  Md5 md5;
  std::vector<uint8_t> piece(kImplantedPieceSize);
  const uint64_t start = uint64_t{file.extent} * kChecksumBlockSize;
  for (uint64_t done = 0; done < file.length;) {
    const uint64_t n =
        std::min<uint64_t>(kImplantedPieceSize, file.length - done);
    if (image.readAt(start + done, piece.data(), n) != n) return false;
    md5.update(piece.data(), n);
    done += n;
  }
  *digest = md5.final();
  return true;
}

// The array as a run leaves it: the items of the root's .GZ files as their
// bytes are now; its session item and own sum wait for the sweep.
struct ArrayRenewal {
  bool active = false;
  ChecksumArea area{};
  std::vector<uint8_t> items;
  std::vector<uint8_t> old;
  size_t range = 0;
  uint32_t blocks() const {
    return static_cast<uint32_t>((items.size() + kChecksumBlockSize - 1) /
                                 kChecksumBlockSize);
  }
};

ArrayRenewal prepareArray(ImageFile& image, const ArrayCheck& check) {
  ArrayRenewal renewal;
  if (!check.present || !isRemade(check.state)) return renewal;
  const RootSums sums =
      findRootSums(image, readSessionHead(image, check.sessionStart));
  if (!sums.hasArea || sums.area.end != check.area.end ||
      !readChecksumArray(image, sums.area, &renewal.items)) {
    return renewal;
  }
  renewal.area = sums.area;
  renewal.old = renewal.items;
  for (const RootFile& file : sums.files) {
    Md5Digest digest;
    if (file.rewritten && file.index > 0 &&
        uint64_t{file.index} + 1 < sums.area.count &&
        fileMd5(image, file, &digest)) {
      putArrayItem(&renewal.items, file.index, digest);
    }
  }
  renewal.active = true;
  return renewal;
}

// At the array's first block its session item is known: the array is
// finished and written in one piece; the sweep then digests its blocks as
// written.
void remakeArray(ImageFile& image, ArrayRenewal& array,
                 const ChecksumSweep& sweep, uint32_t block, uint8_t* data,
                 MessageSink& sink, bool* writeFailed) {
  const ChecksumArea& area = array.area;
  if (block == area.end && sweep.rangeDone(array.range)) {
    putArrayItem(&array.items, 0, sweep.rangeDigest(array.range));
    putArrayItem(&array.items, area.count - 1,
                 arrayOwnSum(array.items, area.count));
    if (array.items != array.old &&
        !writeChecksumBytes(image, uint64_t{area.end} * kChecksumBlockSize,
                            array.items.data(), array.items.size(),
                            "the checksum array", sink)) {
      *writeFailed = true;
    }
  }
  const uint64_t from = uint64_t{block - area.end} * kChecksumBlockSize;
  const uint64_t n =
      std::min<uint64_t>(kChecksumBlockSize, array.items.size() - from);
  std::copy_n(array.items.begin() + from, n, data);
}

// A tag to remake, found in its block as the sweep passes it.  After a
// write of this renewal failed, the session tag keeps the note: what did
// not land is remade by the next run.
void remakeTag(ImageFile& image, const TagCheck& t, const Md5Digest& digest,
               uint8_t* data, MessageSink& sink, bool* writeFailed) {
  ChecksumTag now;
  if (parseChecksumTag(data, &now) != TagParse::kTag || now.pos != t.tag.pos) {
    return;
  }
  std::vector<uint8_t> old(data, data + kChecksumBlockSize);
  restampChecksumTag(data, now, digest);
  const uint32_t note = now.kind == TagKind::kSession && !*writeFailed
                            ? findTagsPendingLine(data, now)
                            : 0;
  if (note != 0) std::memset(data + note, 0, std::strlen(kTagsPendingLine));
  if (std::equal(old.begin(), old.end(), data)) return;
  if (!writeChecksumBytes(image, uint64_t{now.pos} * kChecksumBlockSize, data,
                          kChecksumBlockSize, "a checksum tag", sink)) {
    *writeFailed = true;
  }
}

std::string implantedFragments(const ChecksumSweep& sweep) {
  std::string chars;
  for (const ChecksumSweep::Fragment& f : sweep.fragments) chars += f.chars;
  return chars;
}

// Tags to remake by their block, each with its range in a sweep.
using TagsByBlock = std::map<uint32_t, std::pair<const TagCheck*, size_t>>;

// Remakes the tag of `tags` at `block`, if any, as `sweep` passes it.
void remakeTagsAsSwept(ImageFile& image, ChecksumSweep& sweep,
                       const TagsByBlock& tags, uint32_t block, uint8_t* data,
                       MessageSink& sink, bool* writeFailed) {
  auto found = tags.find(block);
  if (found == tags.end()) return;
  const auto& [tag, id] = found->second;
  if (sweep.rangeDone(id)) {
    remakeTag(image, *tag, sweep.rangeDigest(id), data, sink, writeFailed);
  }
}

// Makes the implanted text again from the digest and fragments `sweep`
// took; false when that could not be done (its note then stays).
bool remakeImplanted(ImageFile& image, const ImplantedCheck& implanted,
                     const ChecksumSweep& sweep, MessageSink& sink) {
  std::vector<uint8_t> old(kAppUseSize);
  if (image.readAt(implanted.appUseOffset, old.data(), kAppUseSize) !=
      kAppUseSize) {
    return false;  // the note stays: a second run makes the sum again
  }
  const std::vector<uint8_t> area = restampImplantedSum(
      old.data(), md5Hex(sweep.implantedDigest),
      implanted.sum.hasFragmentSums ? implantedFragments(sweep) : "");
  if (old == area) return true;
  return writeChecksumBytes(image, implanted.appUseOffset, area.data(),
                            area.size(), "the implanted MD5", sink);
}

void renewTagsAndImplanted(ImageFile& image, const ChecksumCheck& before,
                           MessageSink& sink) {
  const ImplantedCheck& implanted = before.implanted;
  const bool implant = implanted.present && isRemade(implanted.state);
  const uint64_t covered = implant ? implantedCovered(image, implanted.sum) : 0;
  // A tag whose range holds the implanted text's block, and whose own
  // block the implanted sum does not cover, is made after the text: the
  // text is part of what it covers, and it is no part of the text's sum.
  const uint32_t textBlock =
      static_cast<uint32_t>(implanted.appUseOffset / kChecksumBlockSize);
  const auto afterTheText = [&](const TagCheck& t) {
    return covered > 0 && t.tag.rangeStart <= textBlock &&
           textBlock < t.tag.pos &&
           uint64_t{t.tag.pos} * kChecksumBlockSize >= covered;
  };
  ChecksumSweep sweep;
  ChecksumSweep lateSweep;
  TagsByBlock remade;
  TagsByBlock late;
  for (const TagCheck& t : before.tags) {
    if (!isRemade(t.state)) continue;
    ChecksumSweep& in = afterTheText(t) ? lateSweep : sweep;
    (afterTheText(t) ? late : remade)[t.tag.pos] = {
        &t, in.addRange(t.tag.rangeStart, t.tag.pos)};
    in.reach(t.tag.pos + 1);
  }
  if (covered > 0) {
    sweep.addImplanted(covered, implanted.appUseOffset,
                       implanted.sum.fragmentCount);
  }
  std::vector<ArrayRenewal> arrays;
  arrays.push_back(prepareArray(image, before.array));
  for (const ArrayCheck& a : before.earlierArrays) {
    arrays.push_back(prepareArray(image, a));
  }
  bool anyArray = false;
  for (ArrayRenewal& array : arrays) {
    if (!array.active) continue;
    anyArray = true;
    array.range = sweep.addRange(array.area.start, array.area.end);
    sweep.reach(array.area.end + array.blocks());
  }
  if (remade.empty() && covered == 0 && !anyArray) return;
  bool writeFailed = false;
  // Each remade checksum covers only blocks before its own, so one pass in
  // block order finds every range as the run leaves it.
  sweep.hook = [&](uint32_t block, uint8_t* data) {
    for (ArrayRenewal& array : arrays) {
      if (array.active && block >= array.area.end &&
          block < array.area.end + array.blocks()) {
        remakeArray(image, array, sweep, block, data, sink, &writeFailed);
      }
    }
    remakeTagsAsSwept(image, sweep, remade, block, data, sink, &writeFailed);
  };
  // The implanted sum is made again once all it covers was read, whatever
  // another range past the image's end did.
  sweep.run(image);
  if (covered == 0 || !sweep.implantedDone()) return;
  if (!remakeImplanted(image, implanted, sweep, sink)) writeFailed = true;
  if (late.empty()) return;
  lateSweep.hook = [&](uint32_t block, uint8_t* data) {
    remakeTagsAsSwept(image, lateSweep, late, block, data, sink, &writeFailed);
  };
  lateSweep.run(image);
}

}  // namespace

void renewChecksums(ImageFile& image, const ChecksumCheck& before,
                    MessageSink& sink) {
  renewTagsAndImplanted(image, before, sink);
}
