#include "invoicing/datosfac.h"

#include <cstdio>
#include <optional>

#include "comun/writefile.h"
#include "invoicing/copies.h"
#include "invoicing/reply_rules.h"
#include "invoicing/request.h"
#include "invoicing/wsfe_frame.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/zone.h"

namespace invoicing {

using platform::trim;

namespace {

// Today as the authority counts it: its calendar day, in Argentine time,
// whatever zone the machine runs in.
std::string today_yyyymmdd() {
  auto t = platform::authority_now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

long long numeric(const std::string& text) { return static_cast<long long>(platform::val(text)); }

// A whole number written in digits alone (leading zeros allowed).
std::optional<long long> digits_value(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(t);
}

// An approval the caller can use: the reply names a 14-digit CAE, and the
// voucher number and point of sale it names are numbers and the ones that
// were asked for. Anything else authorized nothing the caller could store
// (a result line, a QR and a VAT-book record for another voucher, or with
// text where numbers go): it is the indeterminate case, the reply kept.
bool approval_makes_sense(const comun::JobContext& job, const taxaccess::FlatReply& flat,
                          long long number) {
  if (!has_name(flat, "FECABRESP")) return false;
  const std::string cae = trim(first_value(flat, "CAE"));
  if (cae.size() != 14 || cae.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto sent_pv = platform::round_half_away(platform::val(job.records.header().point_of_sale()), 0);
  const auto pv = digits_value(first_value(flat, "PTOVTA"));
  const auto nro = digits_value(first_value(flat, "CBTEDESDE"));
  return pv && static_cast<double>(*pv) == sent_pv && nro && *nro == number;
}

// A reply that contradicts itself: two different values of an element the
// service sends once for the one voucher asked for (the header's result and
// the voucher's result are one such pair). Whichever value is read, it may
// be the wrong one: such a reply is neither an approval nor a refusal, it is
// the indeterminate case, the reply kept for a person to look at.
bool contradicts_itself(const taxaccess::FlatReply& flat) {
  static const char* const kOnce[] = {"CAE",       "CAEFCHVTO", "RESULTADO", "CBTEDESDE",
                                      "CBTEHASTA", "PTOVTA",    "CBTETIPO"};
  for (const char* name : kOnce) {
    std::optional<std::string> first;
    for (const auto& f : flat) {
      if (f.name != name) continue;
      std::string v = platform::upper(trim(f.value));
      if (!first) first = std::move(v);
      else if (v != *first) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<AuthorizationResult> GENERARFACTURA(
    comun::JobContext& job, const std::string& cuit, comun::ServerMode mode, bool debug,
    long long number, const std::string& version_text,
    const std::function<void(const AuthorizationResult&)>& authorized,
    const std::function<void()>& before_request) {
  comun::AccessCredentials cred;
  const std::string action = std::string(kWsfeNamespace) + "FECAESolicitar";
  if (!CONEXIONWS(job, cuit, mode, cred)) return std::nullopt;

  if (mode == comun::ServerMode::Homologation && !job.records.ACABENT.empty()) {
    const comun::InvoiceHeaderEdit header(job.records.ACABENT.front());
    header.set_voucher_date(today_yyyymmdd());
    if (!trim(header.payment_due_date()).empty()) header.set_payment_due_date(today_yyyymmdd());
  }

  // Per-voucher copy names carry the header's type and point of sale.
  const bool per_voucher = job.LXMLDIFERENCIADO || debug;
  std::string request_name = "pedidofac_" + cuit + ".xml";
  std::string reply_name = "respuestafac_" + cuit + ".xml";
  if (per_voucher) {
    const std::string tipo = trim(job.records.header().voucher_type());
    const std::string ptovta = trim(job.records.header().point_of_sale());
    if (!check_name_part(job, tipo) || !check_name_part(job, ptovta)) return std::nullopt;
    const std::string stem = cuit + "_" + tipo + "_" + ptovta + "_";
    request_name = "pedidofac_" + stem + platform::str_plain(static_cast<double>(number)) + ".xml";
    reply_name = "respuestafac_" + stem + platform::str_digits(static_cast<double>(number), 8) + ".xml";
  }

  const std::string request =
      authorization_request(job.records, &cred, cuit, number, version_text).text();
  {
    // The copy is built without the credentials and starts at the Cuit line.
    RequestText bare = authorization_request(job.records, nullptr, cuit, number, version_text);
    std::string tail;
    for (std::size_t i = bare.cuit_line(); i < bare.lines().size(); ++i)
      tail += bare.lines()[i] + "\r\n";
    const std::string path = job.CPATHIN + request_name;
    int code = 0;
    if (!write_copy(path, lines_from(text_lines(tail), 0), code)) {
      platform::ui::warning(
          "NO SE PUDO CREAR " + path + "  ERROR: " + platform::str_digits(code, 5), job.CVERSION);
      return std::nullopt;
    }
  }

  if (before_request) before_request();
  taxaccess::WsReply reply = service_port().post(job, request, action);
  if (reply_is_empty(reply)) {
    platform::ui::warning(
        platform::W("Error: XML de respuesta vacio en Autorización de Comprobantes"),
        job.CVERSION);
    return std::nullopt;
  }
  const std::string reply_path = job.CPATHIN + reply_name;
  auto write_reply_copy = [&] {
    return keep_reply_copy(reply_path, reply, CopyForm::FromFifthLine);
  };
  const taxaccess::FlatReply flat = LEERXMLFAC(job, reply.readable(), "TODOS");

  // An approval is stored by the caller before the reply copy is written;
  // every other reply is copied first, as the messages below name the copy.
  const bool contradictory = contradicts_itself(flat);
  if (!contradictory && !reply_reports_error(flat) && approval_makes_sense(job, flat, number)) {
    AuthorizationResult r;
    r.DocNro = first_value(flat, "DOCNRO");
    r.CAE = first_value(flat, "CAE");
    r.CAEFchVto = first_value(flat, "CAEFCHVTO");
    r.CbteDesde = first_value(flat, "CBTEDESDE");
    r.CbteFch = first_value(flat, "CBTEFCH");
    r.Code = first_value(flat, "CODE");
    r.Msg = first_value(flat, "MSG");
    r.FchProceso = first_value(flat, "FCHPROCESO");
    r.CantReg = first_value(flat, "CANTREG");
    r.Resultado = first_value(flat, "RESULTADO");
    r.Reproceso = first_value(flat, "REPROCESO");
    r.PtoVta = first_value(flat, "PTOVTA");
    r.DocTipo = first_value(flat, "DOCTIPO");
    r.CbteTipo = first_value(flat, "CBTETIPO");
    r.Concepto = first_value(flat, "CONCEPTO");
    r.CbteHasta = first_value(flat, "CBTEHASTA");
    job.CCAE = r.CAE;
    job.CVTOCAE = r.CAEFchVto;
    job.CNROCOMP = r.CbteDesde;
    if (authorized) authorized(r);
    write_reply_copy();
    return r;
  }

  const bool named = write_reply_copy();
  if (!contradictory) {
    if (HAYERRORES_FAC(job, flat)) return std::nullopt;
    const std::string fault = trim(first_value(flat, "FAULTSTRING"));
    if (!fault.empty()) {
      if (!job.LSILENCIOSO) platform::ui::warning("ERROR : " + fault, job.CVERSION);
      comun::WRITEFILE(job.CFILEERROR, fault);
      return std::nullopt;
    }
  }
  report_indeterminate(job, "AUTORIZACION DE COMPROBANTES", "AUTORIZACION DE COMPROBANTES",
                       reply_path, named);
  return std::nullopt;
}

std::optional<long long> TRAERULTIMONRO(comun::JobContext& job, const std::string& cuit,
                                        comun::ServerMode mode, bool debug,
                                        const std::string& cbte_tipo, const std::string& pto_vta) {
  QuerySpec query;
  query.operation = "FECompUltimoAutorizado";
  query.fields = {{"PtoVta", trim(pto_vta)}, {"CbteTipo", trim(cbte_tipo)}};
  query.request_copy = "pedidofac_" + cuit + ".xml";
  query.reply_copy = "respuestaconsultnro_" + cuit + ".xml";
  query.empty_label = platform::W("Consulta Último Número");
  query.topic_box = query.topic_line = "CONSULTA ULTIMO NUMERO AUTORIZADO";
  query.anchor = "CBTENRO";
  QueryOutcome q = run_query(job, cuit, mode, debug, query);
  if (q.end != QueryEnd::Read) return std::nullopt;
  return numeric(first_value(q.reply, "CBTENRO"));
}

std::optional<long long> CONSULTARTABLAS(comun::JobContext& job, const std::string& cuit,
                                         comun::ServerMode mode, bool debug) {
  QuerySpec query;
  query.operation = "FECompTotXRequest";
  query.request_copy = "pedidocantcompcaea_" + cuit + ".xml";
  query.reply_copy = "respuestacantcompcaea_" + cuit + ".xml";
  query.empty_label = "Consulta Cant. Comp. CAEA";
  query.topic_box = "CONSULTA CANTIDAD DE COMPROBANTES CAEA";
  query.topic_line = "CONSULTA CANTIDAD COMPROBANTES CAEA";
  query.anchor = "REGXREQ";
  QueryOutcome q = run_query(job, cuit, mode, debug, query);
  if (q.end == QueryEnd::Failed) return std::nullopt;
  std::optional<long long> answer;
  if (q.end == QueryEnd::Read) answer = numeric(first_value(q.reply, "REGXREQ"));
  CONSULTARTABLAACTIVIDADES(job, cuit, mode, debug);  // its copy and messages are what it is for
  return answer;
}

std::optional<long long> CONSULTARTABLAACTIVIDADES(comun::JobContext& job, const std::string& cuit,
                                                   comun::ServerMode mode, bool debug) {
  QuerySpec query;
  query.operation = "FEParamGetActividades";
  query.request_copy = "pedidoactividades_" + cuit + ".xml";
  query.reply_copy = "respuestaactividades_" + cuit + ".xml";
  query.empty_label = "Consulta Actividades";
  query.topic_box = query.topic_line = "CONSULTA ACTIVIDADES";
  query.anchor = "ID";
  QueryOutcome q = run_query(job, cuit, mode, debug, query);
  if (q.end != QueryEnd::Read) return std::nullopt;
  return numeric(first_value(q.reply, "ID"));
}

}  // namespace invoicing
