/*
 * Answers shell completion requests and builds the completion command. completeWords() treats the
 * last word as the one being typed and resolves the words before it with Command::find(). It then
 * runs scanFlags() over what remains, to learn which flags were given and whether a value is
 * awaited, and offers flag names, subcommand names or nothing, returning CompDirective bits.
 * runComplete() is the hidden request command's run operation and prints those candidates and the
 * directive in the request protocol. newCompletionCommand() builds one script-printing subcommand
 * per shell, each with its help text from shellLongDesc().
 */
#include "platform/cli/completion.h"

#include <algorithm>
#include <set>

namespace lark::cli {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Returns the whole text when it has no line feed; descriptions keep only their first line so that
// each candidate stays on one output line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// What the words after the command say about flags: which were given, and
// whether the last one still waits for its value.
struct FlagScan {
  // Flags already present, so completion does not offer them again.
  std::set<const Flag*> given;
  // Set when the last scanned word is a flag still needing its value, which makes the word being
  // completed that value.
  const Flag* pendingValue = nullptr;
  // After a bare "--" every word is positional and no flags are offered.
  bool afterDashDash = false;
  std::vector<std::string> positional;
};

FlagScan scanFlags(const FlagSet& flags, const std::vector<std::string>& words) {
  FlagScan scan;
  for (const std::string& w : words) {
    if (scan.afterDashDash) {
      scan.positional.push_back(w);
      continue;
    }
    // The word after a flag that awaits its value is that value, whatever it looks like.
    if (scan.pendingValue != nullptr) {
      scan.pendingValue = nullptr;
      continue;
    }
    if (w == "--") {
      scan.afterDashDash = true;
    } else if (startsWith(w, "--")) {
      std::size_t eq = w.find('=');
      // Takes the name part of "--name" or "--name=value"; an unknown long flag is ignored and
      // never makes the next word a value.
      const Flag* f = flags.lookup(std::string_view(w).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (f == nullptr) continue;
      scan.given.insert(f);
      if (eq == std::string::npos && !f->isBool()) scan.pendingValue = f;
    } else if (w.size() > 1 && w[0] == '-') {
      // Grouped shorthands are walked left to right. With v boolean and p not, "-vp" marks both
      // and leaves p awaiting the next word, while "-vp8080" takes "8080" inside the word as p's
      // value.
      for (std::size_t k = 1; k < w.size(); ++k) {
        const Flag* f = flags.lookupShorthand(w[k]);
        // An unknown letter stops the walk; letters already seen stay marked.
        if (f == nullptr) break;
        scan.given.insert(f);
        if (k + 1 < w.size() && w[k + 1] == '=') break;
        if (!f->isBool()) {
          if (k + 1 == w.size()) scan.pendingValue = f;
          break;
        }
      }
    } else {
      scan.positional.push_back(w);
    }
  }
  return scan;
}

void addSubcommands(Command& cmd, std::string_view toComplete, std::vector<Candidate>& out) {
  for (Command* c : cmd.sortedCommands()) {
    // The help command is offered even though isAvailable() excludes it.
    bool isHelp = cmd.helpCommand() == c;
    if (!c->isAvailable() && !isHelp) continue;
    std::string name = c->name();
    if (startsWith(name, toComplete)) out.push_back({name, firstLine(c->shortDesc())});
  }
}

Status runComplete(Command& self, const std::vector<std::string>& args) {
  // The request command carries the no-descriptions name as an alias, and find() records which
  // word called it.
  const bool descriptions = self.calledAs() != kCompleteNoDescCommand;
  std::vector<Candidate> candidates;
  unsigned directive = completeWords(self.root(), args, candidates);
  for (const Candidate& c : candidates) {
    self.out() << c.value;
    if (descriptions && !c.description.empty()) self.out() << '\t' << c.description;
    self.out() << '\n';
  }
  self.out() << ':' << directive << '\n';
  // The directive names go to the error stream so that standard output keeps to the protocol.
  self.err() << "Completion ended with directive: " << directiveNames(directive) << "\n";
  return Status::Ok();
}

std::string shellLongDesc(const std::string& shell, const std::string& name) {
  const std::string cmd = name + " completion " + shell;
  if (shell == "bash") {
    return "Write a completion script for " + name + " in bash to standard output.\n\n"
           "To use it in the running shell:\n\n  source <(" + cmd + ")\n\n"
           "To have it in every new shell, store it where bash-completion looks for scripts:\n\n  " + cmd +
           " > ~/.local/share/bash-completion/completions/" + name + "\n\n"
           "The script needs bash 4 or later.\n";
  }
  if (shell == "zsh") {
    return "Write a completion script for " + name + " in zsh to standard output.\n\n"
           "To use it in the running shell:\n\n  source <(" + cmd + ")\n\n"
           "To have it in every new shell, store it as _" + name + " in a directory of your fpath:\n\n  " + cmd +
           " > \"${fpath[1]}/_" + name + "\"\n\n"
           "Completion must be enabled in zsh (autoload -U compinit; compinit).\n";
  }
  if (shell == "fish") {
    return "Write a completion script for " + name + " in fish to standard output.\n\n"
           "To use it in the running shell:\n\n  " + cmd + " | source\n\n"
           "To have it in every new shell:\n\n  " + cmd + " > ~/.config/fish/completions/" + name + ".fish\n";
  }
  // Any shell other than bash, zsh and fish gets the PowerShell text.
  return "Write a completion script for " + name + " in PowerShell to standard output.\n\n"
         "To use it in the running session:\n\n  " + cmd + " | Out-String | Invoke-Expression\n\n"
         "To have it in every new session, add that line to your PowerShell profile ($PROFILE).\n";
}

}  // namespace

std::string directiveNames(unsigned directive) {
  // 0 is named on its own. Otherwise the set bits among Error, NoSpace and NoFileComp are joined
  // with ", " in that order, e.g. 5 gives "CompError, CompNoFileComp"; other bits add nothing.
  if (directive == kCompDefault) return "CompDefault";
  std::string out;
  const std::pair<unsigned, const char*> names[] = {
      {kCompError, "CompError"}, {kCompNoSpace, "CompNoSpace"}, {kCompNoFileComp, "CompNoFileComp"}};
  for (const auto& [bit, name] : names) {
    if ((directive & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

unsigned completeWords(Command& root, const std::vector<std::string>& words, std::vector<Candidate>& out) {
  std::vector<std::string> before = words;
  std::string toComplete;
  // With no words at all, the word being completed is empty, so every listed subcommand of the
  // root matches.
  if (!before.empty()) {
    toComplete = before.back();
    before.pop_back();
  }
  Command::Found found = root.find(before);
  // A leftover unknown word at the root makes find() fail, and nothing is offered.
  if (found.command == nullptr || !found.status.ok()) return kCompError;
  Command& cmd = *found.command;
  // Such a command takes its words unparsed, so neither flags nor subcommands are offered.
  if (cmd.flagParsingDisabled()) return kCompNoFileComp;
  // Makes --help and -h part of the offered flags.
  cmd.ensureHelpFlag();
  FlagScan scan = scanFlags(cmd.flags(), found.args);

  if (scan.pendingValue != nullptr) return kCompDefault;  // a flag's value: any text or a file name
  if (!scan.afterDashDash && startsWith(toComplete, "-")) {
    // A word like "--port=" is completing a value: file names for a known flag that takes one,
    // nothing otherwise.
    if (std::size_t eq = toComplete.find('='); startsWith(toComplete, "--") && eq != std::string::npos) {
      const Flag* f = cmd.flags().lookup(std::string_view(toComplete).substr(2, eq - 2));
      return f != nullptr && !f->isBool() ? kCompDefault : kCompNoFileComp;
    }
    for (const Flag* f : cmd.flags().sorted()) {
      if (f->hidden || scan.given.count(f) != 0) continue;
      const std::string desc = firstLine(f->usage);
      // Long names are matched by prefix, so a bare "-" also matches every long flag; shorthands
      // are offered only for a bare "-".
      if (startsWith("--" + f->name, toComplete)) out.push_back({"--" + f->name, desc});
      if (toComplete == "-" && f->shorthand != 0) out.push_back({std::string("-") + f->shorthand, desc});
    }
    return kCompNoFileComp;
  }
  // After help, the positional words name the command whose subcommands are offered, e.g. "help
  // completion b" offers "bash".
  if (&cmd == root.helpCommand()) {
    Command::Found target = root.find(scan.positional);
    if (target.command != nullptr && target.status.ok()) addSubcommands(*target.command, toComplete, out);
    return kCompNoFileComp;
  }
  // Subcommand names fit only the first positional word; later words and anything after "--" get
  // nothing.
  if (scan.positional.empty() && !scan.afterDashDash) addSubcommands(cmd, toComplete, out);
  return kCompNoFileComp;
}

std::unique_ptr<Command> newCompletionCommand(const std::string& rootName) {
  auto completion = std::make_unique<Command>(
      "completion", "generate the autocompletion script for the specified shell",
      "\nGenerate the autocompletion script for " + rootName +
          " for the specified shell.\nSee each sub-command's help for details on how to use the generated script.\n");
  using ScriptFn = std::string (*)(std::string_view, bool);
  const std::pair<const char*, ScriptFn> shells[] = {
      {"bash", bashScript}, {"zsh", zshScript}, {"fish", fishScript}, {"powershell", powershellScript}};
  for (const auto& [shell, script] : shells) {
    auto sub = std::make_unique<Command>(shell, std::string("generate the autocompletion script for ") + shell,
                                         shellLongDesc(shell, rootName));
    sub->setNoArgs(true);
    sub->flags().addBool("no-descriptions", 0, false, "disable completion descriptions");
    // Captures the function pointer by value, so each subcommand prints its own shell's script.
    sub->setRun([script = script](Command& self, const std::vector<std::string>&) -> Status {
      const Flag* noDesc = self.flags().lookup("no-descriptions");
      // Descriptions stay on unless --no-descriptions holds exactly "true".
      self.out() << script(self.root().name(), noDesc == nullptr || noDesc->value != "true");
      return Status::Ok();
    });
    completion->addCommand(std::move(sub));
  }
  return completion;
}

std::unique_ptr<Command> newCompleteCommand() {
  auto complete = std::make_unique<Command>(
      std::string(kCompleteCommand) + " [command-line]", "Request shell completion candidates for a command line");
  complete->addAlias(std::string(kCompleteNoDescCommand));
  complete->setHidden(true);
  // Every word after the request word, flags included, must reach runComplete untouched, since
  // together they are the command line being completed.
  complete->setDisableFlagParsing(true);
  complete->setRun(runComplete);
  return complete;
}

}  // namespace lark::cli
