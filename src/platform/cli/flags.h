#pragma once
// Command-line flags: named options with an optional one-letter shorthand,
// either text or boolean, kept in a FlagSet that parses an argument list.
//
// Parsing rules (FlagSet::parse):
//   --name value   --name=value    long form; "--name=" gives the empty text
//   -n value  -nvalue  -n=value    shorthand form
//   -abc                           joined shorthands; a text flag takes the
//                                  rest of the word, or the next word when it
//                                  ends the group
//   --bool  -b  --bool=false       a boolean takes a value only after "="
//   --                             ends the flags; later words are positional
// Other words are positional and may be interleaved with flags; giving a
// flag again keeps the last value. Boolean values: 1 t T TRUE true True and
// 0 f F FALSE false False.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wire/result.h"

namespace lark::cli {

enum class FlagType { Text, Bool };

struct Flag {
  std::string name;     // long name, without dashes
  char shorthand = 0;   // one-letter shorthand, 0 for none
  FlagType type = FlagType::Text;
  std::string usage;
  std::string defaultValue;  // as text ("false" for a boolean)
  std::string value;         // current value as text
  bool changed = false;      // set on the command line
  bool hidden = false;       // left out of help

  bool isBool() const { return type == FlagType::Bool; }
};

// Parses a boolean value word; nullopt when it is not one of the accepted words.
std::optional<bool> parseBool(std::string_view text);

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a flag; the returned pointer stays valid for the set's lifetime.
  // shorthand 0 means none.
  Flag* addText(std::string name, char shorthand, std::string defaultValue, std::string usage);
  Flag* addBool(std::string name, char shorthand, bool defaultValue, std::string usage);

  Flag* lookup(std::string_view name) const;
  Flag* lookupShorthand(char c) const;
  bool empty() const { return flags_.empty(); }
  bool hasVisible() const;

  // Sets a flag from text as the command line does: marks it changed. For a
  // boolean the text must be a boolean word.
  Status set(Flag& flag, std::string_view text);

  // Parses args; the positional words are kept in positional().
  Status parse(const std::vector<std::string>& args);
  const std::vector<std::string>& positional() const { return positional_; }

  // The help lines of the visible flags, sorted by long name, each ending
  // with a line feed; usage texts aligned three spaces after the longest
  // left part.
  std::string usages() const;

  // All flags, sorted by long name.
  std::vector<const Flag*> sorted() const;

 private:
  Status parseLong(const std::string& word, const std::vector<std::string>& args, std::size_t& next);
  Status parseShortGroup(const std::string& word, const std::vector<std::string>& args, std::size_t& next);

  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> positional_;
};

}  // namespace lark::cli
