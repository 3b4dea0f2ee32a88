// The texts of Linux control group files, read as limits.  Only text goes
// in, so that every layout a host or container may show can be tried on
// any system; resources_posix.cc reads the files themselves.
#ifndef SIEVEDISC_PLATFORM_CGROUP_FILES_H_
#define SIEVEDISC_PLATFORM_CGROUP_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

// CPUs of a cgroup v2 `cpu.max` ("150000 100000" gives 2, rounded up); 0
// for "max", for a text that is not a quota and period, and for a zero
// quota or period.
int cpusOfCpuMax(const std::string& text);
// CPUs of the cgroup v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us` texts,
// rounded up; 0 for "-1" (no quota) and for anything unusable.
int cpusOfCfsQuota(const std::string& quota, const std::string& period);

// Bytes of a cgroup v2 `memory.max` or v1 `memory.limit_in_bytes`; 0 for
// "max" and anything unusable.  v1 shows "no limit" as a number near 2^63
// (rounded down to its page size), so anything from 2^62 up is none as well.
uint64_t bytesOfMemoryLimit(const std::string& text);

// The cgroup path that `/proc/self/cgroup` gives for a v1 `controller`
// ("4:memory:/a/b", or a list as in "2:cpu,cpuacct:/x").  False when no
// line names it.
bool cgroupV1Path(const std::string& procSelfCgroup,
                  const std::string& controller, std::string* path);
// The cgroup v2 path of `/proc/self/cgroup` (the line "0::/x").
bool cgroupV2Path(const std::string& procSelfCgroup, std::string* path);

// Where a cgroup hierarchy is mounted, and which of its cgroups appears
// there (not "/" when a container sees only its own part).
struct CgroupMount {
  std::string point;
  std::string root;
};
// The cgroup2 mount of `/proc/self/mountinfo`.
bool cgroupV2Mount(const std::string& mountinfo, CgroupMount* mount);
// The cgroup v1 mount that holds `controller`.
bool cgroupV1Mount(const std::string& mountinfo,
                   const std::string& controller, CgroupMount* mount);

// The directories whose limits bind a process in cgroup `path` of a
// hierarchy mounted as `mount`: its own cgroup first, then each parent up
// to the mount point, as a parent's limit holds for all below it.  A path
// outside the mount's root (a container that sees only its own cgroup at
// the mount point, but is told the host's path) gives the mount point
// alone.
std::vector<std::string> cgroupDirectories(const CgroupMount& mount,
                                           const std::string& path);

#endif  // SIEVEDISC_PLATFORM_CGROUP_FILES_H_
