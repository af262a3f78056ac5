/*
 * Implements the settings registry as a map from a lower-cased key to a flag pointer, and provides
 * one function-local static instance for the process.
 */
#include "cmd/settings.h"

#include <cctype>

namespace lark::cmd {
namespace {

std::string lower(std::string_view key) {
  std::string out(key);
  // The cast to unsigned char keeps tolower defined for bytes above 127. As a result, "BindTo" and
  // "bindto" name one entry, whether binding or reading.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void SettingsRegistry::Bind(std::string_view key, const cli::Flag* flag) { bindings_[lower(key)] = flag; }

const cli::Flag* SettingsRegistry::find(std::string_view key) const {
  auto it = bindings_.find(lower(key));
  return it == bindings_.end() ? nullptr : it->second;
}

bool SettingsRegistry::IsBound(std::string_view key) const { return find(key) != nullptr; }

std::string SettingsRegistry::GetString(std::string_view key) const {
  const cli::Flag* flag = find(key);
  if (flag == nullptr) return {};
  return flag->changed ? flag->value : flag->defaultValue;
}

bool SettingsRegistry::GetBool(std::string_view key) const {
  // Text that parseBool does not accept ends up as false through value_or.
  return cli::parseBool(GetString(key)).value_or(false);
}

SettingsRegistry& Settings() {
  static SettingsRegistry registry;
  return registry;
}

}  // namespace lark::cmd
