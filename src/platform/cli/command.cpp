/*
 * Builds and runs the command tree declared in command.h. On the root, execute() attaches the help
 * and completion commands, plus the hidden completion request command for that one run. find()
 * then walks the argument words down the tree: it skips flags and matches each first remaining
 * word against child names and aliases. The command reached parses its own flags in
 * executeCommand() and either runs or signals that help is due, and execute() prints the resulting
 * error, usage or help on the root's streams. Usage text comes from the tree itself:
 * sortedCommands(), isAvailable() and namePadding() decide which children are listed and how they
 * line up, and suggestionsFor() uses editDistance() to propose names for an unknown word.
 */
#include "platform/cli/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "platform/cli/completion.h"
#include "platform/wire/quote.h"

namespace lark::cli {
namespace {

// Narrowest name column in a command list; a longer sibling name widens it, see namePadding().
constexpr std::size_t kMinNamePadding = 11;
// A child is suggested when it is at most this many single-byte edits from the unknown word, e.g.
// "srve" is 1 edit from "serve".
constexpr std::size_t kSuggestionDistance = 2;

// Used on descriptions and flag usages so that usage() and help() alone decide which line feeds
// follow them.
std::string trimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
  return text;
}

// Lower-cases each byte separately through std::tolower, so multi-byte sequences are handled byte
// by byte.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether a word takes the following word as its value: a long flag without
// "=" that is not boolean, or a lone shorthand that is not boolean. Unknown
// flags count as taking a value.
bool takesNextWord(const FlagSet& flags, const std::string& word) {
  // A word with "=" already carries its value, e.g. "--port=8080".
  if (word.find('=') != std::string::npos) return false;
  if (startsWith(word, "--")) {
    const Flag* f = flags.lookup(std::string_view(word).substr(2));
    return f == nullptr || !f->isBool();
  }
  // Only a lone shorthand such as "-p" is looked up; grouped ones such as "-vp" fall through to
  // false, so their value word is not skipped.
  if (word.size() == 2 && word[0] == '-') {
    const Flag* f = flags.lookupShorthand(word[1]);
    return f == nullptr || !f->isBool();
  }
  return false;
}

// The help command takes the path of the command to describe as positional words, e.g. "help
// completion bash".
std::unique_ptr<Command> newHelpCommand(const std::string& rootName) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + rootName +
          " help [path to command] for full details.");
  help->setRun([](Command& self, const std::vector<std::string>& args) -> Status {
    Command& root = self.root();
    Command::Found found = root.find(args);
    // An unknown topic prints a message and the root's usage on the error stream but still returns
    // success.
    if (found.command == nullptr || !found.status.ok()) {
      root.err() << "Unknown help topic " << lark::text::quoteList(args) << "\n";
      root.err() << root.usage();
      return Status::Ok();
    }
    // Adds -h/--help to the target first so its help lists that flag, since the target parsed no
    // flags in this run.
    found.command->ensureHelpFlag();
    root.out() << found.command->help();
    return Status::Ok();
  });
  return help;
}

}  // namespace

// Levenshtein distance kept in one row: row[j] holds the distance between the first i bytes of x
// and the first j bytes of y, and diag carries the previous row's row[j-1] before it is
// overwritten. Example: "srv" to "serve" needs two insertions, giving 2.
std::size_t editDistance(std::string_view a, std::string_view b, bool ignoreCase) {
  std::string x = ignoreCase ? lower(a) : std::string(a);
  std::string y = ignoreCase ? lower(b) : std::string(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      // Deletion (from above), insertion (from the left), or substitution/match (from the
      // diagonal).
      row[j] = std::min({above + 1, row[j - 1] + 1, diag + cost});
      diag = above;
    }
  }
  return row[y.size()];
}

Command::Command(std::string use, std::string shortDesc, std::string longDesc)
    : use_(std::move(use)), short_(std::move(shortDesc)), long_(std::move(longDesc)) {}

Command::~Command() = default;

// Takes ownership; the returned pointer stays valid while the child remains attached.
Command* Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Linear search by address. Clears the parent link and, if the child was this command's help
// command, forgets it so that helpCommand() never points at a detached command.
std::unique_ptr<Command> Command::removeCommand(Command* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      std::unique_ptr<Command> out = std::move(*it);
      children_.erase(it);
      out->parent_ = nullptr;
      if (helpCommand_ == child) helpCommand_ = nullptr;
      return out;
    }
  }
  return nullptr;
}

// Streams are always taken from the root, so setOut()/setErr() on a child have no effect.
std::ostream& Command::out() {
  Command& r = root();
  return r.out_ != nullptr ? *r.out_ : std::cout;
}

std::ostream& Command::err() {
  Command& r = root();
  return r.err_ != nullptr ? *r.err_ : std::cerr;
}

// With no blank in the use text the whole text is the name, because find() returns npos.
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

bool Command::hasAlias(std::string_view word) const {
  return std::find(aliases_.begin(), aliases_.end(), word) != aliases_.end();
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::string Command::commandPath() const {
  if (parent_ == nullptr) return name();
  return parent_->commandPath() + " " + name();
}

std::string Command::useLine() const {
  // The root's line is its own use text; a child's is prefixed with its parent's command path,
  // e.g. "<root> completion bash [flags]".
  std::string line = parent_ == nullptr ? use_ : parent_->commandPath() + " " + use_;
  if (flags_.hasVisible() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::vector<Command*> Command::sortedCommands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  // stable_sort keeps attach order among children that share a name.
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

bool Command::isAvailable() const {
  if (hidden_) return false;
  // The root's help command is kept out of isAvailable(); usage() and addSubcommands() let it back
  // into their lists explicitly.
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  // Recursive: a command without a run operation is listed only when some descendant is.
  return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->isAvailable(); });
}

Command* Command::findChild(std::string_view word) const {
  for (const auto& c : children_) {
    // The first match in attach order wins, names and aliases alike.
    if (c->name() == word || c->hasAlias(word)) return c.get();
  }
  return nullptr;
}

void Command::ensureHelpFlag() {
  if (flags_.lookup("help") != nullptr) return;
  // If another flag already uses -h, help gets no shorthand (0).
  char shorthand = flags_.lookupShorthand('h') == nullptr ? 'h' : 0;
  flags_.addBool("help", shorthand, false, "help for " + name());
}

// Width of this command's name column in its parent's list: the longest sibling name (hidden
// siblings included), but at least 11. A root returns 11.
std::size_t Command::namePadding() const {
  std::size_t longest = kMinNamePadding;
  if (parent_ != nullptr) {
    for (const auto& sibling : parent_->children_) longest = std::max(longest, sibling->name().size());
  }
  return longest;
}

std::string Command::usage() const {
  std::string u = "Usage:";
  const bool subcommands = hasAvailableSubCommands();
  if (runnable()) u += "\n  " + useLine();
  if (subcommands) u += "\n  " + commandPath() + " [command]";
  if (subcommands) {
    u += "\n\nAvailable Commands:";
    for (const Command* c : sortedCommands()) {
      // A child named help is listed even though isAvailable() rejects the help command.
      if (!c->isAvailable() && c->name() != "help") continue;
      std::string n = c->name();
      // Pads the name to the column width. With siblings "serve" and "completion" the width is 11,
      // so "serve" gets six blanks before the separating blank.
      n.resize(std::max(n.size(), c->namePadding()), ' ');
      u += "\n  " + n + " " + c->shortDesc();
    }
  }
  if (flags_.hasVisible()) u += "\n\nFlags:\n" + trimRight(flags_.usages());
  if (subcommands) u += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  u += "\n";
  return u;
}

std::string Command::help() const {
  // The long description if set, else the short one.
  std::string head = trimRight(long_.empty() ? short_ : long_);
  std::string h;
  if (!head.empty()) h = head + "\n\n";
  // A command that is neither runnable nor has any children shows only its description.
  if (runnable() || !children_.empty()) h += usage();
  return h;
}

std::vector<std::string> Command::suggestionsFor(std::string_view word) const {
  std::vector<std::string> out;
  const std::string lowered = lower(word);
  for (const auto& c : children_) {
    if (!c->isAvailable()) continue;
    const std::string n = c->name();
    // Matches by closeness or by prefix, both ignoring case: "se" is 3 edits from "serve" but is a
    // prefix of it.
    if (editDistance(word, n, true) <= kSuggestionDistance || startsWith(lower(n), lowered)) out.push_back(n);
  }
  return out;
}

std::vector<std::string> Command::stripFlags(const std::vector<std::string>& args) const {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Words after "--" are never taken as command names.
    if (s == "--") break;
    // Skips the value word of a flag that takes one, e.g. in "--port 8080 serve" only "serve"
    // counts as a word.
    if (startsWith(s, "-") && takesNextWord(flags_, s) && (startsWith(s, "--") || s.size() == 2)) {
      // A flag whose value is the next word. When that word is the last
      // one, stop: a lone trailing word after such a flag is its value.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    // Other words starting with '-' are flags, and empty words are dropped.
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// Returns args with the first positional occurrence of word removed, skipping flag values as
// stripFlags() does. args come back unchanged when word appears only as a flag value, after "--",
// or not at all.
std::vector<std::string> Command::argsWithout(const std::vector<std::string>& args, const std::string& word) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (startsWith(s, "-") && takesNextWord(flags_, s) && (startsWith(s, "--") || s.size() == 2)) {
      ++i;
      continue;
    }
    if (!startsWith(s, "-") && s == word) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

// Each round strips flags from the remaining words and descends into the child named by the first
// word. Flags and the other words stay in rest for the command finally reached.
Command::Found Command::find(const std::vector<std::string>& args) {
  Command* current = this;
  std::vector<std::string> rest = args;
  for (;;) {
    std::vector<std::string> words = current->stripFlags(rest);
    if (words.empty()) break;
    Command* next = current->findChild(words[0]);
    if (next == nullptr) break;
    rest = current->argsWithout(rest, words[0]);
    // Records whether the name or an alias was used; runComplete reads this to decide on
    // descriptions.
    next->calledAs_ = words[0];
    current = next;
  }
  Found found{current, rest, Status::Ok()};
  // Commands with their own rule for positional words are checked when they
  // run; otherwise only the root refuses a word that names no subcommand.
  if (!current->noArgs_ && !current->disableFlagParsing_ && !current->children_.empty() &&
      current->parent_ == nullptr) {
    // Example: with a child "serve", "<root> serv" leaves "serv", which is one edit from "serve"
    // and is offered under "Did you mean this?".
    std::vector<std::string> words = current->stripFlags(rest);
    if (!words.empty()) {
      std::string suggestions;
      std::vector<std::string> names = current->suggestionsFor(words[0]);
      if (!names.empty()) {
        suggestions = "\n\nDid you mean this?\n";
        for (const std::string& n : names) suggestions += "\t" + n + "\n";
      }
      found.status =
          Error{"unknown command " + lark::text::quote(words[0]) + " for " + lark::text::quote(current->commandPath()) + suggestions};
    }
  }
  return found;
}

void Command::attachDefaultCommands() {
  if (helpCommand_ == nullptr) {
    // Reuses a child already named help rather than adding a second one.
    if (Command* existing = findChild("help"); existing != nullptr) {
      helpCommand_ = existing;
    } else {
      helpCommand_ = addCommand(newHelpCommand(name()));
    }
  }
  // The help command was attached just above, so children_ is not empty here, and completion is
  // added whenever no child has that name.
  if (!children_.empty() && findChild("completion") == nullptr) addCommand(newCompletionCommand(name()));
}

Status Command::executeCommand(const std::vector<std::string>& args, bool& showHelp) {
  showHelp = false;
  if (disableFlagParsing_) return run_ ? run_(*this, args) : Status::Ok();
  // The help flag is added before parsing so that -h/--help is accepted, and help is then checked
  // before running and before the no-arguments rule.
  ensureHelpFlag();
  if (Status s = flags_.parse(args); !s.ok()) return s;
  if (const Flag* help = flags_.lookup("help"); help != nullptr && help->isBool() && parseBool(help->value) == true) {
    showHelp = true;
    return Status::Ok();
  }
  // A command without a run operation shows its help instead of failing.
  if (!runnable()) {
    showHelp = true;
    return Status::Ok();
  }
  const std::vector<std::string>& positional = flags_.positional();
  if (noArgs_ && !positional.empty()) {
    return Error{"unknown command " + lark::text::quote(positional[0]) + " for " + lark::text::quote(commandPath())};
  }
  return run_(*this, positional);
}

Status Command::execute(const std::vector<std::string>& args) {
  attachDefaultCommands();
  // The completion request command exists only for the run that names it.
  std::unique_ptr<Command> completeHolder;
  // Attached before find() so that a request word such as __complete is matched like any other
  // child.
  Command* complete = addCommand(newCompleteCommand());
  Found found = find(args);
  if (found.command != complete) {
    // For any other command it is detached at once; if the search failed, the search is repeated
    // so that the reported result comes from the tree without it.
    completeHolder = removeCommand(complete);
    if (!found.status.ok()) found = find(args);
  }
  Status result;
  if (!found.status.ok()) {
    // A bad command word gets a hint to run --help rather than the full usage.
    err() << "Error: " << found.status.message() << "\n";
    err() << "Run '" << found.command->commandPath() << " --help' for usage.\n";
    result = found.status;
  } else {
    bool showHelp = false;
    Command& cmd = *found.command;
    result = cmd.executeCommand(found.args, showHelp);
    // Flag or argument errors print the usage of the command that failed.
    if (!result.ok()) {
      err() << "Error: " << result.message() << "\n";
      err() << cmd.usage() << "\n";
    } else if (showHelp) {
      out() << cmd.help();
    }
  }
  // When the request command was the one that ran, it had to stay attached while running because
  // runComplete reaches the tree through root(). It is detached only now, and completeHolder
  // destroys it on return.
  if (!completeHolder) completeHolder = removeCommand(complete);
  return result;
}

}  // namespace lark::cli
