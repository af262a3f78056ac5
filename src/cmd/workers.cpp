/*
 * Derives a worker count from three sources, in order: a positive decimal in the environment, the
 * CPU quota of the process's control group, and the CPU count. workersFor reads the cgroup list
 * under a given root and picks the v1 cpu-controller path, or else the v2 path. It finds the
 * matching mount in mountinfo, maps the path to a directory under it and reads the quota files,
 * falling back to the CPU count on any failure. sizeWorkers stores the result in one atomic, which
 * workerCount reads.
 */
#include "cmd/workers.h"

#include <sched.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace lark::cmd {
namespace {

// Zero means not sized yet, so workerCount falls back to cpuCount.
std::atomic<unsigned> g_workers{0};

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(sep, start);
    // Keeps empty pieces: split("a,,b", ',') gives "a", "", "b".
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
  for (const auto& w : list) {
    if (w == word) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> readLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  if (in.bad()) return std::nullopt;
  return lines;
}

std::optional<std::string> firstLine(const std::string& path) {
  auto lines = readLines(path);
  if (!lines || lines->empty()) return std::nullopt;
  return (*lines)[0];
}

// Trailing blanks and CRs are dropped but leading ones are not, and from_chars must consume the
// rest. So "100 " gives 100, while "10x" and "" give nullopt.
std::optional<std::int64_t> parseInt(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string unescapeOctal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs three bytes after the backslash, all 0-7; otherwise the backslash is copied as is.
    // Example: "a\040b" yields 'a', a byte of (0<<6)|(4<<3)|0 = 32, then 'b'.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits(text.data() + i + 1, 3);
      bool octal = true;
      for (char d : digits) octal = octal && d >= '0' && d <= '7';
      if (octal) {
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct Mount {
  std::string root;        // the mounted directory of the cgroup tree
  std::string mountPoint;  // where it is mounted
};

// The first mount of type fsType whose super options include option (any
// when option is empty). nullopt on a read failure or a malformed line;
// found=false when there is none.
std::optional<Mount> findMount(const std::string& fsRoot, std::string_view fsType, std::string_view option,
                               bool& found) {
  found = false;
  auto lines = readLines(fsRoot + "/proc/self/mountinfo");
  if (!lines) return std::nullopt;
  for (const std::string& line : *lines) {
    if (line.empty()) continue;
    std::vector<std::string> f = fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    // The optional fields between index 6 and "-" vary in number, hence the scan. A line with
    // fewer than seven fields, or fewer than three after the separator, aborts the whole search
    // rather than being skipped.
    if (f.size() < 7 || sep + 3 >= f.size()) return std::nullopt;
    if (f[sep + 1] != fsType) continue;
    if (!option.empty() && !contains(split(f[sep + 3], ','), option)) continue;
    found = true;
    return Mount{unescapeOctal(f[3]), unescapeOctal(f[4])};
  }
  // An empty Mount with found still false means no match, so callers must test found as well as
  // the optional.
  return Mount{};
}

// The directory of cgroup path under mount, or nullopt when the path lies
// outside the mounted part of the tree.
std::optional<std::string> translate(const std::string& fsRoot, const Mount& mount, const std::string& path) {
  std::string rel;
  // A mount root of "/" takes the path whole. Otherwise the path must equal the root or continue
  // it after a '/', so root /a accepts /a/b but not /ab. Example: root /a, mount point /m, path
  // /a/b gives fsRoot + "/m/b".
  if (mount.root == "/") {
    rel = path;
  } else if (path == mount.root) {
    rel = "";
  } else if (path.size() > mount.root.size() && path.compare(0, mount.root.size(), mount.root) == 0 &&
             path[mount.root.size()] == '/') {
    rel = path.substr(mount.root.size());
  } else {
    return std::nullopt;
  }
  if (rel == "/") rel.clear();
  return fsRoot + mount.mountPoint + rel;
}

// Integer division floors. Quota 250000 over period 100000 gives 2, and 50000 over 100000 gives 0,
// which is raised to 1. A quota or period below 1 yields cpus.
unsigned fromQuota(std::int64_t quota, std::int64_t period, unsigned cpus) {
  if (quota < 1) return cpus;  // unlimited
  if (period < 1) return cpus;
  std::int64_t n = quota / period;
  if (n < 1) return 1;
  if (n > static_cast<std::int64_t>(~0U)) return ~0U;
  return static_cast<unsigned>(n);
}

unsigned cgroupV1(const std::string& fsRoot, const std::string& path, unsigned cpus) {
  bool found = false;
  std::optional<Mount> mount = findMount(fsRoot, "cgroup", "cpu", found);
  if (!mount || !found) return cpus;
  std::optional<std::string> dir = translate(fsRoot, *mount, path);
  if (!dir) return cpus;
  auto quotaLine = firstLine(*dir + "/cpu.cfs_quota_us");
  auto periodLine = firstLine(*dir + "/cpu.cfs_period_us");
  if (!quotaLine || !periodLine) return cpus;
  auto quota = parseInt(*quotaLine);
  auto period = parseInt(*periodLine);
  if (!quota || !period) return cpus;
  return fromQuota(*quota, *period, cpus);
}

unsigned cgroupV2(const std::string& fsRoot, const std::string& path, unsigned cpus) {
  bool found = false;
  std::optional<Mount> mount = findMount(fsRoot, "cgroup2", "", found);
  if (!mount || !found) return cpus;
  std::optional<std::string> dir = translate(fsRoot, *mount, path);
  if (!dir) return cpus;
  auto line = firstLine(*dir + "/cpu.max");
  if (!line) return cpus;
  std::vector<std::string> f = fields(*line);
  // The period is parsed before "max" is checked, so a malformed period rejects the line even when
  // the quota is max (no limit).
  if (f.size() != 2) return cpus;
  auto period = parseInt(f[1]);
  if (!period) return cpus;
  if (f[0] == "max") return cpus;
  auto quota = parseInt(f[0]);
  if (!quota) return cpus;
  return fromQuota(*quota, *period, cpus);
}

}  // namespace

unsigned cpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts only the CPUs in this process's affinity mask. On failure or an empty mask, the
  // hardware thread count is used, and a 0 from that becomes 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

unsigned workersFor(const std::string& fsRoot, const char* envValue, unsigned cpus) {
  // Only a digit-only value that fits in unsigned and is above zero fixes the count. "8" gives 8,
  // while "0", "+8", " 8" and an overflowing value fall through to the cgroup probe.
  if (envValue != nullptr) {
    std::string_view v(envValue);
    bool digits = !v.empty();
    for (char c : v) digits = digits && c >= '0' && c <= '9';
    unsigned n = 0;
    if (digits) {
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && ptr == v.data() + v.size() && n > 0) return n;
    }
  }
  std::string root = fsRoot == "/" ? std::string() : fsRoot;
  auto lines = readLines(root + "/proc/self/cgroup");
  if (!lines) return cpus;
  std::optional<std::string> v1Path, v2Path;
  for (const std::string& line : *lines) {
    if (line.empty()) continue;
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    // Each line is id:controllers:path, and a line lacking two colons abandons the probe. The path
    // keeps any further colons. Example v1 line: "4:cpu,cpuacct:/a"; v2 line: "0::/a".
    if (second == std::string::npos) return cpus;  // malformed
    std::string id = line.substr(0, first);
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (!v1Path && contains(split(controllers, ','), "cpu")) v1Path = path;
    if (!v2Path && id == "0" && controllers.empty()) v2Path = path;
  }
  // v1 wins whenever a cpu controller line exists, even if its mount is missing; v2 is then not
  // tried.
  if (v1Path) return cgroupV1(root, *v1Path, cpus);
  if (v2Path) return cgroupV2(root, *v2Path, cpus);
  return cpus;
}

void sizeWorkers() { g_workers.store(workersFor("", std::getenv(kWorkersEnv), cpuCount())); }

unsigned workerCount() {
  unsigned n = g_workers.load();
  return n != 0 ? n : cpuCount();
}

}  // namespace lark::cmd
