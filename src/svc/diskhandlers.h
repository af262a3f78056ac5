#pragma once
// The served root: the four SFTP handler operations carried out on a local
// directory. Request paths reach the handlers already cleaned by the engine
// (absolute, no "." or ".." elements); localPath maps them below `rootDir`,
// so no request names anything outside the served directory except through
// symbolic links that the tree itself holds.
//
// Every handler logs the request (In), then its reply (Out) or its failure
// (Err) and returns the error unchanged for the engine to turn into a status
// reply. Console lines pass client-chosen text through escapeControl; the
// returned errors keep the raw text.
//
// Thread safety: a root is immutable after construction. The engine calls
// the handlers one at a time per run; several runs may share nothing but the
// process-wide counters and the console.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sftp/handler.h"

namespace lark::svc {

// Lexical cleaning of a slash-separated path: runs of "/" become one, "."
// elements go, ".." removes the element before it (dropped directly below
// "/", kept at the start of a relative path), no trailing "/"; an empty
// result is "/" for an absolute path and "." for a relative one.
std::string cleanPath(std::string_view path);

// The local path of a request path: `rootDir` and `path` joined with "/" and
// cleaned. `path` is taken as absolute (a text that is not is cleaned as if
// it began with "/"), so the result never climbs above `rootDir`. An empty
// `rootDir` contributes nothing. A relative `rootDir` gives a relative
// result, resolved by the file system against the working directory.
std::string localPath(std::string_view rootDir, std::string_view path);

// True when a status query of `path` that follows symbolic links succeeds and
// names a directory.
bool isDir(const std::string& path);

// A snapshot list of entries, read page by page by the engine.
class listerat final : public sftp::ListerAt {
 public:
  explicit listerat(std::vector<sftp::FileInfo> entries) : entries_(std::move(entries)) {}
  // Copies entries from `offset` on into `buffer`. The error is Eof when the
  // buffer was not filled (also when nothing was left); a negative offset
  // copies nothing and gives Eof.
  sftp::IoResult ListAt(std::span<sftp::FileInfo> buffer, std::int64_t offset) override;
  const std::vector<sftp::FileInfo>& entries() const { return entries_; }

 private:
  std::vector<sftp::FileInfo> entries_;
};

class root final : public sftp::FileReadHandler,
                   public sftp::FileWriteHandler,
                   public sftp::FileCmdHandler,
                   public sftp::FileListHandler {
 public:
  root(std::string dir, bool readonly) : rootDir(std::move(dir)), readOnly(readonly) {}

  // The served directory as configured ("./" by default), never made
  // absolute; and whether changes are refused.
  const std::string rootDir;
  const bool readOnly;

  // The four operations as the engine's handler set.
  sftp::Handlers handlers() { return {this, this, this, this}; }

  // "Get": opens the local file for reading (directories open too).
  sftp::Outcome<std::unique_ptr<sftp::FileHandle>> Fileread(const sftp::FileRequest& r) override;
  // "Put": opens or creates the local file for reading and writing. The
  // truncate bit creates and empties; create alone creates without
  // emptying; create with exclusive refuses an existing file; neither opens
  // an existing file in place. Append does not move writes.
  sftp::Outcome<std::unique_ptr<sftp::FileHandle>> Filewrite(const sftp::FileRequest& r) override;
  // "Setstat" (size only), "Rename", "Remove"/"Rmdir", "Mkdir"; "Link" and
  // "Symlink" are refused; any other method succeeds doing nothing.
  sftp::FsError Filecmd(const sftp::FileRequest& r) override;
  // "List" (a sorted directory snapshot), "Stat" (one entry, links
  // followed), "Readlink" (one entry named by the link's target text); any
  // other method gives neither a list nor an error.
  sftp::Outcome<std::unique_ptr<sftp::ListerAt>> Filelist(const sftp::FileRequest& r) override;

 private:
  sftp::FsError setstat(const sftp::FileRequest& r);
  sftp::FsError rename(const sftp::FileRequest& r);
  sftp::FsError remove(const sftp::FileRequest& r);
  sftp::FsError mkdir(const sftp::FileRequest& r);
  sftp::Outcome<std::unique_ptr<sftp::ListerAt>> list(const sftp::FileRequest& r);
  sftp::Outcome<std::unique_ptr<sftp::ListerAt>> stat(const sftp::FileRequest& r);
  sftp::Outcome<std::unique_ptr<sftp::ListerAt>> readlink(const sftp::FileRequest& r);
};

}  // namespace lark::svc
