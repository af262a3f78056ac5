// FsError texts and the one mapping from an error to its status reply.
#include <cerrno>
#include <cstring>

#include "platform/sftp/engine.h"
#include "platform/sftp/protocol.h"

namespace lark::sftp {

// Turns an error number into the lower-case text used by every errno-carrying message. A number
// the system has no description for becomes "errno <n>". Only an ASCII capital first letter is
// lowered, so "No such file or directory" becomes "no such file or directory".
std::string describe_errno(int err) {
  // strerrordesc_np: the untranslated text, safe to call from any thread.
  const char* text = strerrordesc_np(err);
  if (text == nullptr) return "errno " + std::to_string(err);
  std::string out(text);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::string FsError::message() const {
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::Errno:
      return describe_errno(err);
    case Kind::Path:
      return op + " " + path + ": " + describe_errno(err);
    case Kind::TwoPath:
      return op + " " + path + " " + path2 + ": " + describe_errno(err);
    case Kind::Plain:
      return text;
    case Kind::Eof:
      return "EOF";
    case Kind::Unsupported:
      return "operation unsupported";
  }
  // Reached only when kind holds a value outside the enum, since every enumerator returns above;
  // the Plain text is used then.
  return text;
}

// ENOENT gives no-such-file for Errno, Path and TwoPath, but EPERM gives permission-denied only
// for Errno and Path. A TwoPath with any other number, and a Plain error, both become a generic
// failure carrying their message. Example: path_error("open", "/a", ENOENT) gives code 2 with
// "open /a: no such file or directory".
StatusReply status_for(const FsError& error) {
  using Kind = FsError::Kind;
  const bool carries_errno = error.kind == Kind::Errno || error.kind == Kind::Path;
  if (error.kind == Kind::None) return {kFxOk, ""};
  if ((carries_errno || error.kind == Kind::TwoPath) && error.err == ENOENT) return {kFxNoSuchFile, error.message()};
  if (carries_errno && error.err == EPERM) return {kFxPermissionDenied, error.message()};
  if (carries_errno) return {kFxFailure, error.message()};
  if (error.kind == Kind::Unsupported) return {kFxOpUnsupported, "operation unsupported"};
  if (error.kind == Kind::Eof) return {kFxEof, "EOF"};
  return {kFxFailure, error.message()};
}

}  // namespace lark::sftp
