// Check digit of the voucher barcode text (41 digits: CUIT, voucher type,
// point of sale, CAE, CAE due date) and the completed 42-digit text.
#pragma once

#include <string>
#include <string_view>

namespace comun {

// Modulo-10 check digit, 0 to 9: odd positions (counted from 1 at the left)
// weigh 3, even positions 1. A character that is not a digit counts as 0
// but keeps its position; an empty text gives 0.
int CALCMOD10(std::string_view digits);

// The text trimmed at both ends, followed by its check digit.
std::string CODBARAFIP(std::string_view digits);

}  // namespace comun
