#include <windows.h>

#include <cstdint>

#include "platform/resources.h"

int usableCpus() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  int cpus = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask,
                             &systemMask)) {
    for (; processMask != 0; processMask &= processMask - 1) ++cpus;
  }
  // A process whose threads run in more than one processor group has no
  // single mask, and is shown none; it may then use every group.
  if (cpus == 0) {
    cpus = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  }
  return cpus < 1 ? 1 : cpus;
}

uint64_t memoryLimit() {
  BOOL inJob = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob) {
    return 0;
  }
  // No handle names the process's own (innermost) job.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                 &info, sizeof info, nullptr)) {
    return 0;
  }
  const DWORD flags = info.BasicLimitInformation.LimitFlags;
  uint64_t bytes = 0;
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
    bytes = info.ProcessMemoryLimit;
  }
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 &&
      info.JobMemoryLimit != 0 && (bytes == 0 || info.JobMemoryLimit < bytes)) {
    bytes = info.JobMemoryLimit;
  }
  return bytes;
}

long long processId() {
  return static_cast<long long>(GetCurrentProcessId());
}
