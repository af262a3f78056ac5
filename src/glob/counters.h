#pragma once
// Process-wide transfer and session counters, and the SI text of a byte count.
//
// Thread safety: every Add* is one lock-free atomic 64-bit addition and every
// Get* one atomic load; any thread may call them at any time. The counters
// start at zero, are never reset, and wrap modulo 2^64.
#include <cstdint>
#include <string>

namespace lark::glob {

void AddBytesDn(std::uint64_t count);  // bytes read from local files for downloads
void AddBytesUp(std::uint64_t count);  // bytes written to local files from uploads
void AddFilesDn();                     // files opened for download
void AddFilesUp();                     // files opened or created for upload
void AddSessionsKO();                  // connections that failed
void AddSessionsOK();                  // SFTP sessions started

std::uint64_t GetBytesDn();
std::uint64_t GetBytesUp();
std::uint64_t GetFilesDn();
std::uint64_t GetFilesUp();
std::uint64_t GetSessionsKO();
std::uint64_t GetSessionsOK();

// A byte count in SI units (base 1000): "9 B", "999 B", "1.0 kB", "9.9 kB",
// "10 kB", "1000 kB", "18 EB". One decimal below 10 in the chosen unit, none
// from 10 up; the digit conversion rounds half to even.
std::string FormatBytes(std::uint64_t value);

}  // namespace lark::glob
