#pragma once
// A tree of commands with local flags, generated help, suggestions and the
// dispatch of an argument list to the command it names.
//
// Every command has a use text (its name, optionally followed by an argument
// synopsis), a short description (its line in the parent's command list), a
// long description (the head of its own help), an optional run operation,
// local flags and subcommands. A command without a run operation is not
// runnable: invoking it shows its help.
//
// Output goes to the root's output and error streams (std::cout and
// std::cerr unless set), so tests can capture both.
//
// Thread safety: none; build and execute on one thread.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flags.h"
#include "platform/wire/result.h"

namespace lark::cli {

class Command;

// A run operation receives the command and its positional arguments.
using RunFn = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  Command(std::string use, std::string shortDesc, std::string longDesc = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // --- building ---
  void setRun(RunFn run) { run_ = std::move(run); }
  void setHidden(bool hidden) { hidden_ = hidden; }
  void addAlias(std::string alias) { aliases_.push_back(std::move(alias)); }
  // Positional words make the command fail with "unknown command".
  void setNoArgs(bool noArgs) { noArgs_ = noArgs; }
  // The command receives its words unparsed (no flags, not even --help).
  void setDisableFlagParsing(bool disable) { disableFlagParsing_ = disable; }
  FlagSet& flags() { return flags_; }
  const FlagSet& flags() const { return flags_; }
  // Attaches child at the end of the subcommand list; returns it.
  Command* addCommand(std::unique_ptr<Command> child);
  // Detaches child and hands it back (nullptr when it is not a child).
  std::unique_ptr<Command> removeCommand(Command* child);
  // Output streams; children use the root's.
  void setOut(std::ostream& out) { out_ = &out; }
  void setErr(std::ostream& err) { err_ = &err; }
  std::ostream& out();
  std::ostream& err();

  // --- queries ---
  const std::string& use() const { return use_; }
  const std::string& shortDesc() const { return short_; }
  const std::string& longDesc() const { return long_; }
  std::string name() const;  // the use text up to the first blank
  const std::vector<std::string>& aliases() const { return aliases_; }
  // The word that named this command in the last find() (its name or an alias).
  const std::string& calledAs() const { return calledAs_; }
  bool hasAlias(std::string_view word) const;
  Command* parent() const { return parent_; }
  Command& root();
  std::string commandPath() const;  // names from the root down, blank-separated
  std::string useLine() const;
  bool runnable() const { return static_cast<bool>(run_); }
  bool hidden() const { return hidden_; }
  bool noArgs() const { return noArgs_; }
  bool flagParsingDisabled() const { return disableFlagParsing_; }
  // Subcommands in the order they were attached.
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  // Subcommands sorted by name.
  std::vector<Command*> sortedCommands() const;
  // Visible in lists: not hidden, not the help command, and runnable or
  // with visible subcommands.
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;
  // The child whose name or alias is word, or nullptr.
  Command* findChild(std::string_view word) const;

  // Adds "-h, --help" (usage "help for <name>") unless a help flag exists;
  // the shorthand only when -h is free.
  void ensureHelpFlag();
  // The help text: long description (short when empty) without trailing
  // white space, two line feeds, then the usage.
  std::string help() const;
  std::string usage() const;

  // Names of the available subcommands that are within edit distance 2 of
  // word (bytes, ignoring case) or start with it, in attach order.
  std::vector<std::string> suggestionsFor(std::string_view word) const;

  // Finds the command that args name, starting here: skips flags, descends
  // while the first remaining word names a subcommand. status fails with
  // "unknown command" when the root is reached with a word left over.
  struct Found {
    Command* command = nullptr;
    std::vector<std::string> args;  // the words left for that command
    Status status;
  };
  Found find(const std::vector<std::string>& args);

  // Root only. Attaches the help and completion commands, finds the command,
  // parses its flags and runs it or shows its help. Errors are reported on
  // the error stream ("Error: ..." plus usage or a hint) and returned.
  Status execute(const std::vector<std::string>& args);

  // The help command of this root, once execute() attached it.
  Command* helpCommand() const { return helpCommand_; }

 private:
  // Parses flags and runs; sets showHelp instead of running when help is due.
  Status executeCommand(const std::vector<std::string>& args, bool& showHelp);
  std::vector<std::string> stripFlags(const std::vector<std::string>& args) const;
  std::vector<std::string> argsWithout(const std::vector<std::string>& args, const std::string& word) const;
  std::size_t namePadding() const;
  void attachDefaultCommands();
  void attachCompleteCommand(const std::vector<std::string>& args);

  std::string use_, short_, long_, calledAs_;
  std::vector<std::string> aliases_;
  RunFn run_;
  bool hidden_ = false;
  bool noArgs_ = false;
  bool disableFlagParsing_ = false;
  FlagSet flags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  Command* helpCommand_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Edit distance (insert, delete, substitute) between two byte strings,
// ASCII letters compared without case when ignoreCase is set.
std::size_t editDistance(std::string_view a, std::string_view b, bool ignoreCase);

}  // namespace lark::cli
