// The general code table `tabg` (code lists: TABLA, CODIGOA, CODIGON,
// DESCRIP; opened by the application under its alias with the orders
// tabg_coa, tabg_con, tabg_alf and tabg_calf) and the voucher-number table
// `tab_comp` (COD_COMP, COD_SUCUR, NRO_COMP, DESCRIP).
#pragma once

#include <string>

#include "comun/lib_apli.h"

namespace utillib {

// True when the code is in the list `table_code`; otherwise shows the list
// in the picker "Tablas Generales" and answers true, leaving tabg filtered
// on the list and positioned on the chosen row. False only for an empty
// list code. A text value is a text code, any other value a numeric code.
bool VALTABGXXX(const std::string& table_code = "", const comun::Value& code = comun::Value(""));

// The code's description, trimmed and filled up with blanks, or the code
// followed by " INEXISTENTE"; cut to `width`.
std::string DES_TABG(const std::string& table_code, const comun::Value& code, int width = 100);

// The voucher number stored for a voucher code and branch (1 when none).
// A branch given as a number is compared with COD_SUCUR's numeric value,
// one given as text with its trimmed text.
double TRATO_FORMUL(const std::string& voucher_code, const comun::Value& branch);
// Stores `number` for the voucher code and branch; returns it (1 when the
// table cannot be opened).
double TRATO_FORMUL(const std::string& voucher_code, const comun::Value& branch, double number,
                    const std::string& descrip = "SIN DESCRIPCION");

}  // namespace utillib
