/*
 * Works out CPU and memory limits, and the directories a cgroup's limits apply from, out of the
 * text of kernel files; the caller passes the text in, and nothing here opens a file. A cgroup's
 * path and the mount of its hierarchy, each looked up in its v1 or v2 form, meet in
 * cgroupDirectories. The limit parsers stand apart from that and answer 0 for text that gives no
 * usable limit, so a caller needs no separate error path.
 */
#include "platform/cgroup_files.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Empty parts are kept, so fields stay at their positions: "a::b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // At the last part end is npos; the count is then larger than what is left, and substr stops
    // at the end of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  const char* const blanks = " \t\r\n";
  size_t start = text.find_first_not_of(blanks);
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(blanks, start);
    found.push_back(text.substr(start, end - start));
    // After a word that ends the text, end is npos, and a search from there finds nothing, which
    // ends the loop.
    start = text.find_first_not_of(blanks, end);
  }
  return found;
}

// Digits only: a sign, a fraction or a number past 64 bits is not a limit
// the kernel would show.
bool parseUnsigned(const std::string& word, uint64_t* value) {
  if (word.empty()) return false;
  uint64_t result = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks that result * 10 + digit fits before computing it: after 1844674407370955161 a 5
    // still fits, a 6 does not.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// The single word of a one-value file, as the kernel ends it with a newline.
bool singleWord(const std::string& text, std::string* word) {
  const std::vector<std::string> found = words(text);
  if (found.size() != 1) return false;
  *word = found[0];
  return true;
}

int cpusOfQuota(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  // Rounds up, so a quota of 150000 in a period of 100000 gives 2 CPUs and any nonzero quota at
  // least 1. Adding period - 1 first could overflow.
  const uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return cpus > INT_MAX ? INT_MAX : static_cast<int>(cpus);
}

// Compares whole items, so "cpu" is not found in "cpuset,cpuacct".
bool listHas(const std::string& list, const std::string& name) {
  for (const std::string& item : split(list, ',')) {
    if (item == name) return true;
  }
  return false;
}

// mountinfo writes a blank, tab, newline or backslash in a path as "\ooo".
std::string unescapeOctal(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        // Three octal digits are certain here, so stoi cannot throw; "\040" becomes a blank. The
        // loop's own step then passes the backslash.
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

// Finds the first mount whose file system type is `fstype` and, when
// `controller` is not empty, whose super options name it.
bool findMount(const std::string& mountinfo, const std::string& fstype,
               const std::string& controller, CgroupMount* mount) {
  for (const std::string& line : split(mountinfo, '\n')) {
    const std::vector<std::string> fields = split(line, ' ');
    // Mount id, parent id, device, root, mount point, options, any number
    // of optional fields, "-", type, source, super options.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // The length test comes first, as it guards the reads of fields past the dash; it also drops
    // the empty line after the last newline.
    if (dash + 3 >= fields.size() || fields[dash + 1] != fstype) continue;
    if (!controller.empty() && !listHas(fields[dash + 3], controller)) {
      continue;
    }
    // Unescaped only after the split, so a blank within a path cannot shift the fields.
    mount->root = unescapeOctal(fields[3]);
    mount->point = unescapeOctal(fields[4]);
    return true;
  }
  return false;
}

// The parts of a cgroup path; false when one of them is "." or "..", as a
// cgroup namespace shows for a cgroup outside it.
bool cgroupPathParts(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  for (const std::string& part : split(path, '/')) {
    if (part == "." || part == "..") return false;
    // Dropping empty parts makes "/" an empty list and "/a/b/" the same as "/a/b".
    if (!part.empty()) parts->push_back(part);
  }
  return true;
}

}  // namespace

int cpusOfCpuMax(const std::string& text) {
  const std::vector<std::string> found = words(text);
  uint64_t quota = 0;
  uint64_t period = 0;
  // With no quota set the first word is "max", which does not parse, so the answer is 0.
  if (found.size() != 2 || !parseUnsigned(found[0], &quota) ||
      !parseUnsigned(found[1], &period)) {
    return 0;
  }
  return cpusOfQuota(quota, period);
}

// In v1 a quota of -1 stands for none; parseUnsigned refuses the sign, which gives 0.
int cpusOfCfsQuota(const std::string& quota, const std::string& period) {
  std::string quotaWord;
  std::string periodWord;
  uint64_t quotaValue = 0;
  uint64_t periodValue = 0;
  if (!singleWord(quota, &quotaWord) || !singleWord(period, &periodWord) ||
      !parseUnsigned(quotaWord, &quotaValue) ||
      !parseUnsigned(periodWord, &periodValue)) {
    return 0;
  }
  return cpusOfQuota(quotaValue, periodValue);
}

uint64_t bytesOfMemoryLimit(const std::string& text) {
  std::string word;
  uint64_t bytes = 0;
  if (!singleWord(text, &word) || !parseUnsigned(word, &bytes)) return 0;
  // Without a limit v1 shows a number close to 2^63, so anything from 2^62 up counts as none.
  return bytes >= (uint64_t{1} << 62) ? 0 : bytes;
}

bool cgroupV1Path(const std::string& procSelfCgroup,
                  const std::string& controller, std::string* path) {
  for (const std::string& line : split(procSelfCgroup, '\n')) {
    // "id:controllers:path"; the path itself may hold a colon.
    const size_t first = line.find(':');
    if (first == std::string::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    if (listHas(line.substr(first + 1, second - first - 1), controller)) {
      *path = line.substr(second + 1);
      return true;
    }
  }
  return false;
}

bool cgroupV2Path(const std::string& procSelfCgroup, std::string* path) {
  for (const std::string& line : split(procSelfCgroup, '\n')) {
    // The v2 line has id 0 and an empty controller list: "0::/a/b" gives "/a/b".
    if (line.compare(0, 3, "0::") == 0) {
      *path = line.substr(3);
      return true;
    }
  }
  return false;
}

bool cgroupV2Mount(const std::string& mountinfo, CgroupMount* mount) {
  return findMount(mountinfo, "cgroup2", "", mount);
}

bool cgroupV1Mount(const std::string& mountinfo,
                   const std::string& controller, CgroupMount* mount) {
  // findMount takes an empty controller as no condition and would accept any v1 mount, hence the
  // test.
  return !controller.empty() &&
         findMount(mountinfo, "cgroup", controller, mount);
}

std::vector<std::string> cgroupDirectories(const CgroupMount& mount,
                                           const std::string& path) {
  std::vector<std::string> rootParts;
  std::vector<std::string> ownParts;
  // The mount shows only the tree below its root, so the path must start with the root's parts.
  // The size test must precede std::equal, which reads as many of ownParts as rootParts has; where
  // anything fails, the mount point alone is the answer.
  if (!cgroupPathParts(mount.root, &rootParts) ||
      !cgroupPathParts(path, &ownParts) ||
      rootParts.size() > ownParts.size() ||
      !std::equal(rootParts.begin(), rootParts.end(), ownParts.begin())) {
    return {mount.point};
  }
  std::string directory = mount.point;
  std::vector<std::string> downward{directory};
  // With root "/a", path "/a/b/c" and mount point "/m", this adds "/m/b" and "/m/b/c" to "/m".
  for (size_t i = rootParts.size(); i < ownParts.size(); ++i) {
    if (directory.empty() || directory.back() != '/') directory += '/';
    directory += ownParts[i];
    downward.push_back(directory);
  }
  // Reversed, so the cgroup's own directory comes first and the mount point last.
  return {downward.rbegin(), downward.rend()};
}
