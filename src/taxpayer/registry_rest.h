// The authority's public taxpayer registry over REST (no access ticket): a
// lookup by CUIT and the download of the registration certificate (PDF).
// The host is the setting ZORVTAK_REGISTRY_REST_URL.
#pragma once

#include <string>
#include <vector>

#include "comun/job_context.h"

namespace taxpayer {

// One element of the REST lookup's result: a text, or a list of numbers
// (IMPUESTOS when the reply holds a list).
struct RestElement {
  std::string text;
  bool is_list = false;
  std::vector<double> list;
};

// The values of IDPERSONA, TIPOPERSONA, TIPOCLAVE, ESTADOCLAVE, NOMBRE,
// DIRECCION, LOCALIDAD, CODPOSTAL, IDPROVINCIA, TIPODOCUMENTO,
// NUMERODOCUMENTO, IMPUESTOS, IDIMPUESTO, then the VAT letter; empty after
// a failure.
using RestLookup = std::vector<RestElement>;
const std::vector<std::string>& rest_names();

// Looks `cuit` up; on success shows the data (unless silent) and appends a
// result line to job.CFILESALIDA. With `pdf_flag` "S" it also downloads the
// certificate to "constancia_<cuit>.pdf" in the current folder and, with
// `open_flag` "S", opens it. In debug the raw reply goes to "tokens1.txt".
RestLookup TRAERDATOSCUITAFIP(comun::JobContext& job, const std::string& cuit,
                              const std::string& pdf_flag, const std::string& open_flag,
                              bool debug);

// The registration certificate of `cuit` (the bytes as received), or ""
// after its boxes and error lines.
std::string TRAERCONSTANCIA(comun::JobContext& job, const std::string& cuit);

// The same download as the utility library does it: boxes without title, no
// error lines. The REST lookup uses this one.
std::string TRAERCONSTANCIA_LIB(const std::string& cuit);

}  // namespace taxpayer
