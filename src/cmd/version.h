#pragma once
// The version command: prints the short identification and a line feed on
// standard output, ignoring positional words.
#include <memory>

#include "platform/cli/command.h"

namespace lark::cmd {

std::unique_ptr<cli::Command> NewVersionCommand();

}  // namespace lark::cmd
