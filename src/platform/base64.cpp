#include "platform/base64.h"

#include <openssl/evp.h>

#include "platform/lazy_crypto.h"  // libcrypto loads with the first call

#include <cctype>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {
// Without libcrypto an encoding would come out empty and a QR URL or a
// login would go on wrong; an installation that lost its module is a
// run-time error (the fatal path) instead.
void need_crypto() {
  if (!crypto::api()) throw std::runtime_error("the run-time module crypto (libcrypto) cannot be loaded");
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  need_crypto();
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::string{};
  if (text.size() % 4 != 0) return std::nullopt;
  need_crypto();
  std::vector<unsigned char> out(3 * (text.size() / 4) + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes that padding stands for; drop them.
  std::size_t len = static_cast<std::size_t>(n);
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  if (pad > len) return std::nullopt;
  len -= pad;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

}  // namespace platform
