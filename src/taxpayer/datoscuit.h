// Taxpayer lookup in the authority's registry (padrón A5, getPersona_v2):
// connection, request, reading of the reply, the result line and the tax
// list.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/access.h"
#include "comun/job_context.h"
#include "comun/name_part.h"

namespace taxpayer {

// What the lookup needs of the access layer. The default goes to the access
// layer; unit tests put a stand-in in its place.
class RegistryPort {
 public:
  virtual ~RegistryPort() = default;
  virtual bool ticket(comun::JobContext& job, const std::string& ticket_file,
                      const std::string& cuit, comun::AccessCredentials& cred) = 0;
  virtual taxaccess::WsReply post(comun::JobContext& job, const std::string& request) = 0;
};
void set_registry_port(std::unique_ptr<RegistryPort> port);  // nullptr: the access layer
RegistryPort& registry_port();

// The data of a taxpayer found in the registry, in the order the callers
// read it. Surname / company name is not part of it (it goes to the result
// line).
struct TaxpayerRecord {
  std::string id;              // IDPERSONA
  std::string person_type;     // TIPOPERSONA as sent
  std::string key_type;        // TIPOCLAVE
  std::string key_state;       // ESTADOCLAVE
  std::string first_name;      // NOMBRE, no commas, N-tilde repaired; empty for "JURIDICA"
  // The address is that of domicilioFiscal alone (empty without one).
  std::string address;         // DIRECCION, same treatment
  std::string locality;        // LOCALIDAD, same treatment, or "C.A.B.A." for province 0
  std::string postcode;        // CODPOSTAL
  std::string province_code;   // IDPROVINCIA as sent
  std::string province_letter;  // empty, with the name, without a province code
  std::string province_name;
  std::string empty;           // always empty
  std::string vat_text;
  std::string vat_letter;
};

struct TaxpayerLookup {
  enum class Outcome {
    NotSent,  // no request went out (no ticket, no copy ...)
    NoData,   // the registry answered an error or nothing usable
    Found,    // `record` holds the taxpayer
  };
  Outcome outcome = Outcome::NotSent;
  TaxpayerRecord record;
};

// The lookup of operation "I". Writes its own result line (CFILESALIDA), tax
// lines (CFILESALIDAIMP), error lines (CFILEERROR), copies and boxes.
// `pdf_flag` and `open_flag` have no effect.
TaxpayerLookup TRAIGODATOSCUIT(comun::JobContext& job, const std::string& cuit,
                               const std::string& pdf_flag, const std::string& open_flag,
                               const std::string& represented_cuit, comun::ServerMode mode,
                               bool debug);

// Sets job.endpoints for the registry and fills `cred` from the access
// ticket of `cuit` (the represented CUIT). False after its box and line.
bool CONEXIONWS(comun::JobContext& job, const std::string& cuit, comun::ServerMode mode,
                comun::AccessCredentials& cred, bool debug = false);

// The getPersona_v2 request, lines ended by CR LF, every value escaped.
// Without credentials the token and sign lines are left out (the copy on
// disk is made that way, so no credential reaches a file).
std::string persona_request(const comun::AccessCredentials* cred, std::string_view represented_cuit,
                            std::string_view cuit);

// VAT condition {letter, text} of the IDIMPUESTO values of a reply.
struct VatCondition {
  std::string letter;
  std::string text;
};
VatCondition vat_condition(const std::vector<double>& tax_ids);

using comun::numeric_name_part;

}  // namespace taxpayer
