// Feeds a byte stream of SFTP packets to an engine run over an in-memory
// handler set. The first input byte chooses how many bytes one read() of the
// stream returns, so packets also arrive split at every boundary.
#include <cstddef>
#include <cstdint>

#include "platform/sftp/engine.h"
#include "unit/sftp/sftp_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lark::sftp;
  if (size == 0) return 0;
  const std::size_t chunk = 1 + (data[0] % 64) * 64;
  testing::MemoryStream stream(testing::Bytes(data + 1, data + size), /*ended=*/true, chunk);

  testing::FakeFs fs;
  fs.files["/f"] = std::string(70000, 'x');
  fs.files["/g"] = "0123456789";
  auto& dir = fs.dirs["/d"];
  for (int i = 0; i < 150; ++i) dir.push_back(FileInfo{"e" + std::to_string(i), i, 0100644u + (i % 8) * 01000u, i, 0});
  fs.dirs["/"] = {FileInfo{"d", 4096, 040755, 0, 0}, FileInfo{"f", 70000, 0100600, 0, 0}};
  fs.stats["/f"] = FileInfo{"f", 70000, 0100600, 0, 0};
  fs.links["/l"] = "f";

  Engine engine(stream, fs.handlers());
  (void)engine.run();
  return 0;
}
