// The digital VAT book: one record per authorized voucher that names a
// buyer, kept in zorvivadig.dbf already in the fixed-width form of the
// authority's sales records (money in cents, the exchange rate in
// millionths). The "LI" report later copies these fields into text files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "comun/job_context.h"

namespace ivadigital {

// Appends the voucher to the VAT-book table `CFILEIVADIG`, creating the
// table when missing. Never fails the run: every problem with the table ends
// in a warning box (titled ctx.CVERSION) and the call returns normally.
// ACABENT/ACABIVA/ACABOTI are the record set's header, VAT and other-tax
// rows; CNROCOMP is the authorized voucher number.
void GUARDAIVADIGITAL(comun::JobContext& ctx, const std::vector<comun::Row>& ACABENT,
                      const std::vector<comun::Row>& ACABIVA,
                      const std::vector<comun::Row>& ACABOTI, const std::string& CNROCOMP,
                      const std::string& CFILEIVADIG);

// Creates the empty 32-field table and leaves it closed.
void CREARFILEIVADIG(const std::string& CFILEIVADIG);

// A value in its fixed-width form: `width` characters, zeros on the left.
// With scale > 1 the numeric value of the text is multiplied by scale and
// rounded to a whole number first (decimal arithmetic, half away from zero;
// 15 asterisks when it takes more than 15 columns). A text longer than width
// loses its leftmost characters.
std::string DVS(std::string_view value, int width, long long scale = 1);

}  // namespace ivadigital
