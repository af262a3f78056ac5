#pragma once
// Worker-count sizing: one worker per CPU the process may use, limited by
// the CPU quota of its Linux control group, unless the operator fixes the
// count with the environment variable LARKSPIN_WORKERS (a positive decimal
// integer).
//
// The quota is read for cgroup v1 (the "cpu" controller's directory from
// /proc/self/cgroup and the "cgroup" mounts of /proc/self/mountinfo; files
// cpu.cfs_quota_us and cpu.cfs_period_us) and, when v1 has no cpu
// controller, for cgroup v2 (the "0::<path>" line and the "cgroup2" mount;
// file cpu.max, "max <period>" or "<quota> <period>"). A quota yields
// floor(quota / period), at least 1; no quota (no controller, unlimited)
// and every failure yield the CPU count. Nothing is printed.
#include <string>

namespace lark::cmd {

inline constexpr const char* kWorkersEnv = "LARKSPIN_WORKERS";

// CPUs this process may run on (its affinity mask; else the hardware
// thread count), at least 1.
unsigned cpuCount();

// The worker count for a file-system tree rooted at fsRoot ("" or "/" for
// the real one: fsRoot + "/proc/self/cgroup" is read), the value of the
// environment variable (nullptr when unset) and the CPU count.
unsigned workersFor(const std::string& fsRoot, const char* envValue, unsigned cpus);

// Sizes the process-wide worker count from the real environment and tree.
void sizeWorkers();

// The process-wide worker count (the CPU count until sizeWorkers() ran).
// Safe to call from any thread.
unsigned workerCount();

}  // namespace lark::cmd
