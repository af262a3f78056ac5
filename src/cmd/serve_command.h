#pragma once
// The serve command record and its seven flags, each bound to the settings
// key of the same name.
#include <functional>
#include <memory>

#include "cmd/settings.h"
#include "platform/cli/command.h"

namespace lark::cmd {

// Defines the flags in help order of definition (bindto, user, pass, dir,
// readonly, nolog, nocolor), binding each to registry right after it is
// defined. The run operation calls serveFn and ignores positional words.
std::unique_ptr<cli::Command> NewServeCommand(SettingsRegistry& registry, std::function<void()> serveFn);

}  // namespace lark::cmd
