// The issuer certificate's report: dates, CUIT, common name and environment
// read from openssl's text dump of the certificate inside the PKCS#12 file.
#pragma once

#include <string>
#include <vector>

#include "comun/job_context.h"

namespace taxaccess {

// Each text is empty when its source was not found in the dump; the labelled
// lines are empty when their value is.
struct CertificateInfo {
  std::string issued;       // 1: DD/MON/YYYY ("05/APR/2024")
  std::string expires;      // 2: same form
  std::string cuit;         // 3: the 11 characters after "CUIT " of the subject (else of the dump)
  std::string common_name;  // 4: after "SUBJECT: CN=" up to "/" or the end of the line
  std::string environment;  // 5: "TESTING/HOMOLOGACION (PRUEBA)" or "PRODUCCION"
  std::string issued_line;       // 6: "EMISION CERTIFICADO: " + issued
  std::string expires_line;      // 7: "VENCIMIENTO CERTIFICADO: " + expires
  std::string cuit_line;         // 8: "CUIT: " + cuit
  std::string organization_line; // 9: "ORGANIZACION: " + common_name
  std::string environment_line;  // 10: "ENTORNO DE USO: " + environment

  // The ten texts in order (1 to 5 the result line, 6 to 10 the box lines).
  std::vector<std::string> elements() const;
};

// The report of a dump as openssl prints it (any case); an empty dump gives
// ten empty texts.
CertificateInfo parse_certificate_dump(const std::string& dump);

// Converts the PKCS#12 file with the external openssl program (the password
// reaches it only through the child's environment), prints its certificate
// as text into vtocertif.txt and reads the report from it. The scratch files
// tempcrt.pem and vtocertif.txt (current folder) are deleted at the end
// unless keep_scratch (debug mode). A failed conversion gives empty texts,
// no box.
CertificateInfo VERDATOSCERTI(const comun::JobContext& job, const std::string& pkcs12_file,
                              const std::string& password, bool keep_scratch);

}  // namespace taxaccess
