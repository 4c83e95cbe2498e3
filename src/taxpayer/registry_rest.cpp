/*
 * Looks a taxpayer up by CUIT in a REST registry and downloads the registration certificate. fetch
 * reads the JSON reply into fixed slots ordered as rest_names(): the fiscal-address object
 * overrides matching slots, and a derived VAT letter is appended last. report then shows the
 * result and writes one comma-separated line to the job's output file. TRAERDATOSCUITAFIP ties
 * these steps together, turning any exception into an empty result, and can save the certificate
 * through TRAERCONSTANCIA_LIB. Both certificate entry points share download and differ only in how
 * they report a connection failure.
 */
#include "taxpayer/registry_rest.h"

#include <cstdio>
#include <optional>
#include <nlohmann/json.hpp>

#include "comun/provincias.h"
#include "comun/writefile.h"
#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "taxpayer/datoscuit.h"

namespace taxpayer {

namespace {

using Json = nlohmann::ordered_json;

// Slot positions in a RestLookup, in rest_names() order. kVatLetter (13) equals the number of
// names, so it is both the starting size and the index of the appended letter.
enum Index {
  kId, kPersonType, kKeyType, kKeyState, kName, kAddress, kLocality, kPostcode, kProvince,
  kDocType, kDocNumber, kTaxes, kTaxId, kVatLetter,
};

// Where the failure path begins: the guarded steps stop here.
struct Stop {};

std::string persona_url(const std::string& cuit) {
  return platform::settings::registry_rest_url() + "/sr-padron/v2/persona/" + cuit;
}
std::string constancia_url(const std::string& cuit) {
  return platform::settings::registry_rest_url() + "/sr-padron/v1/constancia/" + cuit;
}

// Strings are converted from UTF-8 and null becomes empty. Any other value is written as its JSON
// text, so the number 30 becomes "30".
std::string text_form(const Json& v) {
  if (v.is_string()) return platform::from_utf8(v.get<std::string>());
  if (v.is_null()) return "";
  return platform::from_utf8(v.dump());
}

// Numbers pass through and strings are read with platform::val. Anything else (null, bool, object)
// counts as 0.
double number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return platform::val(v.get<std::string>());
  return 0;
}

// An array becomes a list of numbers through number_of. Any other value becomes its upper-cased
// text form.
RestElement element_of(const Json& v) {
  RestElement e;
  if (v.is_array()) {
    e.is_list = true;
    for (const auto& x : v) e.list.push_back(number_of(x));
  } else {
    e.text = platform::upper(text_form(v));
  }
  return e;
}

// The member of `data` whose name matches `name` ignoring case.
const Json* member(const Json& data, const std::string& name) {
  for (auto it = data.begin(); it != data.end(); ++it)
    if (platform::upper(platform::from_utf8(it.key())) == name) return &it.value();
  // Only the first match is returned. With no match the caller leaves that slot as a default
  // element with empty text.
  return nullptr;
}

// Steps that may fail: any failure, thrown or found, ends in `Stop` or a
// run-time error and the caller's failure path.
RestLookup fetch(const std::string& cuit, bool debug) {
  if (!numeric_name_part(cuit)) throw Stop{};  // it would change the URL path
  auto r = platform::http::get(persona_url(cuit));
  if (!r.ok()) {
    platform::ui::warning(platform::W("Error de conexión:") + "\r\n" + r.error);
    throw Stop{};
  }
  if (debug) {
    std::remove("tokens1.txt");
    comun::WRITEFILE("tokens1.txt", platform::from_utf8(r.body));
  }
  // Malformed JSON throws here. The catch in TRAERDATOSCUITAFIP treats that exception like a Stop.
  const Json doc = Json::parse(r.body);
  if (!doc.is_object()) throw Stop{};
  if (doc.size() < 2) {
    platform::ui::alert("Error al recuperar datos de AFIP");
    throw Stop{};
  }
  // The reply is read by position, not by name. The first member holds the data and the second
  // must be the boolean true.
  auto it = doc.begin();
  const Json& data = it.value();
  ++it;
  if (!it.value().is_boolean()) throw Stop{};
  if (!it.value().get<bool>()) {
    platform::ui::alert("Error al recuperar datos de AFIP");
    throw Stop{};
  }
  if (!data.is_object()) throw Stop{};

  const auto& names = rest_names();
  // Thirteen default slots, one per name. A name absent from the reply keeps empty text.
  RestLookup out(kVatLetter);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (const Json* v = member(data, names[i])) out[i] = element_of(*v);

  // Members of a DOMICILIOFISCAL object overwrite top-level slots. Each key goes to the first name
  // that begins with it, so "LOCALIDAD" replaces kLocality; a key matching no name is ignored.
  for (auto m = data.begin(); m != data.end(); ++m) {
    if (!m.value().is_object()) continue;
    if (platform::trim(platform::upper(platform::from_utf8(m.key()))) != "DOMICILIOFISCAL") continue;
    for (auto d = m.value().begin(); d != m.value().end(); ++d) {
      const std::string key = platform::trim(platform::upper(platform::from_utf8(d.key())));
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (platform::starts_with(names[i], key)) {
          out[i] = RestElement{platform::upper(text_form(d.value())), false, {}};
          break;
        }
      }
    }
  }

  // When IDPROVINCIA reads as 0, the locality becomes the fixed text "C.A.B.A." whatever the reply
  // held.
  if (platform::val(out[kProvince].text) == 0) out[kLocality] = RestElement{"C.A.B.A.", false, {}};

  // The VAT letter comes from the tax ids in IMPUESTOS, checked in priority order: 20, 21 or 22
  // give M, else 30 gives I, else 32 gives E. Without the list or those ids the letter stays F;
  // for example, ids {30, 20} give M.
  std::string letter = "F";
  if (const Json* taxes = member(data, "IMPUESTOS")) {
    std::vector<double> ids;
    if (taxes->is_array())
      for (const auto& x : *taxes) ids.push_back(number_of(x));
    auto has = [&](double v) {
      for (double t : ids)
        if (t == v) return true;
      return false;
    };
    if (has(20) || has(21) || has(22)) letter = "M";
    else if (has(30)) letter = "I";
    else if (has(32)) letter = "E";
  }
  // The letter fills slot kVatLetter, for 14 elements in all.
  out.push_back(RestElement{letter, false, {}});
  return out;
}

// Shows and writes what the lookup found.
void report(comun::JobContext& job, RestLookup& result) {
  // List elements keep their numbers; only text slots are trimmed and upper-cased.
  for (auto& e : result)
    if (!e.is_list) e.text = platform::trim(platform::upper(e.text));

  // Upper-casing also turns the second byte of the registry's N-tilde (0xE6)
  // into its capital (0xC6); the repair must still find it.
  auto person_text = [](const std::string& s) {
    // Commas become semicolons because the output line below separates its fields with commas.
    const std::string up = platform::upper(platform::replace_all(s, ",", ";"));
    return platform::trim(comun::RARO2OEM1(platform::replace_all(up, "+\xC6", "+\xE6")));
  };
  const std::string name = person_text(result[kName].text);
  const std::string address = person_text(result[kAddress].text);
  const std::string locality = person_text(result[kLocality].text);
  const std::string& id = result[kId].text;
  const std::string& person_type = result[kPersonType].text;
  const std::string& key_type = result[kKeyType].text;
  const std::string& key_state = result[kKeyState].text;
  const std::string& postcode = result[kPostcode].text;
  const std::string& province = result[kProvince].text;
  const std::string& letter = result[kVatLetter].text;
  const comun::ProvinceInfo info = comun::PROVI2AFIP(platform::val(province));
  const std::string province_letter = platform::trim(info.letter);
  const std::string province_name = platform::trim(info.name);
  std::string vat_text;
  if (letter == "M") vat_text = "MONOTRIBUTO";
  else if (letter == "I") vat_text = "IVA INSCRIPTO";
  else if (letter == "E") vat_text = "IVA EXENTO";
  else if (letter == "F") vat_text = "CONSUMIDOR FINAL";
  // Empty document fields are shown and written as "NIL".
  const std::string doc_type = result[kDocType].text.empty() ? "NIL" : result[kDocType].text;
  const std::string doc_number = result[kDocNumber].text.empty() ? "NIL" : result[kDocNumber].text;

  if (!job.LSILENCIOSO) {
    const std::vector<std::string> lines = {
        "DATOS CONSULTADOS:",
        "",
        "TIPO INSCRIPCION: " + key_type,
        platform::W("Nº INSCRIPCION: ") + id,
        "TIPO PERSONA: " + person_type,
        "NOMBRE/RAZON SOCIAL: " + name,
        "DOMICILIO: " + address,
        "LOCALIDAD: " + locality,
        "PROVINCIA: " + province + " " + province_name,
        "COD.POSTAL: " + postcode,
        "INSCRIPCION: " + letter + " " + vat_text,
        "STATUS: " + key_state,
        "TIPO DOCUMENTO: " + doc_type,
        platform::W("Nº DOCUMENTO: ") + doc_number,
    };
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    platform::ui::warning(text, job.CVERSION);
  }

  // Fifteen comma-joined fields. Name, address and locality also pass through RARO2OEM, on top of
  // person_text's conversion.
  const std::vector<std::string> fields = {
      key_type, id, person_type, comun::RARO2OEM(name), comun::RARO2OEM(address),
      comun::RARO2OEM(locality), province, province_letter, province_name, postcode,
      letter, vat_text, key_state, doc_type, doc_number,
  };
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  comun::WRITEFILE(job.CFILESALIDA, line);
}

// Opens a downloaded certificate with the desktop's viewer, only when it
// really is a PDF document.
void open_document(const std::string& path, const std::string& content) {
  if (!platform::starts_with(content, "%PDF-")) return;
  platform::process::run({"xdg-open", path});
}

// The download itself; `on_failure` reports a connection failure. Empty
// when the guarded steps failed.
template <class ConnectionFailure>
std::optional<std::string> download(const std::string& cuit, ConnectionFailure on_failure) {
  // A non-numeric CUIT, a failed request or any exception all end in nullopt. on_failure is called
  // only for the failed request.
  try {
    errorlog::LocalGuard guard;
    if (!numeric_name_part(cuit)) return std::nullopt;  // it would change the URL path
    auto r = platform::http::get(constancia_url(cuit));
    if (!r.ok()) {
      on_failure(r.error);
      return std::nullopt;
    }
    return std::move(r.body);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

const std::vector<std::string>& rest_names() {
  static const std::vector<std::string> names = {
      "IDPERSONA", "TIPOPERSONA", "TIPOCLAVE",     "ESTADOCLAVE",     "NOMBRE",
      "DIRECCION", "LOCALIDAD",   "CODPOSTAL",     "IDPROVINCIA",     "TIPODOCUMENTO",
      "NUMERODOCUMENTO", "IMPUESTOS", "IDIMPUESTO"};
  return names;
}

RestLookup TRAERDATOSCUITAFIP(comun::JobContext& job, const std::string& cuit,
                              const std::string& pdf_flag, const std::string& open_flag,
                              bool debug) {
  RestLookup result;
  // An empty CUIT skips the lookup and its alert, so nothing is reported.
  if (!cuit.empty()) {
    try {
      errorlog::LocalGuard guard;
      result = fetch(cuit, debug);
    } catch (...) {
      // Every failure, whether a Stop or another exception, yields an empty lookup, which is how
      // callers detect failure.
      result.clear();
    }
    if (result.empty()) platform::ui::alert("ERROR AL RECUPERAR DATOS");
  }
  if (!result.empty()) report(job, result);

  if (platform::upper(pdf_flag) == "S") {
    const std::string pdf = TRAERCONSTANCIA_LIB(cuit);
    // A body of 1000 bytes or less counts as failure and is shown in the warning; after a failed
    // download that text is empty. The numeric check keeps the CUIT from shaping the file name.
    if (pdf.size() > 1000 && numeric_name_part(cuit)) {
      const std::string path = "constancia_" + cuit + ".pdf";
      std::remove(path.c_str());
      comun::WRITEFILE(path, pdf);
      if (platform::upper(open_flag) == "S") open_document(path, pdf);
    } else {
      platform::ui::warning(platform::W("Error al traer Constancia de Inscripción ") + "\r\n" + pdf);
    }
  }

  // Records and endpoints are reset on every path, whether the lookup succeeded or not.
  job.records = {};
  job.endpoints = {};
  return result;
}

std::string TRAERCONSTANCIA(comun::JobContext& job, const std::string& cuit) {
  if (cuit.empty()) return "";
  // A connection failure is shown and logged here, then also reported by the generic alert and
  // error line below, as every empty result is.
  auto body = download(cuit, [&](const std::string& error) {
    platform::ui::warning(platform::W("Error de conexión:") + "\r\n" + error, job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, "ERROR EN PDF: " + error);
  });
  if (body) return *body;
  platform::ui::alert("ERROR AL RECUPERAR DATOS;" + cuit);
  comun::WRITEFILE(job.CFILEERROR, "ERROR INDETERMINADO EN PDF AL RECUPERAR DATOS " + cuit);
  return "";
}

std::string TRAERCONSTANCIA_LIB(const std::string& cuit) {
  if (cuit.empty()) return "";
  // The same download, but a failure only shows boxes and writes no error lines.
  auto body = download(cuit, [](const std::string& error) {
    platform::ui::warning(platform::W("Error de conexión:") + "\r\n" + error);
  });
  if (body) return *body;
  platform::ui::alert("ERROR AL RECUPERAR DATOS");
  return "";
}

}  // namespace taxpayer
