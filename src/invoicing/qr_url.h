// The text a voucher's QR code carries: the authority's QR verification
// address followed by the voucher's data (QR data format version 1) as a
// JSON object in Base64.
#pragma once

#include <string>

namespace invoicing {

// All arguments are texts inserted as passed (not trimmed, not escaped);
// `fecha` is YYYYMMDD and is written as "YYYY-MM-DD"; `tipoDocRec` and
// `nroDocRec` are left out of the object when they hold only blanks.
std::string ARMADOSTRINGQRJSON(const std::string& ver, const std::string& fecha,
                               const std::string& cuit, const std::string& ptoVta,
                               const std::string& tipoCmp, const std::string& nroCmp,
                               const std::string& importe, const std::string& moneda,
                               const std::string& ctz, const std::string& tipoDocRec,
                               const std::string& nroDocRec, const std::string& tipoCodAut,
                               const std::string& codAut);

}  // namespace invoicing
