// Client of the authority's electronic-invoice service (WSFEv1): the
// connection frame shared by its operations, the voucher authorization and
// the one-number queries.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "access/access.h"
#include "comun/job_context.h"

namespace invoicing {

// Target namespace of the service, as published in its WSDL. It is the
// default namespace of every operation element and, followed by the
// operation's name, the SOAPAction header.
inline constexpr const char* kWsfeNamespace = "http://ar.gov.afip.dif.FEV1/";

// The answer of an authorization, fields in the order callers know them.
// Every text is the value of the first reply element of that name ("" when
// the reply has none). A failed authorization is an empty optional.
struct AuthorizationResult {
  bool success = true;     //  1
  std::string DocNro;      //  2 buyer's document number
  std::string CAE;         //  3
  std::string CAEFchVto;   //  4 CAE due date
  std::string CbteDesde;   //  5 first authorized voucher number
  std::string CbteFch;     //  6 voucher date
  std::string Code;        //  7 first observation (or event) code
  std::string Msg;         //  8 its message
  std::string FchProceso;  //  9 processing date and time
  std::string CantReg;     // 10 number of records
  std::string Resultado;   // 11 result of the request
  std::string Reproceso;   // 12 reprocessing flag
  std::string PtoVta;      // 13 point of sale
  std::string DocTipo;     // 14 buyer's document type
  std::string CbteTipo;    // 15 voucher type
  std::string Concepto;    // 16 concept
  std::string CbteHasta;   // 17 last authorized voucher number
};

// Authorizes header row 1 of job.records as voucher `number` (FECAESolicitar).
// In homologation mode it first replaces the voucher date (and a payment due
// date that is present) of that row by today. On success it sets job.CCAE,
// job.CVTOCAE and job.CNROCOMP. Every failure has been reported (boxes and
// error-file lines) before the empty optional comes back.
//
// `authorized`, when given, is called with the result of an authorized
// voucher as soon as the reply is judged, before the reply copy is written:
// the caller stores the result there, so that a run killed at any moment
// never leaves an authorized voucher in the reply copy alone.
//
// `before_request`, when given, is called right before the request is sent,
// once everything else that could end the authorization without asking for
// it has passed: the caller prepares there what must be ready when a reply
// comes back.
std::optional<AuthorizationResult> GENERARFACTURA(
    comun::JobContext& job, const std::string& cuit, comun::ServerMode mode, bool debug,
    long long number = 0, const std::string& version_text = "",
    const std::function<void(const AuthorizationResult&)>& authorized = {},
    const std::function<void()>& before_request = {});

// Last number authorized for a voucher type at a point of sale
// (FECompUltimoAutorizado); both are sent as given, trimmed. Empty after a
// failure that has been reported.
std::optional<long long> TRAERULTIMONRO(comun::JobContext& job, const std::string& cuit,
                                        comun::ServerMode mode, bool debug,
                                        const std::string& cbte_tipo, const std::string& pto_vta);

// Maximum records per request (FECompTotXRequest); then runs the activities
// query whatever the first answer was, unless the first query failed before
// reading its reply. Empty after a failure that has been reported.
std::optional<long long> CONSULTARTABLAS(comun::JobContext& job, const std::string& cuit,
                                         comun::ServerMode mode, bool debug);

// The issuer's activities (FEParamGetActividades): the numeric value of the
// first activity code. Empty after a failure that has been reported.
std::optional<long long> CONSULTARTABLAACTIVIDADES(comun::JobContext& job, const std::string& cuit,
                                                   comun::ServerMode mode, bool debug);

// Sets job.endpoints for the invoice service in `mode` and fills `cred`
// from the access ticket. False (after its box and line) when the operation
// cannot go on.
bool CONEXIONWS(comun::JobContext& job, const std::string& cuit, comun::ServerMode mode,
                comun::AccessCredentials& cred);

// The invoice service's reader: the shared flattening, kept to the names the
// service's operations read. Filter "TODOS" (any case); any other filter
// answers an empty reply.
taxaccess::FlatReply LEERXMLFAC(const comun::JobContext& job, const std::string& reply,
                             const std::string& filter);

// The service's error rules. True when the reply reports an error, after the
// boxes (unless silent) and the error-file lines.
bool HAYERRORES_FAC(const comun::JobContext& job, const taxaccess::FlatReply& reply);

}  // namespace invoicing
