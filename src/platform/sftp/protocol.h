#pragma once
// Packet types, status codes and attribute flags of SFTP protocol version 3
// (draft-ietf-secsh-filexfer-02 s3, s5, s7) and the extension names that the
// engine announces (the @openssh.com extensions).
#include <cstdint>
#include <string_view>

namespace lark::sftp {

inline constexpr std::uint32_t kProtocolVersion = 3;

// Packet types (draft-ietf-secsh-filexfer-02 s3).
enum class PacketType : std::uint8_t {
  Init = 1,
  Version = 2,
  Open = 3,
  Close = 4,
  Read = 5,
  Write = 6,
  Lstat = 7,
  Fstat = 8,
  Setstat = 9,
  Fsetstat = 10,
  Opendir = 11,
  Readdir = 12,
  Remove = 13,
  Mkdir = 14,
  Rmdir = 15,
  Realpath = 16,
  Stat = 17,
  Rename = 18,
  Readlink = 19,
  Symlink = 20,
  Status = 101,
  Handle = 102,
  Data = 103,
  Name = 104,
  Attrs = 105,
  Extended = 200,
  ExtendedReply = 201,
};

// The protocol's name of a packet type ("SSH_FXP_VERSION"), or "unknown".
std::string_view packet_type_name(std::uint8_t type);

// Status codes (draft-ietf-secsh-filexfer-02 s7).
inline constexpr std::uint32_t kFxOk = 0;
inline constexpr std::uint32_t kFxEof = 1;
inline constexpr std::uint32_t kFxNoSuchFile = 2;
inline constexpr std::uint32_t kFxPermissionDenied = 3;
inline constexpr std::uint32_t kFxFailure = 4;
inline constexpr std::uint32_t kFxBadMessage = 5;
inline constexpr std::uint32_t kFxNoConnection = 6;
inline constexpr std::uint32_t kFxConnectionLost = 7;
inline constexpr std::uint32_t kFxOpUnsupported = 8;

// Attribute flags (draft-ietf-secsh-filexfer-02 s5).
inline constexpr std::uint32_t kAttrSize = 0x00000001;
inline constexpr std::uint32_t kAttrUidGid = 0x00000002;
inline constexpr std::uint32_t kAttrPermissions = 0x00000004;
inline constexpr std::uint32_t kAttrAcModTime = 0x00000008;
inline constexpr std::uint32_t kAttrExtended = 0x80000000;

// Extensions announced in the VERSION reply, in this order, with their data.
inline constexpr std::string_view kExtHardlink = "hardlink@openssh.com";
inline constexpr std::string_view kExtPosixRename = "posix-rename@openssh.com";
inline constexpr std::string_view kExtStatvfs = "statvfs@openssh.com";

}  // namespace lark::sftp
