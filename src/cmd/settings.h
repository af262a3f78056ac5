#pragma once
// SettingsRegistry: the process-wide settings, each key bound to a flag of
// the serve command. Reading a key yields the flag's value when the flag was
// set on the command line, else its default. Keys are compared in lower case.
//
// Thread safety: bindings and flag values are written only while the
// command line is built and parsed, on the main thread, before any other
// task exists; afterwards any task may read without a lock.
#include <map>
#include <string>
#include <string_view>

#include "platform/cli/flags.h"

namespace lark::cmd {

class SettingsRegistry {
 public:
  // Binds key to flag, replacing an earlier binding. The flag must outlive
  // the registry's readers.
  void Bind(std::string_view key, const cli::Flag* flag);
  bool IsBound(std::string_view key) const;
  // The text value of key; "" for a key that is not bound.
  std::string GetString(std::string_view key) const;
  // The boolean value of key; false for a key that is not bound or whose
  // text is not a boolean word.
  bool GetBool(std::string_view key) const;

 private:
  const cli::Flag* find(std::string_view key) const;
  std::map<std::string, const cli::Flag*, std::less<>> bindings_;
};

// The registry of this process, bound by Execute().
SettingsRegistry& Settings();

}  // namespace lark::cmd
