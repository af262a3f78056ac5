#pragma once
// SFTP version 3 server engine (draft-ietf-secsh-filexfer-02) over a byte
// stream. It answers INIT, REALPATH and the extensions it does not serve by
// itself and hands everything else to the Handlers of handler.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/sftp/handler.h"
#include "platform/wire/result.h"

namespace lark::sftp {

// The channel the engine runs on. read() blocks until at least one byte is
// available and returns 0 at end of stream. write() writes all bytes or
// fails; it may be called from several threads but the engine serialises its
// calls. close() ends the stream in both directions.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  virtual Status write(std::span<const std::uint8_t> data) = 0;
  virtual void close() = 0;
};

// How a run ended.
struct RunResult {
  enum class Kind { EndOfStream, Failure, Clean };
  Kind kind = Kind::Clean;
  std::string message;  // for Failure: "unexpected EOF", "packet too long", ...
};

// The status code and message that an error becomes, decided in one place.
struct StatusReply {
  std::uint32_t code;
  std::string message;
};
StatusReply status_for(const FsError& error);

// Lexical path cleaning: absolute result, no "." / ".." / "//" / trailing "/".
std::string clean_request_path(std::string_view path);

// Optional settings of an engine run.
struct EngineOptions {
  // The clock against which the long names of listings decide between the
  // time and the year; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

class Engine {
 public:
  // The stream and the handlers must outlive the engine.
  Engine(ByteStream& stream, Handlers handlers, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Serves requests until the stream ends or a packet cannot be decoded;
  // returns after every request in progress has been answered and every
  // open handle has been closed. An engine runs once; a second call fails.
  RunResult run();
  // Closes the stream.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lark::sftp
