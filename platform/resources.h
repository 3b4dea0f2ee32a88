// How much of the machine this process may use.  A run under a batch
// scheduler, in a container, under taskset or under prlimit is given fewer
// CPUs and less memory than the machine has; workers and buffers sized to
// the machine would then crowd each other or be killed.
#ifndef SIEVEDISC_PLATFORM_RESOURCES_H_
#define SIEVEDISC_PLATFORM_RESOURCES_H_

#include <cstdint>

// The CPUs this process may run on: those of its affinity mask
// (sched_getaffinity; Windows: the process affinity mask), lowered to its
// control group's CPU quota where one is set (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us / cpu.cfs_period_us, rounded up).  At least 1.
int usableCpus();
// The most memory this process may take: the smallest of its control
// group's memory limit (v2 memory.max, v1 memory.limit_in_bytes) and its
// RLIMIT_AS and RLIMIT_DATA (Windows: the job object's process or job
// memory limit, if the process is in a job with one).  0 when none is set.
uint64_t memoryLimit();

// This process's id, for a report that must tell whose run it was.
long long processId();

#endif  // SIEVEDISC_PLATFORM_RESOURCES_H_
