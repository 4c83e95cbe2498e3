// Entry points of the tax-authority access layer that the service clients
// (invoice service, taxpayer registry) call.
//
// The namespace is `taxaccess`, not `access`: POSIX declares a global
// function access() (unistd.h, which <memory> pulls in), and a namespace of
// the same name cannot coexist with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "comun/job_context.h"

namespace taxaccess {

// One element of a flattened reply: upper-case element name, trimmed text,
// and the upper-case name of the element that holds it ("" for the root),
// for readers that must tell two blocks with members of the same names apart.
struct ReplyField {
  std::string name;
  std::string value;
  std::string within = {};
};
using FlatReply = std::vector<ReplyField>;

// The value of a reply's first element of a name; "" when it has none.
std::string first_value(const FlatReply& reply, std::string_view name);
// Whether the reply has an element of a name, even an empty one.
bool has_name(const FlatReply& reply, std::string_view name);

// Result of LLAMARALWSNEG: the reply text (CR LF between every ">" and a
// directly following "<"), "ERROR" after a transport failure, an empty text
// after an empty reply, or no object at all when the HTTP layer could not be
// created. Every failure has shown its box already.
// A reply longer than platform::http::kMaxReplyBytes is TooLarge: its text
// holds what was read of it (for the reply copies), and nothing is read
// from it (readable() is empty), so every operation ends in its
// indeterminate case.
struct WsReply {
  enum class Kind { Text, Error, Empty, NoObject, TooLarge };
  Kind kind = Kind::NoObject;
  std::string text;  // the reply; "ERROR" for Kind::Error; "" otherwise
  // Kind::Error: what the server had sent when the request failed (a reply
  // a time-out cut short), CR LF between tags as in `text`; empty when
  // nothing had arrived. For the reply copies, never read.
  std::string arrived = {};
  // What the invoice operations test: an empty text and "no object" both count as empty.
  bool empty_or_false() const { return kind == Kind::Empty || kind == Kind::NoObject; }
  // The text the readers flatten.
  const std::string& readable() const {
    static const std::string nothing;
    return kind == Kind::TooLarge ? nothing : text;
  }
};

// Posts a SOAP envelope to the job's CWSNEGURL.
WsReply LLAMARALWSNEG(comun::JobContext& job, const std::string& request,
                      const std::string& ignored = "", const std::string& soap_action = "NONE");

// Flattens a reply into the fields of the named filter ("TA", "CONSULTARCUIT" ...).
FlatReply LEERXML(const comun::JobContext& job, const std::string& xml, const std::string& filter);

// The shared flattening core: keeps, in document order, the elements whose
// upper-case name is in `names`, applying the date rule to the values.
// LEERXML and the invoice service's LEERXMLFAC both go through it.
FlatReply flatten_reply(const comun::JobContext& job, const std::string& xml,
                        const std::vector<std::string>& names);

// Fills `cred` from the stored ticket of `ticket_file`, renewing it when
// needed. False when there is no usable ticket (a box was shown).
// What both service clients' connection steps do with LEERULTIMOTKT's
// answer: without a ticket the "PROBLEMAS CON EL TICKET DE ACCESO" box and
// line, with an empty token or sign the "ERROR EN TOKEN O SIGN" box; true
// when the credentials can be used.
bool usable_credentials(const comun::JobContext& job, bool got_ticket,
                        const comun::AccessCredentials& cred);

bool LEERULTIMOTKT(comun::JobContext& job, const std::string& ticket_file, const std::string& cuit,
                   comun::AccessCredentials& cred);

// The services whose tickets this layer handles.
enum class Service { Invoice, Registry };

// The five endpoint values of a service in a mode (production or
// homologation), with the authority's published hosts. The connection steps copy
// them into job.endpoints; the hosts are replaced at send time when
// ZORVTAK_AUTHORITY_URL is set.
comun::ServiceEndpoints endpoints_for(Service service, comun::ServerMode mode);

// Starts the connection to the server the run's first call of `service`
// goes to (the login service when the stored ticket of `cuit` will not
// serve, else the business service), so that it is set up while the run
// reads its input and checks its ticket (platform::http::prepare). Does
// nothing while a stand-in answers for the network.
void start_connection(const comun::JobContext& job, Service service, const std::string& cuit);

// Removes from `folder` what a run killed while it wrote the login's files
// left there (platform::remove_leftovers): the scratch names of the request,
// the signed request, the PEM texts and files and the tickets.
void remove_leftovers(const std::string& folder);

// The access-ticket file of a service for the job's issuer and mode:
// CPATHOUT + "zorvtak4_" / "zorva5_" + CUIT + "_prod.tkt" / "_test.tkt".
std::string ticket_file_name(const comun::JobContext& job, Service service, const std::string& cuit);

// Date rule of a flattened value: "YYYY-MM-DD" -> "DD/MM/YYYY"; any other
// text with dashes at its 5th and 8th places keeps its first ten characters,
// a blank and up to twelve characters from the 12th on.
std::string date_rule(const std::string& trimmed_value);

// The name list of a LEERXML filter (upper-cased); empty for an unknown one.
const std::vector<std::string>& filter_names(const std::string& filter);

// Console listing of a flattened reply; waits for a key on a terminal.
bool VERRESPUESTA(const FlatReply& reply);

}  // namespace taxaccess
