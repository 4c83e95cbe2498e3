// Base64 with the standard alphabet (RFC 4648), "=" padding kept and no
// line breaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string base64_encode(std::string_view bytes);

// Empty when the text is not Base64 (bad character or length). Blanks and
// line ends at either end are ignored.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace platform
