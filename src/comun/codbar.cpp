#include "comun/codbar.h"

#include "platform/text.h"

namespace comun {

int CALCMOD10(std::string_view digits) {
  int odd = 0;
  int even = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const int d = (c >= '0' && c <= '9') ? c - '0' : 0;
    // i is 0-based: index 0 is position 1, an odd position.
    if (i % 2 == 0) {
      odd += d;
    } else {
      even += d;
    }
  }
  const int total = odd * 3 + even;
  return (10 - total % 10) % 10;
}

std::string CODBARAFIP(std::string_view digits) {
  std::string text = platform::trim(digits);
  text += static_cast<char>('0' + CALCMOD10(text));
  return text;
}

}  // namespace comun
