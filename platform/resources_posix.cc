#include "platform/resources.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>

#include <cerrno>

#include "platform/cgroup_files.h"
#endif

namespace {

// Lowers `limit` to `value`; 0 is no limit in either.
template <typename T>
void lowerTo(T value, T* limit) {
  if (value != 0 && (*limit == 0 || value < *limit)) *limit = value;
}

#if defined(__linux__)

// The whole text of a small file; empty when it cannot be read, which for
// a limit file means no limit.  /proc and cgroup files show no size, so
// they are read until their end.
std::string readText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

int affinityCpus() {
  // A mask of the default size fails with EINVAL on a machine with more
  // CPUs than it holds.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    const bool got = sched_getaffinity(0, bytes, set) == 0;
    const int count = got ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got) return count;
    if (errno != EINVAL) break;
  }
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The cgroup directories that bind this process in one hierarchy: a v1
// one when `controller` is given, else the v2 one.
std::vector<std::string> directoriesOf(const std::string& procSelfCgroup,
                                       const std::string& mountinfo,
                                       const std::string& controller) {
  CgroupMount mount;
  std::string path;
  const bool found =
      controller.empty()
          ? cgroupV2Mount(mountinfo, &mount) &&
                cgroupV2Path(procSelfCgroup, &path)
          : cgroupV1Mount(mountinfo, controller, &mount) &&
                cgroupV1Path(procSelfCgroup, controller, &path);
  if (!found) return {};
  return cgroupDirectories(mount, path);
}

// A hybrid host keeps its controllers on v1 and an empty v2 tree beside
// them; one with both in use splits them.  Both are read, as a file that
// is missing only means no limit there.
int cgroupCpus() {
  const std::string cgroup = readText("/proc/self/cgroup");
  const std::string mountinfo = readText("/proc/self/mountinfo");
  int cpus = 0;
  for (const std::string& dir : directoriesOf(cgroup, mountinfo, "")) {
    lowerTo(cpusOfCpuMax(readText(dir + "/cpu.max")), &cpus);
  }
  for (const std::string& dir : directoriesOf(cgroup, mountinfo, "cpu")) {
    lowerTo(cpusOfCfsQuota(readText(dir + "/cpu.cfs_quota_us"),
                           readText(dir + "/cpu.cfs_period_us")),
            &cpus);
  }
  return cpus;
}

uint64_t cgroupMemory() {
  const std::string cgroup = readText("/proc/self/cgroup");
  const std::string mountinfo = readText("/proc/self/mountinfo");
  uint64_t bytes = 0;
  for (const std::string& dir : directoriesOf(cgroup, mountinfo, "")) {
    lowerTo(bytesOfMemoryLimit(readText(dir + "/memory.max")), &bytes);
  }
  for (const std::string& dir : directoriesOf(cgroup, mountinfo, "memory")) {
    lowerTo(bytesOfMemoryLimit(readText(dir + "/memory.limit_in_bytes")),
            &bytes);
  }
  return bytes;
}

#else

int affinityCpus() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }
int cgroupCpus() { return 0; }
uint64_t cgroupMemory() { return 0; }

#endif

uint64_t resourceLimit(int resource) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

int usableCpus() {
  int cpus = affinityCpus();
  if (cpus < 0) cpus = 0;
  lowerTo(cgroupCpus(), &cpus);
  return cpus < 1 ? 1 : cpus;
}

uint64_t memoryLimit() {
  uint64_t bytes = cgroupMemory();
  lowerTo(resourceLimit(RLIMIT_AS), &bytes);
  lowerTo(resourceLimit(RLIMIT_DATA), &bytes);
  return bytes;
}

long long processId() { return static_cast<long long>(getpid()); }
