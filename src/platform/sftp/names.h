#pragma once
// How the engine writes file information on the wire: the attribute block of
// draft-ietf-secsh-filexfer-02 s5 and the long name of a NAME entry (s7,
// SSH_FXP_NAME: "ls -l" style text, which the draft leaves to the server).
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/sftp/handler.h"
#include "platform/wire/writer.h"

namespace lark::sftp {

// Appends the attributes of `info`: flags 0x0D (size, permissions, times),
// size, the POSIX mode word, and the modification time in whole seconds, cut
// to 32 bits, as both access and modification time.
void put_attrs(wire::WireWriter& out, const FileInfo& info);

// Appends an attribute block that carries only the flags word 0.
void put_empty_attrs(wire::WireWriter& out);

// The ten-character type and permission word ("-rw-r--r--", "drwxr-sr-x").
std::string permission_word(std::uint32_t mode);

// The long name of a listing entry, with month, day and time (or year, for
// entries modified more than 4380 hours before `now`) in local time.
std::string long_name(const FileInfo& info, std::chrono::system_clock::time_point now);

}  // namespace lark::sftp
