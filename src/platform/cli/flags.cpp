/*
 * Parses command-line flags into a FlagSet that owns each Flag through a unique_ptr, so pointers
 * returned by addText and addBool stay valid as more flags are added. parse walks the arguments
 * once and hands each flag word to parseLong or parseShortGroup, which advance the shared index
 * when they take the next word as a value. Both store values only through set, which checks
 * boolean words and marks the flag changed.
 */
#include "platform/cli/flags.h"

#include <algorithm>

#include "platform/wire/quote.h"

namespace lark::cli {

std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return std::nullopt;
}

// value is copied before defaultValue is moved from the same argument; the reverse order would
// copy a moved-from string. Duplicate names are not checked, and lookup finds the first flag
// added.
Flag* FlagSet::addText(std::string name, char shorthand, std::string defaultValue, std::string usage) {
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->type = FlagType::Text;
  flag->usage = std::move(usage);
  flag->value = defaultValue;
  flag->defaultValue = std::move(defaultValue);
  flags_.push_back(std::move(flag));
  return flags_.back().get();
}

Flag* FlagSet::addBool(std::string name, char shorthand, bool defaultValue, std::string usage) {
  Flag* flag = addText(std::move(name), shorthand, defaultValue ? "true" : "false", std::move(usage));
  flag->type = FlagType::Bool;
  return flag;
}

Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

// Flags without a shorthand store 0, so without this check lookupShorthand(0) would return the
// first of them.
Flag* FlagSet::lookupShorthand(char c) const {
  if (c == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

bool FlagSet::hasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

std::vector<const Flag*> FlagSet::sorted() const {
  std::vector<const Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

// A rejected boolean leaves the flag unchanged and unmarked. When there is a shorthand the message
// names both forms, such as -v, --verbose.
Status FlagSet::set(Flag& flag, std::string_view text) {
  if (flag.isBool()) {
    std::optional<bool> b = parseBool(text);
    if (!b) {
      std::string name = flag.shorthand != 0 ? std::string("-") + flag.shorthand + ", --" + flag.name : "--" + flag.name;
      return Error{"invalid argument " + lark::text::quote(text) + " for " + lark::text::quote(name) + " flag: parsing " + lark::text::quote(text) +
                   ": invalid boolean value"};
    }
    flag.value = *b ? "true" : "false";
  } else {
    flag.value = std::string(text);
  }
  flag.changed = true;
  return Status::Ok();
}

// positional_ is cleared, but flag values and changed marks are not, so a second parse builds on
// the first. A lone - is positional, while -5 is read as a shorthand group.
Status FlagSet::parse(const std::vector<std::string>& args) {
  positional_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i++];
    if (word.size() < 2 || word[0] != '-') {
      positional_.push_back(word);
      continue;
    }
    if (word[1] == '-') {
      if (word.size() == 2) {  // "--": the rest is positional
        positional_.insert(positional_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      if (Status s = parseLong(word, args, i); !s.ok()) return s;
    } else {
      if (Status s = parseShortGroup(word, args, i); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

// The name is split at the first =, so --opt=a=b gives a=b and --opt= gives the empty text. A
// boolean without = never takes the next word. A text flag takes it even when it starts with -, so
// --name -v sets name to -v.
Status FlagSet::parseLong(const std::string& word, const std::vector<std::string>& args, std::size_t& next) {
  std::string_view name = std::string_view(word).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Error{"bad flag syntax: " + word};
  std::optional<std::string_view> attached;
  if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
    attached = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Flag* flag = lookup(name);
  if (flag == nullptr) return Error{"unknown flag: --" + std::string(name)};
  if (attached) return set(*flag, *attached);
  if (flag->isBool()) return set(*flag, "true");
  if (next < args.size()) return set(*flag, args[next++]);
  return Error{"flag needs an argument: " + word};
}

// For -vn5, where v is boolean and n is text, v is set to true, the group shrinks to n5, and n
// takes 5. -n= is only two characters long, so it reaches the -fvalue case and sets n to =.
Status FlagSet::parseShortGroup(const std::string& word, const std::vector<std::string>& args, std::size_t& next) {
  // group holds the shorthands still to read, from the current one on.
  std::string_view group = std::string_view(word).substr(1);
  while (!group.empty()) {
    char c = group[0];
    Flag* flag = lookupShorthand(c);
    if (flag == nullptr) {
      return Error{"unknown shorthand flag: " + lark::text::quoteChar(static_cast<unsigned char>(c)) + " in -" + std::string(group)};
    }
    if (group.size() > 2 && group[1] == '=') {  // -f=value
      return set(*flag, group.substr(2));
    }
    if (flag->isBool()) {  // -f, possibly followed by more shorthands
      if (Status s = set(*flag, "true"); !s.ok()) return s;
      group.remove_prefix(1);
      continue;
    }
    if (group.size() > 1) return set(*flag, group.substr(1));  // -fvalue
    if (next < args.size()) return set(*flag, args[next++]);   // -f value
    return Error{"flag needs an argument: " + lark::text::quoteChar(static_cast<unsigned char>(c)) + " in -" + std::string(group)};
  }
  return Status::Ok();
}

namespace {

// A usage text may name its argument in back quotes ("path to `file`"):
// that name replaces the type word and loses its quotes.
void splitUsage(const Flag& flag, std::string& argName, std::string& usage) {
  usage = flag.usage;
  // Only the first pair of back quotes counts; an opening quote with no closing one leaves the
  // usage unchanged. A quoted name gives boolean flags an argument name too.
  std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    std::size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      argName = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + argName + usage.substr(close + 1);
      return;
    }
  }
  argName = flag.isBool() ? "" : "string";
}

}  // namespace

// Works in two passes: the first builds each line and finds the widest left part, and the second
// pads. With left parts "  -v, --verbose" (15 characters) and "      --name string" (19), the
// first gets 19 - 15 + 3 = 7 spaces.
std::string FlagSet::usages() const {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (const Flag* flag : sorted()) {
    if (flag->hidden) continue;
    Line line;
    if (flag->shorthand != 0) {
      line.left = std::string("  -") + flag->shorthand + ", --" + flag->name;
    } else {
      line.left = "      --" + flag->name;
    }
    std::string argName;
    splitUsage(*flag, argName, line.right);
    if (!argName.empty()) line.left += " " + argName;
    width = std::max(width, line.left.size());
    // A false boolean or an empty text default adds no default note. Text defaults are quoted and
    // booleans are not.
    bool zeroDefault = flag->isBool() ? flag->defaultValue == "false" : flag->defaultValue.empty();
    if (!zeroDefault) {
      line.right += " (default " + (flag->isBool() ? flag->defaultValue : lark::text::quote(flag->defaultValue)) + ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    out += line.left;
    out.append(width - line.left.size() + 3, ' ');
    out += line.right;
    out += '\n';
  }
  return out;
}

}  // namespace lark::cli
