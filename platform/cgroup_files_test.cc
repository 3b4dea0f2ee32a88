/*
 * Runs tables of literal cgroup and mountinfo texts through the parsers, then holds the CPU count
 * and memory limit of the running process against bounds taken from the system. Each table row
 * carries its input and expected result, and a failure prints the input so that the row can be
 * found. The sample host texts are shared by several rows; in those tables an empty controller
 * name selects the v2 function and a name the v1 one. The Linux-only memory test changes the
 * process's own limits, so it must put them back before it compares anything.
 */
#include "platform/cgroup_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/resources.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

namespace {

TEST(CgroupFiles, CpuQuotasAreRoundedUpAndNoneIsZero) {
  struct Case {
    const char* text;
    int cpus;
  };
  // 150000 / 100000 is 1.5 and gives 2; 1000 / 100000 is 0.01 and still gives 1, since 0 is kept
  // for "no limit". 18446744073709551615 is 2^64 - 1, the largest 64-bit value, and its quotient
  // is capped at INT_MAX; one more no longer fits and counts as unusable.
  const Case cpuMax[] = {
      {"max 100000\n", 0},
      {"max\n", 0},
      {"150000 100000\n", 2},
      {"100000 100000\n", 1},
      {"1000 100000\n", 1},
      {"  400000\t100000  ", 4},
      {"0 100000\n", 0},
      {"100000 0\n", 0},
      {"-1 100000\n", 0},
      {"1.5 1\n", 0},
      {"150000\n", 0},
      {"150000 100000 1\n", 0},
      {"18446744073709551615 1\n", INT_MAX},
      {"18446744073709551616 1\n", 0},
      {"garbage\n", 0},
      {"", 0},
  };
  for (const Case& c : cpuMax) {
    EXPECT_EQ(cpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';
  }

  struct CfsCase {
    const char* quota;
    const char* period;
    int cpus;
  };
  // Quota and period come from separate texts here, so a second number in the quota text makes it
  // unusable instead of serving as the period.
  const CfsCase cfs[] = {
      {"-1\n", "100000\n", 0},
      {"150000\n", "100000\n", 2},
      {"200000\n", "100000\n", 2},
      {"1\n", "100000\n", 1},
      {"150000\n", "0\n", 0},
      {"150000\n", "", 0},
      {"", "100000\n", 0},
      {"150000 1\n", "100000\n", 0},
      {"abc\n", "100000\n", 0},
  };
  for (const CfsCase& c : cfs) {
    EXPECT_EQ(cpusOfCfsQuota(c.quota, c.period), c.cpus)
        << '"' << c.quota << "\" / \"" << c.period << '"';
  }
}

TEST(CgroupFiles, MemoryLimitsAreBytesAndNoneIsZero) {
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  // 4611686018427387904 is 2^62, the first value taken as no limit, while one less is still
  // returned as it is. The two v1 rows are 2^63 - 4096 and 2^63 - 65536. Twenty nines exceed 64
  // bits and must not wrap to a small limit.
  const Case cases[] = {
      {"max\n", 0},
      {"209715200\n", 209715200},
      {"1\n", 1},
      {"9223372036854771712\n", 0},  // v1 with no limit, 4 KiB pages
      {"9223372036854710272\n", 0},  // the same with 64 KiB pages
      {"4611686018427387904\n", 0},
      {"4611686018427387903\n", 4611686018427387903u},
      {"99999999999999999999\n", 0},
      {"-1\n", 0},
      {"12abc\n", 0},
      {"12 34\n", 0},
      {"garbage\n", 0},
      {"", 0},  // what a missing file reads as
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytesOfMemoryLimit(c.text), c.bytes) << '"' << c.text << '"';
  }
}

// /proc/self/cgroup of a hybrid host: v1 controllers and an empty v2 tree.
const char kHybridCgroup[] =
    "9:name=systemd:/\n"
    "5:cpuset:/set\n"
    "4:memory:/process_api/18c01d\n"
    "3:cpuacct:/acct\n"
    "2:cpu:/job:7\n"
    "0::/\n";
// A v1 host that mounts cpu and cpuacct together.
const char kV1Cgroup[] =
    "11:memory:/slurm/uid_1000/job_42\n"
    "3:cpu,cpuacct:/slurm/uid_1000/job_42\n"
    "1:name=systemd:/user.slice\n";
// The only line has an empty controller field, so a lookup by v1 controller finds nothing here.
const char kV2Cgroup[] = "0::/user.slice/user-1000.slice/session-2.scope\n";

TEST(CgroupFiles, ProcSelfCgroupGivesEachHierarchysPath) {
  struct Case {
    const char* text;
    const char* controller;  // empty for v2
    bool found;
    const char* path;
  };
  // Controllers match as whole list entries: "systemd" does not match "name=systemd". Only the
  // first two colons separate fields, so "/job:7" keeps its own.
  const Case cases[] = {
      {kHybridCgroup, "memory", true, "/process_api/18c01d"},
      {kHybridCgroup, "cpu", true, "/job:7"},  // not cpuset nor cpuacct
      {kHybridCgroup, "cpuacct", true, "/acct"},
      {kHybridCgroup, "systemd", false, ""},
      {kHybridCgroup, "", true, "/"},
      {kV1Cgroup, "cpu", true, "/slurm/uid_1000/job_42"},
      {kV1Cgroup, "cpuacct", true, "/slurm/uid_1000/job_42"},
      {kV1Cgroup, "", false, ""},
      {kV2Cgroup, "memory", false, ""},
      {kV2Cgroup, "", true, "/user.slice/user-1000.slice/session-2.scope"},
      {"", "memory", false, ""},
      {"", "", false, ""},
  };
  for (const Case& c : cases) {
    // A marker value shows that a failed lookup leaves the caller's string untouched.
    std::string path = "unchanged";
    const std::string controller = c.controller;
    const bool found = controller.empty()
                           ? cgroupV2Path(c.text, &path)
                           : cgroupV1Path(c.text, controller, &path);
    EXPECT_EQ(found, c.found) << c.text << "controller " << controller;
    EXPECT_EQ(path, c.found ? c.path : "unchanged")
        << c.text << "controller " << controller;
  }
}

const char kHybridMountinfo[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "39 36 0:35 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 master:2"
    " - cgroup cgroup rw,cpu,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The number of optional fields before " - " varies (none, one or two in these samples), so the
// file system type has to be found from that separator and not from a fixed position.
const char kV2Mountinfo[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2"
    " rw,nsdelegate,memory_recursiveprot\n";
// A container without its own cgroup namespace: the mount shows the
// container's cgroup, with a blank in its mount point escaped.
const char kContainerMountinfo[] =
    "612 600 0:30 /docker/abc /sys/fs/cgroup/my\\040memory ro,nosuid"
    " master:15 - cgroup cgroup rw,memory\n"
    "short line\n"
    "613 600 0:31 / /x rw - cgroup\n";

TEST(CgroupFiles, MountinfoGivesEachHierarchysMount) {
  struct Case {
    const char* text;
    const char* controller;  // empty for v2
    bool found;
    const char* point;
    const char* root;
  };
  // "cpu" has to pass over the cpuset mount listed before its own. In the container text \040 is
  // octal for 32, a blank. The v2 lookup there runs past both incomplete lines and finds no mount.
  const Case cases[] = {
      {kHybridMountinfo, "memory", true, "/sys/fs/cgroup/memory", "/"},
      {kHybridMountinfo, "cpu", true, "/sys/fs/cgroup/cpu,cpuacct", "/"},
      {kHybridMountinfo, "cpuset", true, "/sys/fs/cgroup/cpuset", "/"},
      {kHybridMountinfo, "pids", false, "", ""},
      {kHybridMountinfo, "", true, "/sys/fs/cgroup/unified", "/"},
      {kV2Mountinfo, "", true, "/sys/fs/cgroup", "/"},
      {kV2Mountinfo, "memory", false, "", ""},
      {kContainerMountinfo, "memory", true, "/sys/fs/cgroup/my memory",
       "/docker/abc"},
      {kContainerMountinfo, "", false, "", ""},
      {"", "memory", false, "", ""},
  };
  for (const Case& c : cases) {
    // Point and root are compared only after a successful lookup, so the empty strings in the
    // other rows are mere fillers.
    CgroupMount mount{"unchanged", "unchanged"};
    const std::string controller = c.controller;
    const bool found = controller.empty()
                           ? cgroupV2Mount(c.text, &mount)
                           : cgroupV1Mount(c.text, controller, &mount);
    EXPECT_EQ(found, c.found) << c.text << "controller " << controller;
    if (found) {
      EXPECT_EQ(mount.point, c.point) << c.text;
      EXPECT_EQ(mount.root, c.root) << c.text;
    }
  }
}

TEST(CgroupFiles, DirectoriesRunFromOwnCgroupUpToTheMountPoint) {
  using Dirs = std::vector<std::string>;
  struct Case {
    CgroupMount mount;
    const char* path;
    Dirs directories;
  };
  const std::string m = "/sys/fs/cgroup/memory";
  // The mount's root is stripped from the path before the rest is joined to the mount point:
  // "/docker/abc/sub" under root "/docker/abc" leaves "/sub". Roots match by whole names, so "/a"
  // does not contain "/ab/c". A path with ".." must not lead out of the mount, and a mount point
  // ending in a slash gains no second one.
  const Case cases[] = {
      {{m, "/"}, "/a/b", {m + "/a/b", m + "/a", m}},
      {{m, "/"}, "/", {m}},
      {{m, "/"}, "/a//b/", {m + "/a/b", m + "/a", m}},
      {{m + "/", "/"}, "/a", {m + "/a", m + "/"}},
      {{m, "/docker/abc"}, "/docker/abc", {m}},
      {{m, "/docker/abc"}, "/docker/abc/sub", {m + "/sub", m}},
      // Containers whose path lies outside what the mount shows.
      {{m, "/docker/abc"}, "/system.slice/x", {m}},
      {{m, "/a"}, "/ab/c", {m}},
      {{m, "/a/b"}, "/a", {m}},
      {{m, "/"}, "/../../user.slice", {m}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cgroupDirectories(c.mount, c.path), c.directories)
        << c.mount.point << " " << c.mount.root << " " << c.path;
  }
}

// Only bounds are checked, as the exact count depends on the machine running the test.
TEST(Resources, CpusAreAtLeastOneAndWithinTheAffinityMask) {
  const int cpus = usableCpus();
  EXPECT_GE(cpus, 1);
#if defined(__linux__)
  cpu_set_t set;
  // Pid 0 means the calling thread. The assertion stops the test if the mask could not be filled
  // in, as CPU_COUNT would then read an unset one.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_LE(cpus, CPU_COUNT(&set));
#endif
}

#if defined(__linux__)
TEST(Resources, MemoryIsBoundByEitherResourceLimit) {
  // 2^60 bytes is finite, so there is a limit to find, yet too large to starve the test's own
  // allocations.
  const uint64_t bound = uint64_t{1} << 60;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(resource, &saved), 0);
    struct rlimit lowered = saved;
    // The soft limit is only ever lowered, and the hard one stays as it was, so restoring the
    // saved value needs no privilege.
    if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > bound) {
      lowered.rlim_cur = bound;
    }
    ASSERT_EQ(setrlimit(resource, &lowered), 0);
    const uint64_t bytes = memoryLimit();
    // Restored before the checks, so that neither a failure nor the next resource's round runs
    // under the lowered limit.
    ASSERT_EQ(setrlimit(resource, &saved), 0);
    EXPECT_NE(bytes, 0u) << resource;
    // Not an equality, because a smaller bound may apply on the machine.
    EXPECT_LE(bytes, lowered.rlim_cur) << resource;
  }
}
#endif

}  // namespace
