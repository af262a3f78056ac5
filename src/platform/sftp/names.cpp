/*
 * Produces file information in its wire forms: the SFTP v3 attribute block and the "ls -l" style
 * long name of a listing entry. put_attrs always announces the same three attribute groups.
 * long_name builds its text from permission_word and from local-time fields, choosing between time
 * and year against the clock the caller passes in. Nothing here keeps state between calls.
 */
#include "platform/sftp/names.h"

#include <cstdio>
#include <ctime>

#include "platform/sftp/protocol.h"

namespace lark::sftp {

void put_attrs(wire::WireWriter& out, const FileInfo& info) {
  const auto seconds = static_cast<std::uint32_t>(info.mtime_sec);
  // The fields follow the flag bits in order: size, then permissions, then the two time words.
  // Changing the flags word means changing the fields written after it to match.
  out.u32(kAttrSize | kAttrPermissions | kAttrAcModTime)
      .u64(static_cast<std::uint64_t>(info.size))
      .u32(info.mode)
      .u32(seconds)
      .u32(seconds);
}

// A flags word of 0 tells the client that no attribute fields follow.
void put_empty_attrs(wire::WireWriter& out) { out.u32(0); }

// Example: mode 0104755 (regular file, set-user-ID, 0755) gives "-rwsr-xr-x".
std::string permission_word(std::uint32_t mode) {
  std::string word(10, '-');
  // Regular files (0100000) and any unlisted type keep '-' in the first place.
  switch (mode & 0170000) {
    case 0040000:
      word[0] = 'd';
      break;
    case 0020000:
      word[0] = 'c';
      break;
    case 0060000:
      word[0] = 'b';
      break;
    case 0120000:
      word[0] = 'l';
      break;
    case 0140000:
      word[0] = 's';
      break;
    case 0010000:
      word[0] = 'p';
      break;
    default:
      break;
  }
  static constexpr char kLetters[] = "rwx";
  // Step i tests bit 0400>>i, from owner read at i=0 down to other execute at i=8, and the letter
  // cycles r, w, x.
  for (int i = 0; i < 9; ++i) {
    if (mode & (0400u >> i)) word[1 + i] = kLetters[i % 3];
  }
  // The execute places double as set-user-ID, set-group-ID and sticky bits.
  struct Special {
    std::uint32_t bit;
    std::uint32_t exec;
    int place;
    char with_exec;
    char without_exec;
  };
  // Each row holds the special bit, the execute bit sharing its place, its index in the word, and
  // the letters used with and without that execute bit. For example, 02000 without 0010 puts 'S'
  // at index 6.
  static constexpr Special kSpecial[] = {
      {04000, 0100, 3, 's', 'S'},
      {02000, 0010, 6, 's', 'S'},
      {01000, 0001, 9, 't', 'T'},
  };
  for (const auto& s : kSpecial) {
    if (mode & s.bit) word[s.place] = (mode & s.exec) ? s.with_exec : s.without_exec;
  }
  return word;
}

std::string long_name(const FileInfo& info, std::chrono::system_clock::time_point now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(info.mtime_sec);
  std::tm local{};
  // On a failed conversion every field is zero, so the entry shows Jan, day 0 and either 00:00 or
  // the year 1900.
  if (localtime_r(&seconds, &local) == nullptr) local = std::tm{};

  // Older than half a year (4380 hours): show the year instead of the time.
  // Compared as (seconds, nanoseconds) pairs so that no value can overflow.
  const auto limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - std::chrono::hours(4380)).time_since_epoch());
  // floor keeps the nanosecond part in [0, 1e9) even before the epoch: a limit of -1.5 s becomes
  // -2 s and 500000000 ns.
  const std::int64_t limit_sec = std::chrono::floor<std::chrono::seconds>(limit).count();
  const std::int64_t limit_nsec = limit.count() - limit_sec * 1000000000;
  const bool old = info.mtime_sec < limit_sec || (info.mtime_sec == limit_sec && info.mtime_nsec < limit_nsec);
  char time_or_year[32];
  if (old) {
    std::snprintf(time_or_year, sizeof time_or_year, "%d", local.tm_year + 1900);
  } else {
    std::snprintf(time_or_year, sizeof time_or_year, "%02d:%02d", local.tm_hour, local.tm_min);
  }
  const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  // The link count is fixed, 0 for directories and 1 otherwise, and is not read from the file.
  const int links = info.is_dir() ? 0 : 1;

  const std::string word = permission_word(info.mode);
  // The first call only measures. The string gets one extra byte for the terminator snprintf
  // writes, and the resize then drops it. Owner and group are always "root", the size is
  // right-aligned in 8 places, the day in 2 and the time or year in 5.
  const int needed =
      std::snprintf(nullptr, 0, "%s %4d %-8s %-8s %8lld %s %2d %5s ", word.c_str(), links, "root", "root",
                    static_cast<long long>(info.size), kMonths[month], local.tm_mday, time_or_year);
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%s %4d %-8s %-8s %8lld %s %2d %5s ", word.c_str(), links, "root", "root",
                static_cast<long long>(info.size), kMonths[month], local.tm_mday, time_or_year);
  out.resize(static_cast<std::size_t>(needed));
  out += info.name;  // appended as bytes: a name may hold any byte, NUL included
  return out;
}

}  // namespace lark::sftp
