#include "invoicing/reply_rules.h"

#include <algorithm>

#include "comun/writefile.h"
#include "invoicing/datosfac.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace invoicing {

const std::vector<std::string>& wsfe_reply_names() {
  // AAACOMIENZO and ZZZFINAL mark the ends of the list; no reply carries them.
  static const std::vector<std::string> names = {
      "AAACOMIENZO", "ALIC", "APPSERVER", "AUTHSERVER", "BASEIMP", "CAE", "CAEFCHVTO",
      "CANTREG", "CBTEASOC", "CBTEDESDE", "CBTEFCH", "CBTEHASTA", "CBTENRO", "CBTETIPO",
      "CBTESASOC", "CODAUTORIZACION", "CODE", "CONCEPTO", "CUIT", "DBSERVER", "DESC",
      "DOCTIPO", "DOCNRO", "EMISIONTIPO", "ERRORS", "ERR", "EVENTS", "EVT", "FCHPROCESO",
      "FAULTSTRING", "FCHSERVDESDE", "FCHCOTIZ", "FCHSERVHASTA", "FCHVTO", "FCHVTOPAGO",
      "FECABRESP", "FECAESOLICITARRESPONSE", "FECAEDETRESPONSE", "FECAESOLICITARRESULT",
      "FEDETRESP", "FEDETRESPONSE", "H1", "ID", "IMPIVA", "IMPNETO", "IMPOPEX", "IMPORTE",
      "IMPTOTAL", "IMPTOTCONC", "IMPTRIB", "MONCOTIZ", "MONID", "MSG", "NRO", "PTOVTA",
      "REPROCESO", "REGXREQ", "RESULTADO", "OBS", "OBSERVACIONES", "TIPO", "TRIBUTO",
      "TRIBUTOS", "ZZZFINAL"};
  return names;
}

bool reply_reports_error(const taxaccess::FlatReply& reply) {
  if (has_name(reply, "ERRORS")) return true;
  if (has_name(reply, "H1")) return platform::upper(first_value(reply, "H1")) == "SERVICE UNAVAILABLE";
  return has_name(reply, "RESULTADO") &&
         platform::is_part_of(platform::upper(first_value(reply, "RESULTADO")), "P|R");
}

bool HAYERRORES_FAC(const comun::JobContext& job, const taxaccess::FlatReply& reply) {
  using platform::trim;
  auto report = [&](const std::string& box, const std::string& line) {
    if (!job.LSILENCIOSO) platform::ui::warning(box, job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, line);
  };

  auto errors = std::find_if(reply.begin(), reply.end(),
                             [](const auto& f) { return f.name == "ERRORS"; });
  if (errors != reply.end()) {
    for (auto it = errors + 1; it != reply.end(); ++it) {
      if (it->name != "CODE" || it + 1 == reply.end() || (it + 1)->name != "MSG") continue;
      std::string code = trim(it->value), msg = trim((it + 1)->value);
      report("ERROR : " + code + "\r\n" + msg, code + " - " + msg);
    }
    return true;
  }

  if (has_name(reply, "H1")) {
    if (platform::upper(first_value(reply, "H1")) == "SERVICE UNAVAILABLE") {
      const std::string text = "RESPUESTA AFIP: 'SERVICE UNAVAILABLE' (Servicio No Disponible)";
      report(text, text);
      return true;
    }
    return false;
  }

  if (has_name(reply, "RESULTADO") &&
      platform::is_part_of(platform::upper(first_value(reply, "RESULTADO")), "P|R")) {
    std::string code = trim(first_value(reply, "CODE")), msg = trim(first_value(reply, "MSG"));
    report("OPERACION RECHAZADA\r\nOBSERVACIONES: " + code + "\r\n" + msg, code + " - " + msg);
    return true;
  }
  return false;
}

}  // namespace invoicing
