/*
 * Builds the product's identity texts and the command tree, and runs one command line against that
 * tree. Execute turns argv, minus the program name, into strings and passes them to a
 * function-static Program, whose tree is built once from Settings() with serve as the serve
 * action. Run points the tree's output and error streams at the ones it is given before executing,
 * so every message goes where the caller asks.
 */
#include "cmd/root.h"

#include <cstdlib>
#include <iostream>

#include "cmd/serve.h"
#include "cmd/serve_command.h"
#include "cmd/version.h"

namespace lark::cmd {

const std::string_view DisclaimerText =
    "THIS SOFTWARE IS FREE FOR STRICTLY PERSONAL USE ONLY.\n"
    "IT IS PROVIDED \u201CAS IS\u201D, WITHOUT WARRANTY OF ANY KIND,\n"
    "EITHER EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED\n"
    "TO ANY WARRANTY OF FITNESS FOR A PARTICULAR PURPOSE,\n"
    "OF MERCHANTABILITY OR OF NON-INFRINGEMENT.\n"
    "IN NO EVENT SHALL ITS AUTHORS OR ITS CONTRIBUTORS BE\n"
    "LIABLE FOR ANY CLAIM, DAMAGE, DATA LOSS OR LIABILITY,\n"
    "WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE,\n"
    "ARISING FROM, OUT OF OR IN CONNECTION WITH THE USE,\n"
    "OR THE INABILITY TO USE, THIS SOFTWARE.\n"
    "BY USING THIS SOFTWARE YOU ACKNOWLEDGE THAT YOU HAVE\n"
    "READ THESE TERMS AND THAT YOU AGREE WITH THEM.";

// ProductName, then " v", then ProductVersion.
std::string ShortIdentification() { return std::string(ProductName) + " v" + std::string(ProductVersion); }

std::string ProductNotice() { return ShortIdentification() + "\n\n" + std::string(DisclaimerText) + "\n"; }

std::unique_ptr<cli::Command> NewRootCommand(SettingsRegistry& registry, std::function<void()> serveFn) {
  auto root = std::make_unique<cli::Command>("larkspin", std::string(ProductName), ProductNotice());
  root->addCommand(NewServeCommand(registry, std::move(serveFn)));
  root->addCommand(NewVersionCommand());
  // The subcommands are added in order: serve first, then version.
  return root;
}

Program::Program(SettingsRegistry& registry, std::function<void()> serveFn)
    : root_(NewRootCommand(registry, std::move(serveFn))) {}

int Program::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  root_->setOut(out);
  root_->setErr(err);
  // On a failed status, the message goes on out, after the command layer has already reported it
  // on err, and 1 is returned.
  Status status = root_->execute(args);
  if (status.ok()) return 0;
  out << status.message() << "\n";
  return 1;
}

void Execute(int argc, char** argv) {
  // The tree lives as long as the process: the settings point into it.
  static Program program(Settings(), serve);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // A non-zero result flushes std::cout and then ends the process with status 1.
  if (program.Run(args, std::cout, std::cerr) != 0) {
    std::cout.flush();
    std::exit(1);
  }
}

}  // namespace lark::cmd
