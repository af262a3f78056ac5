// The server transport against the in-process test client: every key
// exchange, cipher and MAC, corruption, strict key exchange rules, the
// service request, and channel flow control.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "platform/crypto/kex.h"
#include "platform/crypto/packet_protection.h"
#include "platform/ssh/messages.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"
#include "test_client.h"

namespace lark::ssh::testing {
namespace {

using wire::WireReader;
using wire::WireWriter;

// A fresh socket pair per test joins a ServerThread on one end to the TestClient on the other, so
// no state carries between cases.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server = std::make_unique<ServerThread>(fds[0], test_config());
    client = std::make_unique<TestClient>(fds[1]);
  }
  std::unique_ptr<ServerThread> server;
  std::unique_ptr<TestClient> client;
};

// Each key exchange gets its own options with cipher and MAC left at their defaults; ciphers and
// MACs are crossed only with each other, and each AEAD cipher takes only the first MAC entry.
std::vector<ClientOptions> all_algorithms() {
  std::vector<ClientOptions> out;
  for (const auto& kex : crypto::kex_table()) {
    ClientOptions o;
    o.kex = std::string(kex.name);
    out.push_back(o);
  }
  for (const auto& cipher : crypto::cipher_table()) {
    for (const auto& mac : crypto::mac_table()) {
      ClientOptions o;
      o.cipher = std::string(cipher.name);
      o.mac = std::string(mac.name);
      out.push_back(o);
      if (cipher.aead) break;  // the MAC is unused
    }
  }
  return out;
}

std::string label(const ClientOptions& o) { return o.kex + " " + o.cipher + " " + o.mac; }

TEST(Handshake, EveryAlgorithmLogsIn) {
  // Every algorithm set is run once with strict key exchange and once without.
  for (bool strict : {true, false}) {
    for (auto o : all_algorithms()) {
      o.strict = strict;
      SCOPED_TRACE(label(o) + (strict ? " strict" : ""));
      Pair p;
      ASSERT_TRUE(p.client->key_exchange(o));
      ASSERT_TRUE(p.client->login());
      ASSERT_TRUE(p.server->result().ok()) << p.server->result().error().message;
    }
  }
}

TEST(Handshake, FlippedByteEndsConnectionForEveryCipherAndMac) {
  for (auto o : all_algorithms()) {
    // One key exchange is enough here, since corruption is caught by the cipher or MAC.
    if (o.kex != "curve25519-sha256@libssh.org") continue;
    const auto* cipher = crypto::find_cipher(o.cipher);
    const std::size_t tag = cipher->aead ? 16 : crypto::find_mac(o.mac)->tag_len;
    // The last byte of the tag, and the last encrypted byte before it.
    for (std::size_t from_end : {std::size_t{1}, tag + 1}) {
      SCOPED_TRACE(label(o) + " flip at -" + std::to_string(from_end));
      Pair p;
      ASSERT_TRUE(p.client->key_exchange(o));
      WireWriter service;
      service.u8(kMsgServiceRequest).string("ssh-userauth");
      ASSERT_TRUE(p.client->send_corrupted(service.buffer(), from_end));
      auto& result = p.server->result();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, "ssh: message authentication failed");
      EXPECT_TRUE(p.client->closed_by_peer());
    }
  }
}

// Under strict rules an IGNORE before KEXINIT, or during the exchange (the type 2 in the message),
// ends the connection; without them both are tolerated. A wrong guessed packet is dropped in both
// modes.
TEST(Handshake, StrictKeyExchangeRules) {
  struct Case {
    bool strict, ignore_before, ignore_during, wrong_guess;
    const char* error;  // nullptr: logs in
  } cases[] = {
      {true, true, false, false, "ssh: strict key exchange: KEXINIT was not the first packet"},
      {true, false, true, false, "ssh: strict key exchange: unexpected message type 2"},
      {false, true, true, false, nullptr},
      {true, false, false, true, nullptr},   // a wrongly guessed packet is dropped, not a violation
      {false, false, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.strict << c.ignore_before << c.ignore_during << c.wrong_guess);
    Pair p;
    ClientOptions o;
    o.strict = c.strict;
    o.ignore_before_kexinit = c.ignore_before;
    o.ignore_during_kex = c.ignore_during;
    o.wrong_guess = c.wrong_guess;
    // Only the success cases look at client_ok; the failure cases check the server's error alone.
    const bool client_ok = p.client->key_exchange(o).ok() && p.client->login().ok();
    auto& result = p.server->result();
    if (c.error == nullptr) {
      EXPECT_TRUE(client_ok);
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

// Before authentication only "ssh-userauth" may be requested; any other service ends the
// connection with an error and the server closes it.
TEST(Handshake, ServiceOtherThanUserauthIsRefused) {
  Pair p;
  ASSERT_TRUE(p.client->key_exchange({}));
  WireWriter service;
  service.u8(kMsgServiceRequest).string("ssh-connection");
  ASSERT_TRUE(p.client->send(service.buffer()));
  ASSERT_FALSE(p.server->result().ok());
  EXPECT_EQ(p.server->result().error().message, "ssh: requested service 'ssh-connection' before authenticating");
  EXPECT_TRUE(p.client->closed_by_peer());
}

TEST(Handshake, UnknownMessageGetsUnimplementedWithItsSequence) {
  Pair p;
  ASSERT_TRUE(p.client->key_exchange({}));
  // Taken before the send, so it is the sequence number of the unknown packet that the
  // UNIMPLEMENTED reply must carry.
  const std::uint32_t seq = p.client->next_send_sequence();
  ASSERT_TRUE(p.client->send(std::vector<std::uint8_t>{200, 1, 2, 3}));
  auto reply = p.client->recv_message();
  ASSERT_TRUE(reply.ok());
  WireReader r(reply.value());
  EXPECT_EQ(r.u8(), kMsgUnimplemented);
  EXPECT_EQ(r.u32(), seq);
  // The reply holds nothing beyond the type and the sequence number.
  EXPECT_TRUE(r.expect_end());
  EXPECT_TRUE(p.client->login());  // the connection goes on
  EXPECT_TRUE(p.server->result().ok());
}

// A logged-in connection with one session channel opened by the client with
// the given window and maximum packet size.
struct Session : Pair {
  // The client opens channel 7 with the given window and maximum packet. The confirmation must
  // carry 7 back, the server's own id, a server window of 2097152 and a maximum packet of 32768.
  // The server's id is kept as the recipient for later client messages.
  explicit Session(std::uint32_t window = 1 << 20, std::uint32_t max_packet = 32768) {
    EXPECT_TRUE(client->key_exchange({}));
    EXPECT_TRUE(client->login());
    conn = std::move(server->result().value());
    WireWriter open;
    open.u8(kMsgChannelOpen).string("session").u32(7).u32(window).u32(max_packet);
    EXPECT_TRUE(client->send(open.buffer()));
    auto request = conn->next_channel_open();
    EXPECT_TRUE(request.has_value());
    auto accepted = conn->accept(*request);
    EXPECT_TRUE(accepted.ok());
    channel = accepted.value();
    auto confirm = client->recv_message();
    EXPECT_TRUE(confirm.ok());
    WireReader r(confirm.value());
    EXPECT_EQ(r.u8(), kMsgChannelOpenConfirmation);
    EXPECT_EQ(r.u32(), 7u);
    local_id = r.u32();
    EXPECT_EQ(r.u32(), 2097152u);
    EXPECT_EQ(r.u32(), 32768u);
  }
  // Sends n bytes of 'd' as one CHANNEL_DATA to the server's channel id.
  Status send_data(std::size_t n) {
    std::vector<std::uint8_t> chunk(n, 'd');
    WireWriter w;
    w.u8(kMsgChannelData).u32(local_id).string(chunk);
    return client->send(w.buffer());
  }
  std::unique_ptr<Connection> conn;
  std::shared_ptr<Channel> channel;
  std::uint32_t local_id = 0;
};

// A logged-in connection without channels.
struct LoggedIn : Pair {
  LoggedIn() {
    EXPECT_TRUE(client->key_exchange({}));
    EXPECT_TRUE(client->login());
    conn = std::move(server->result().value());
  }
  std::unique_ptr<Connection> conn;
};

TEST(Channel, OpenWithMaxPacketOutOfRangeIsRefusedByTransport) {
  LoggedIn s;
  // The sizes 0, 8, 2147483649 and 0xFFFFFFFF must be refused by the transport, while 9 and
  // 2147483648 reach the handler.
  const std::uint32_t sizes[] = {0, 8, 9, 2147483648u, 2147483649u, 0xFFFFFFFFu};
  for (std::uint32_t i = 0; i < std::size(sizes); ++i) {
    WireWriter open;
    open.u8(kMsgChannelOpen).string("session").u32(100 + i).u32(65536).u32(sizes[i]);
    ASSERT_TRUE(s.client->send(open.buffer()));
  }
  // A marker request: once the handler sees it, every open above was handled.
  WireWriter marker;
  marker.u8(kMsgGlobalRequest).string("marker").boolean(false);
  ASSERT_TRUE(s.client->send(marker.buffer()));
  ASSERT_EQ(s.conn->next_global_request()->type, "marker");

  std::vector<std::uint32_t> queued;
  // Only the two in-range opens are queued.
  for (int i = 0; i < 2; ++i) queued.push_back(s.conn->next_channel_open()->max_packet);
  EXPECT_EQ(queued, (std::vector<std::uint32_t>{9, 2147483648u}));

  std::vector<std::uint32_t> refused;
  for (int i = 0; i < 4; ++i) {
    auto m = s.client->recv_message();
    ASSERT_TRUE(m.ok());
    WireReader r(m.value());
    ASSERT_EQ(r.u8(), kMsgChannelOpenFailure);
    refused.push_back(r.u32());
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.string_view(), "invalid request");
    EXPECT_EQ(r.string_view(), "en_US.UTF-8");
    EXPECT_TRUE(r.expect_end());
  }
  // Refusals name the sender ids 100, 101, 104 and 105, matching the out-of-range sizes at
  // positions 0, 1, 4 and 5.
  EXPECT_EQ(refused, (std::vector<std::uint32_t>{100, 101, 104, 105}));
}

TEST(Connection, GlobalRequestRepliesOnlyWhenAsked) {
  LoggedIn s;
  for (bool want : {false, true}) {
    SCOPED_TRACE(want);
    WireWriter w;
    // The payload is what follows the want_reply flag: the u32 42.
    w.u8(kMsgGlobalRequest).string("keepalive@openssh.com").boolean(want).u32(42);
    ASSERT_TRUE(s.client->send(w.buffer()));
    auto req = s.conn->next_global_request();
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->type, "keepalive@openssh.com");
    EXPECT_EQ(req->want_reply, want);
    EXPECT_EQ(req->payload, (std::vector<std::uint8_t>{0, 0, 0, 42}));
    ASSERT_TRUE(s.conn->reply(*req, false));
    // Something the transport answers by itself, sent after the reply: it
    // must come first when no reply was asked for.
    WireWriter bad_open;
    // Maximum packet 0 makes the transport refuse this open by itself.
    bad_open.u8(kMsgChannelOpen).string("session").u32(1).u32(1).u32(0);
    ASSERT_TRUE(s.client->send(bad_open.buffer()));
    // When a reply was asked for, REQUEST_FAILURE arrives before the open failure; when it was
    // not, reply() sends nothing and the open failure comes first.
    if (want) {
      auto m = s.client->recv_message();
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(m.value(), std::vector<std::uint8_t>{kMsgRequestFailure});
    }
    auto m = s.client->recv_message();
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value()[0], kMsgChannelOpenFailure);
  }
}

TEST(Channel, WriteRespectsClientWindowAndMaxPacket) {
  // Window 1000 and maximum packet 100: the writer must stop after 1000 bytes until the 4000-byte
  // adjust, which covers exactly the remaining 4000 of the 5000.
  Session s(1000, 100);
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::thread writer([&] { EXPECT_TRUE(s.channel->write(data)); });
  std::vector<std::uint8_t> got;
  bool adjusted = false;
  while (got.size() < data.size()) {
    auto m = s.client->recv_message();
    ASSERT_TRUE(m.ok());
    WireReader r(m.value());
    ASSERT_EQ(r.u8(), kMsgChannelData);
    EXPECT_EQ(r.u32(), 7u);
    auto chunk = r.string();
    ASSERT_TRUE(r.expect_end());
    EXPECT_LE(chunk.size(), 100u);
    got.insert(got.end(), chunk.begin(), chunk.end());
    // Bytes received must never exceed the window granted so far.
    ASSERT_LE(got.size(), adjusted ? data.size() : 1000u) << "window exceeded";
    if (got.size() == 1000 && !adjusted) {
      adjusted = true;
      WireWriter adjust;
      adjust.u8(kMsgChannelWindowAdjust).u32(s.local_id).u32(4000);
      ASSERT_TRUE(s.client->send(adjust.buffer()));
    }
  }
  writer.join();
  EXPECT_EQ(got, data);
}

TEST(Channel, ReadGivesWindowBackAfterHalfIsConsumed) {
  Session s;
  const std::size_t total = 1200000;  // more than half of 2097152
  // 30000-byte chunks stay under the 32768 maximum packet; 1200000 bytes take 40 chunks.
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < total; sent += 30000) EXPECT_TRUE(s.send_data(std::min<std::size_t>(30000, total - sent)));
  });
  std::vector<std::uint8_t> buf(70000);
  std::size_t read = 0;
  while (read < total) {
    auto n = s.channel->read(buf);
    ASSERT_TRUE(n.ok());
    ASSERT_GT(n.value(), 0u);
    read += n.value();
  }
  sender.join();
  // The first message the client sees must be the window adjust for channel 7.
  auto m = s.client->recv_message();
  ASSERT_TRUE(m.ok());
  WireReader r(m.value());
  EXPECT_EQ(r.u8(), kMsgChannelWindowAdjust);
  EXPECT_EQ(r.u32(), 7u);
  const std::uint32_t added = r.u32();
  // The amount given back is at least half the 2097152 window and no more than was sent.
  EXPECT_GE(added, 2097152u / 2);
  EXPECT_LE(added, total);
}

TEST(Channel, ClientExceedingWindowEndsConnection) {
  Session s;
  // 64 × 32768 = 2097152 fills the window exactly; the one extra byte goes over it, and the
  // connection ends.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(s.send_data(32768));  // exactly the window
  (void)s.send_data(1);
  EXPECT_FALSE(s.conn->next_channel_open().has_value());
  EXPECT_TRUE(s.client->closed_by_peer());
}

TEST(Channel, EofThenCloseEndStreamsAndCloseIsAnswered) {
  Session s;
  ASSERT_TRUE(s.send_data(5));
  WireWriter request;
  request.u8(kMsgChannelRequest).u32(s.local_id).string("subsystem").boolean(true).string("sftp");
  ASSERT_TRUE(s.client->send(request.buffer()));
  auto req = s.channel->next_request();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->type, "subsystem");
  EXPECT_TRUE(req->want_reply);
  // The subsystem name arrives as a length-prefixed string: 4, then "sftp".
  EXPECT_EQ(req->payload, (std::vector<std::uint8_t>{0, 0, 0, 4, 's', 'f', 't', 'p'}));
  ASSERT_TRUE(s.channel->reply(*req, true));
  auto success = s.client->recv_message();
  ASSERT_TRUE(success.ok());
  EXPECT_EQ(success.value(), (std::vector<std::uint8_t>{kMsgChannelSuccess, 0, 0, 0, 7}));

  ASSERT_TRUE(s.client->send(build_channel_u32(kMsgChannelEof, s.local_id)));
  std::uint8_t buf[16];
  // Data sent before EOF is still read, then a read returns 0.
  auto n = s.channel->read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 5u);
  n = s.channel->read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0u);

  ASSERT_TRUE(s.client->send(build_channel_u32(kMsgChannelClose, s.local_id)));
  // After CLOSE the channel's request queue ends, and the server answers with its own CLOSE to the
  // client's id 7.
  EXPECT_FALSE(s.channel->next_request().has_value());
  auto close = s.client->recv_message();
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close.value(), (std::vector<std::uint8_t>{kMsgChannelClose, 0, 0, 0, 7}));
}

TEST(Channel, ExitStatusIsARequestWithoutReply) {
  Session s;
  ASSERT_TRUE(s.channel->send_exit_status(3));
  auto m = s.client->recv_message();
  ASSERT_TRUE(m.ok());
  WireReader r(m.value());
  // exit-status is sent with want_reply false and the status as a u32; after close() sending it
  // fails.
  EXPECT_EQ(r.u8(), kMsgChannelRequest);
  EXPECT_EQ(r.u32(), 7u);
  EXPECT_EQ(r.string_view(), "exit-status");
  EXPECT_FALSE(r.boolean());
  EXPECT_EQ(r.u32(), 3u);
  EXPECT_TRUE(r.expect_end());
  ASSERT_TRUE(s.channel->close());
  EXPECT_FALSE(s.channel->send_exit_status(0).ok());
}

TEST(Channel, ConnectionLossEndsEverything) {
  Session s;
  std::thread blocked_reader([&] {
    std::uint8_t buf[16];
    auto n = s.channel->read(buf);
    EXPECT_TRUE(!n.ok() || n.value() == 0);
  });
  // Shutting the client's write side ends the connection: the blocked read returns an error or 0,
  // every queue reports empty and a write fails.
  s.client->shutdown_write();
  blocked_reader.join();
  EXPECT_FALSE(s.conn->next_channel_open().has_value());
  EXPECT_FALSE(s.conn->next_global_request().has_value());
  EXPECT_FALSE(s.channel->next_request().has_value());
  std::uint8_t byte = 1;
  EXPECT_FALSE(s.channel->write({&byte, 1}).ok());
}

}  // namespace
}  // namespace lark::ssh::testing
