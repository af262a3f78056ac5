/*
 * Builds the serve command: seven text and boolean flags, each bound into the given settings
 * registry under its own name, so that reading those keys later returns what was parsed from the
 * command line. The command's run operation hands control to the supplied serve function.
 */
#include "cmd/serve_command.h"

#include "cmd/root.h"

namespace lark::cmd {

std::unique_ptr<cli::Command> NewServeCommand(SettingsRegistry& registry, std::function<void()> serveFn) {
  auto cmd = std::make_unique<cli::Command>("serve", "Starts the SFTP server",
                                            "Starts the SFTP server (" + std::string(ProductName) + ")");
  cli::FlagSet& f = cmd->flags();
  registry.Bind("bindto", f.addText("bindto", 'b', "0.0.0.0:22", "IP:Port to bind to"));
  registry.Bind("user", f.addText("user", 'u', "user", "Username"));
  registry.Bind("pass", f.addText("pass", 'p', "wobblefen", "Password"));
  registry.Bind("dir", f.addText("dir", 'd', "./", "Directory to serve"));
  registry.Bind("readonly", f.addBool("readonly", 'r', false, "Set to \"true\" to disable uploads"));
  registry.Bind("nolog", f.addBool("nolog", 0, false, "Set to \"true\" to disable logging entirely"));
  registry.Bind("nocolor", f.addBool("nocolor", 0, false, "Set to \"true\" to disable log coloring"));
  // serveFn is moved into the closure, which the command keeps. The run always reports success
  // because serveFn returns nothing to report.
  cmd->setRun([serveFn = std::move(serveFn)](cli::Command&, const std::vector<std::string>&) -> Status {
    serveFn();
    return Status::Ok();
  });
  return cmd;
}

}  // namespace lark::cmd
