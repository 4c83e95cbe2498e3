#include "invoicing/qr_url.h"

#include "platform/base64.h"
#include "platform/env.h"
#include "platform/text.h"

namespace invoicing {

namespace {

// The authority's format wants some values bare (numbers as the voucher
// wrote them: "1210.50" must not turn into 1210.5) and others quoted, all
// exactly as given; a JSON library would re-format the numbers, so the
// object is put together member by member.
void member(std::string& json, const char* name, const std::string& value, bool quoted) {
  if (json.size() > 1) json += ',';
  json += '"';
  json += name;
  json += "\":";
  if (quoted) json += '"';
  json += value;
  if (quoted) json += '"';
}

std::string substr_or_empty(const std::string& s, std::size_t pos, std::size_t len) {
  return pos < s.size() ? s.substr(pos, len) : std::string{};
}

}  // namespace

std::string ARMADOSTRINGQRJSON(const std::string& ver, const std::string& fecha,
                               const std::string& cuit, const std::string& ptoVta,
                               const std::string& tipoCmp, const std::string& nroCmp,
                               const std::string& importe, const std::string& moneda,
                               const std::string& ctz, const std::string& tipoDocRec,
                               const std::string& nroDocRec, const std::string& tipoCodAut,
                               const std::string& codAut) {
  // A blank before the date would otherwise shift year, month and day.
  const std::string date = platform::trim(fecha);
  const std::string iso = substr_or_empty(date, 0, 4) + "-" + substr_or_empty(date, 4, 2) + "-" +
                          substr_or_empty(date, 6, 2);

  std::string json = "{";
  member(json, "ver", ver, false);
  member(json, "fecha", iso, true);
  member(json, "cuit", cuit, false);
  member(json, "ptoVta", ptoVta, false);
  member(json, "tipoCmp", tipoCmp, false);
  member(json, "nroCmp", nroCmp, false);
  member(json, "importe", importe, false);
  member(json, "moneda", moneda, true);
  member(json, "ctz", ctz, false);
  if (!platform::trim(tipoDocRec).empty()) member(json, "tipoDocRec", tipoDocRec, false);
  if (!platform::trim(nroDocRec).empty()) member(json, "nroDocRec", nroDocRec, false);
  member(json, "tipoCodAut", tipoCodAut, true);
  member(json, "codAut", codAut, false);
  json += '}';

  return platform::settings::qr_url_base() + platform::base64_encode(json);
}

}  // namespace invoicing
