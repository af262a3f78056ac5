// Worker sizing against fixture /proc and cgroup trees in a temporary
// directory; the host's own control group is never read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cmd/workers.h"

namespace lark::cmd {
namespace {

namespace fs = std::filesystem;

// Passed to workersFor as the host CPU count; every case where no valid limit applies expects
// exactly this value back.
constexpr unsigned kCpus = 7;  // stands for "the CPU count"

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "larkspin-workers-XXXXXX").string();
    // mkdtemp replaces the trailing Xs inside tmpl's own buffer, so tmpl holds the created name
    // afterwards; a failure is recorded but construction goes on.
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    root_ = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  void write(const std::string& path, const std::string& content) {
    // The leading '/' is dropped first, because joining an absolute path would replace root_
    // rather than nest under it; "/proc/self/cgroup" lands at root_/proc/self/cgroup.
    fs::path p = fs::path(root_) / path.substr(1);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// cgroup v1 membership: cpu shares a line with cpuacct, and the memory and named lines must be
// passed over.
const std::string kV1Cgroup =
    "12:memory:/kubepods/pod1\n"
    "4:cpu,cpuacct:/kubepods/pod1\n"
    "1:name=systemd:/kubepods/pod1\n";
// The cpu,cpuacct hierarchy has mount root /, so the process path is appended unchanged, which
// gives kV1Dir.
const std::string kV1Mounts =
    "24 18 0:22 / /sys/fs/cgroup ro,nosuid shared:9 - tmpfs tmpfs ro,mode=755\n"
    "30 24 0:26 / /sys/fs/cgroup/memory rw,nosuid shared:12 - cgroup cgroup rw,memory\n"
    "31 24 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:13 - cgroup cgroup rw,cpu,cpuacct\n";
const std::string kV1Dir = "/sys/fs/cgroup/cpu,cpuacct/kubepods/pod1";

// The single v2 line has hierarchy 0 and an empty controller list; files are read under the
// unified mount plus this path.
const std::string kV2Cgroup = "0::/user.slice/app.scope\n";
const std::string kV2Mounts =
    "24 18 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string kV2Dir = "/sys/fs/cgroup/user.slice/app.scope";

using Files = std::map<std::string, std::string>;

// Quota and period files hold the given text verbatim, so cases can pass malformed or multi-line
// contents.
Files v1(const std::string& quota, const std::string& period) {
  return {{"/proc/self/cgroup", kV1Cgroup},
          {"/proc/self/mountinfo", kV1Mounts},
          {kV1Dir + "/cpu.cfs_quota_us", quota},
          {kV1Dir + "/cpu.cfs_period_us", period}};
}

Files v2(const std::string& cpuMax) {
  return {{"/proc/self/cgroup", kV2Cgroup}, {"/proc/self/mountinfo", kV2Mounts}, {kV2Dir + "/cpu.max", cpuMax}};
}

TEST(Workers, FromFixtureTrees) {
  struct Case {
    const char* name;
    Files files;
    const char* env;
    unsigned want;
  };
  Files nested = v1("300000\n", "100000\n");
  // The mount root /kubepods is cut from the cgroup path and the rest joined to the unescaped
  // mount point, giving "/sys/fs/cgroup/cpu quota/pod1"; the options also list cpu after cpuacct.
  nested["/proc/self/mountinfo"] =
      "31 24 0:27 /kubepods /sys/fs/cgroup/cpu\\040quota rw - cgroup cgroup rw,cpuacct,cpu\n";
  nested[std::string("/sys/fs/cgroup/cpu quota/pod1/cpu.cfs_quota_us")] = "300000\n";
  nested[std::string("/sys/fs/cgroup/cpu quota/pod1/cpu.cfs_period_us")] = "100000\n";
  Files outside = nested;
  // Mount root /other is not a prefix of /kubepods/pod1, so no directory can be derived.
  outside["/proc/self/mountinfo"] = "31 24 0:27 /other /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n";
  Files noMount = v1("300000\n", "100000\n");
  noMount["/proc/self/mountinfo"] = kV2Mounts;
  Files noCpu = v1("300000\n", "100000\n");
  noCpu["/proc/self/cgroup"] = "12:memory:/kubepods/pod1\n";
  Files badLine = v1("300000\n", "100000\n");
  // One bad line ahead of valid ones is enough to drop the cgroup limit entirely.
  badLine["/proc/self/cgroup"] = "garbage\n" + kV1Cgroup;
  Files badMount = v1("300000\n", "100000\n");
  badMount["/proc/self/mountinfo"] = "31 24 0:27\n";
  Files noFiles = v1("300000\n", "100000\n");
  noFiles.erase(kV1Dir + "/cpu.cfs_period_us");

  // Quota over period is rounded down but never below 1 (250000/100000 gives 2, 50000/100000 gives
  // 1). Only the first line of each file counts, and trailing junk on it fails. A positive decimal
  // in the environment wins over everything, even above the CPU count; anything else there is
  // ignored.
  const Case cases[] = {
      {"two and a half periods", v1("250000\n", "100000\n"), nullptr, 2},
      {"one and a half periods", v1("150000\n", "100000\n"), nullptr, 1},
      {"half a period", v1("50000\n", "100000\n"), nullptr, 1},
      {"four periods", v1("400000\n", "100000\n"), nullptr, 4},
      {"only the first line counts", v1("400000\n999\n", "100000\nx\n"), nullptr, 4},
      {"unlimited quota", v1("-1\n", "100000\n"), nullptr, kCpus},
      {"zero quota", v1("0\n", "100000\n"), nullptr, kCpus},
      {"quota does not parse", v1("lots\n", "100000\n"), nullptr, kCpus},
      {"period does not parse", v1("200000\n", "100000x\n"), nullptr, kCpus},
      {"empty quota file", v1("", "100000\n"), nullptr, kCpus},
      {"period file missing", noFiles, nullptr, kCpus},
      {"mount with a root and an escaped blank", nested, nullptr, 3},
      {"path outside its mount", outside, nullptr, kCpus},
      {"no cgroup mount of cpu", noMount, nullptr, kCpus},
      {"no cpu controller", noCpu, nullptr, kCpus},
      {"malformed cgroup line", badLine, nullptr, kCpus},
      {"malformed mountinfo line", badMount, nullptr, kCpus},
      {"no proc files at all", {}, nullptr, kCpus},
      {"v2 quota", v2("300000 100000\n"), nullptr, 3},
      {"v2 under one period", v2("20000 100000\n"), nullptr, 1},
      {"v2 unlimited", v2("max 100000\n"), nullptr, kCpus},
      {"v2 malformed", v2("300000\n"), nullptr, kCpus},
      {"v2 without cpu.max", {{"/proc/self/cgroup", kV2Cgroup}, {"/proc/self/mountinfo", kV2Mounts}}, nullptr, kCpus},
      {"environment fixes the count", v1("250000\n", "100000\n"), "5", 5},
      {"environment fixes it without cgroup", {}, "12", 12},
      {"zero in environment is ignored", v1("250000\n", "100000\n"), "0", 2},
      {"text in environment is ignored", v1("250000\n", "100000\n"), "four", 2},
      {"sign in environment is ignored", {}, "+3", kCpus},
      {"empty environment is ignored", {}, "", kCpus},
  };
  // Each case gets its own temporary tree, so no file from an earlier case is visible.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    for (const auto& [path, content] : c.files) tree.write(path, content);
    EXPECT_EQ(workersFor(tree.root(), c.env, kCpus), c.want);
  }
}

TEST(Workers, CpuCountAndProcessWideValue) {
  EXPECT_GE(cpuCount(), 1u);
  EXPECT_GE(workerCount(), 1u);
  ::setenv(kWorkersEnv, "3", 1);
  // sizeWorkers reads the environment when called and stores the result, which is why workerCount
  // still reports 3 after the variable is removed.
  sizeWorkers();
  ::unsetenv(kWorkersEnv);
  EXPECT_EQ(workerCount(), 3u);
}

}  // namespace
}  // namespace lark::cmd
