/*
 * Converts a raw packet type byte into the protocol's name for it, for use in text. The byte is
 * cast to PacketType before the switch, so every byte value is accepted. A value with no
 * enumerator falls through to "unknown" rather than being rejected.
 */
#include "platform/sftp/protocol.h"

namespace lark::sftp {

std::string_view packet_type_name(std::uint8_t type) {
  // The cast is defined for every byte because the enum's underlying type is uint8_t, even where
  // no enumerator matches.
  switch (static_cast<PacketType>(type)) {
    case PacketType::Init:
      return "SSH_FXP_INIT";
    case PacketType::Version:
      return "SSH_FXP_VERSION";
    case PacketType::Open:
      return "SSH_FXP_OPEN";
    case PacketType::Close:
      return "SSH_FXP_CLOSE";
    case PacketType::Read:
      return "SSH_FXP_READ";
    case PacketType::Write:
      return "SSH_FXP_WRITE";
    case PacketType::Lstat:
      return "SSH_FXP_LSTAT";
    case PacketType::Fstat:
      return "SSH_FXP_FSTAT";
    case PacketType::Setstat:
      return "SSH_FXP_SETSTAT";
    case PacketType::Fsetstat:
      return "SSH_FXP_FSETSTAT";
    case PacketType::Opendir:
      return "SSH_FXP_OPENDIR";
    case PacketType::Readdir:
      return "SSH_FXP_READDIR";
    case PacketType::Remove:
      return "SSH_FXP_REMOVE";
    case PacketType::Mkdir:
      return "SSH_FXP_MKDIR";
    case PacketType::Rmdir:
      return "SSH_FXP_RMDIR";
    case PacketType::Realpath:
      return "SSH_FXP_REALPATH";
    case PacketType::Stat:
      return "SSH_FXP_STAT";
    case PacketType::Rename:
      return "SSH_FXP_RENAME";
    case PacketType::Readlink:
      return "SSH_FXP_READLINK";
    case PacketType::Symlink:
      return "SSH_FXP_SYMLINK";
    case PacketType::Status:
      return "SSH_FXP_STATUS";
    case PacketType::Handle:
      return "SSH_FXP_HANDLE";
    case PacketType::Data:
      return "SSH_FXP_DATA";
    case PacketType::Name:
      return "SSH_FXP_NAME";
    case PacketType::Attrs:
      return "SSH_FXP_ATTRS";
    case PacketType::Extended:
      return "SSH_FXP_EXTENDED";
    case PacketType::ExtendedReply:
      return "SSH_FXP_EXTENDED_REPLY";
  }
  // Reached for the bytes without a name: 0, 21 to 100, 106 to 199 and 202 to 255.
  return "unknown";
}

}  // namespace lark::sftp
