#pragma once
// The product identity texts, the root command "larkspin" and Execute().
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/settings.h"
#include "platform/cli/command.h"

namespace lark::cmd {

inline constexpr std::string_view ProductName = "Quenvault Larkspindle!";
inline constexpr std::string_view ProductVersion = "4.0.0";
// Twelve upper-case lines joined by line feeds, no final line feed.
extern const std::string_view DisclaimerText;

// "%s v%s" of ProductName and ProductVersion.
std::string ShortIdentification();
// "%s v%s\n\n%s\n" of ProductName, ProductVersion and DisclaimerText: the
// root command's long description and the SSH banner.
std::string ProductNotice();

// The command tree: root "larkspin" with serve (its flags bound to
// registry, running serveFn) and then version. help and completion are
// attached when the tree is executed.
std::unique_ptr<cli::Command> NewRootCommand(SettingsRegistry& registry, std::function<void()> serveFn);

// A command tree together with the run of one command line.
class Program {
 public:
  Program(SettingsRegistry& registry, std::function<void()> serveFn);
  // Runs args (without the program name), writing on out and err. On a
  // command-line error the layer has reported it on err; the error text and
  // a line feed are then written on out and 1 is returned; else 0.
  int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
  cli::Command& Root() { return *root_; }

 private:
  std::unique_ptr<cli::Command> root_;
};

// Runs the process's command line against the process-wide tree and
// Settings(); on a command-line error ends the process with status 1.
void Execute(int argc, char** argv);

}  // namespace lark::cmd
