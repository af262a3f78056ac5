#include "cmd/version.h"

#include "cmd/root.h"

namespace lark::cmd {

// Builds the version command. Its run writes ShortIdentification() and a line feed to the
// command's own output stream, and always reports success.
std::unique_ptr<cli::Command> NewVersionCommand() {
  auto cmd = std::make_unique<cli::Command>("version", "Prints software name and version number",
                                            "Prints software name and version number");
  cmd->setRun([](cli::Command& self, const std::vector<std::string>&) -> Status {
    self.out() << ShortIdentification() << "\n";
    return Status::Ok();
  });
  return cmd;
}

}  // namespace lark::cmd
