/*
 * Turns OpenSSL failures into Error values that carry the library's error text, or aborts the
 * process.
 */
#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/crypto/openssl_ptr.h"

namespace lark::crypto::detail {

Error openssl_error(std::string_view what) {
  std::string text(what);
  // Only the newest queued error is named; with an empty queue (code 0) the text is just `what`.
  const unsigned long code = ERR_peek_last_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return Error{std::move(text)};
}

void openssl_fatal(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL failed in %s\n", what);
  std::abort();
}

}  // namespace lark::crypto::detail
