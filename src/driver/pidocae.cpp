#include "driver/pidocae.h"

#include "comun/codbar.h"
#include "comun/dbf_access.h"
#include "comun/hmg_barcode.h"
#include "comun/lib_apli.h"
#include "comun/writefile.h"
#include "dbf/dbf.h"
#include "driver/result_writers.h"
#include "errorlog/errors.h"
#include "invoicing/datosfac.h"
#include "invoicing/qr_url.h"
#include "ivadigital/ivadigital.h"
#include "ivadigital/record.h"
#include "platform/clipboard.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/odbc.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "readers/csv_input.h"
#include "readers/db_input.h"
#include "readers/dbf_input.h"

namespace driver {

using platform::str_digits;
using platform::str_plain;
using platform::trim;
using platform::upper;
using platform::val;
using platform::W;

namespace {

// After the service has authorized the voucher, a result that cannot be
// stored must not vanish: the caller finds the CAE in the error file and
// can recover the voucher instead of asking for a second one. When not even
// the error file takes the line, a box (shown in silent mode too) is the
// last place the CAE can go.
void report_unsaved(const comun::JobContext& job, const AuthorizationOutcome& o,
                    const std::string& what) {
  if (comun::append_line(job.CFILEERROR, recovery_line(o, what))) return;
  platform::ui::warning("CAE: " + o.cae + "\r\nNUMERO COMPROB.: " + o.nrocomp +
                            "\r\nFECHA VTO.: " + o.vtocae +
                            "\r\nAUTORIZADO PERO NO SE PUDO GRABAR " + what +
                            "\r\nNI EN " + job.CFILEERROR,
                        job.CVERSION);
}

// The result statements one by one, the old rows of zorvcae deleted first,
// each one checked, then one commit of all that succeeded: a failed
// statement must not take the others back with it, or the caller would find
// the previous run's CAE in row 1 of zorvcae. The first failure names the
// reason in the recovery line.
void write_database_result(comun::JobContext& job, const AuthorizationOutcome& o) {
  auto& db = job.db;
  if (!db) {
    report_unsaved(job, o, "EN LA BASE DE DATOS");
    return;
  }
  std::string failure;
  auto note_failure = [&] {
    if (failure.empty())
      failure = " (" + std::to_string(db->last_native_error()) + " " + trim(db->last_error_text()) + ")";
  };
  auto run = [&](const std::string& sql, const std::vector<std::string>& params) {
    if (!db->execute(sql, params)) note_failure();
  };
  run("DELETE FROM zorvcae", {});
  run("INSERT INTO zorvcae (nroreg) VALUES (?)", {"1"});
  if (!o.obstxt.empty()) {
    run("UPDATE zorvcabe SET obscodigo = ?, obsdescrip = ? WHERE nroreg = ?",
        {o.obscod, o.obstxt, "1"});
    run("UPDATE zorvcae SET obscodigo = ?, obsdescrip = ? WHERE nroreg = ?",
        {o.obscod, o.obstxt, "1"});
  }
  run("UPDATE zorvcabe SET numerofact = ?, vtocae = ?, cae = ?, codbar = ?, qr = ? WHERE nroreg = ?",
      {o.nrocomp, o.vtocae, o.cae, o.codbar, o.qrurl, "1"});
  run("UPDATE zorvcae SET numerofact = ?, vtocae = ?, cae = ?, codbar = ?, qr = ?",
      {o.nrocomp, o.vtocae, o.cae, o.codbar, o.qrurl});
  if (!db->commit()) note_failure();
  if (!failure.empty()) report_unsaved(job, o, "EN LA BASE DE DATOS" + failure);
}

// What an authorized voucher must still leave on disk, at most: its result
// line or table and a line in the error file (both must take a line), and
// its VAT-book record when it names a buyer.
std::vector<comun::Keep> result_needs(const comun::JobContext& job) {
  using How = comun::Keep::How;
  constexpr std::uintmax_t kResult = 2048;  // ten fields with the QR URL and an observation, or the table
  constexpr std::uintmax_t kLine = 1024;
  std::vector<comun::Keep> needs = {
      {job.CFILESALIDA, kResult, How::Append, job.CTIPOCONEX == comun::InputKind::Dbf},
      {job.CFILEERROR, kLine, How::Append, false}};
  if (!job.records.header().buyer_name().empty()) {
    std::uintmax_t record = 1;
    for (const auto& f : ivadigital::kFields) record += f.width;
    const bool missing = !platform::path_exists(job.CFILEIVADIG);
    needs.push_back({job.CFILEIVADIG, record + (missing ? 4096 : 0), How::Room, true});
    if (platform::path_exists(job.CFILECDXIVADIG))
      needs.push_back({job.CFILECDXIVADIG, kLine, How::Room, false});
  }
  return needs;
}

// Before a CAE is asked for (CSV and DBF input): the result file and the
// error file must take a line, and the disk must have room for what follows
// an authorization, or an authorized voucher's CAE would reach no file.
// When one refuses, the run ends like the database check does.
bool output_writable(comun::JobContext& job) {
  auto refuse = [&](const std::string& why) {
    platform::ui::warning(why + "\r\nNO SE SOLICITA EL CAE: EL RESULTADO NO PODRIA GUARDARSE", job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, why + ": NO SE SOLICITA EL CAE");
    return false;
  };
  const std::string why = comun::cannot_keep(result_needs(job));
  return why.empty() || refuse(why);
}

}  // namespace

bool make_dbf_result_table(const comun::JobContext& job) {
  if (platform::path_exists(job.CFILESALIDA)) return false;
  // A table that cannot be made here is made again, or reported, by the
  // result step: this never ends the run.
  errorlog::FatalGuard guard;
  try {
    // Made whole under a private name first: a run killed while making it
    // would otherwise leave an empty zorvcae.dbf that no later run can open.
    platform::make_in_place(job.CFILESALIDA, [](const std::string& scratch) {
      dbf::Table::create(scratch, {
                                      {"CUIT", 'N', 11, 0},
                                      {"CAE", 'N', 14, 0},
                                      {"NROCOMP", 'N', 8, 0},
                                      {"VTOCAE", 'D', 8, 0},
                                      {"RESULTADO", 'C', 1, 0},
                                      {"OBSERVACC", 'N', 6, 0},
                                      {"OBSERVACD", 'C', 255, 0},
                                      {"CODBAR", 'C', 42, 0},
                                      {"QR", 'C', 450, 0},
                                  });
    });
  } catch (const errorlog::GuardedError&) {
    return false;
  }
  return platform::path_exists(job.CFILESALIDA);
}

void write_dbf_result(comun::JobContext& job, const AuthorizationOutcome& o) {
  make_dbf_result_table(job);  // when it could not be made before the request
  dbf::select(dbf::first_free_area());
  if (!dbf::use(job.CFILESALIDA, "CAE", true)) {
    report_unsaved(job, o, job.CFILESALIDA);
    return;
  }
  dbf::Table* t = dbf::current();
  t->zap();
  // The fields are set before the table counts the record: a run killed at
  // any moment leaves no record or a whole one, never a blank CAE.
  auto fill = [&](dbf::Table& r) {
    r.put_number("CUIT", val(o.docnro));
    r.put_number("CAE", val(o.cae));
    r.put_number("NROCOMP", val(o.nrocomp));
    comun::Date due = comun::STOD(o.vtocae);
    r.put_date("VTOCAE", due.empty() ? std::string() : o.vtocae);
    r.put("RESULTADO", o.resultado);
    r.put_number("OBSERVACC", val(o.obscod));
    r.put("OBSERVACD", o.obstxt);
    r.put("QR", o.qrurl);
  };
  if (!comun::NAPPEND(fill)) {
    platform::ui::warning("Error al agregar registro...", job.CVERSION);
    report_unsaved(job, o, job.CFILESALIDA);
    return;
  }
  if (!comun::NRLOCK()) {
    platform::ui::warning("Error en lock registro...", job.CVERSION);
    report_unsaved(job, o, job.CFILESALIDA);
    return;
  }
  t->commit();
}

namespace {

// The result line, record or columns of an authorized voucher. The voucher
// is authorized from here on: an error while storing its result must not
// end the run before the CAE reaches the error file.
void write_result(comun::JobContext& job, const AuthorizationOutcome& o) {
  try {
    errorlog::FatalGuard guard;
    if (job.CTIPOCONEX == comun::InputKind::Csv) {
      // The line is written whole or not at all.
      if (!comun::append_line(job.CFILESALIDA, result_line(o))) report_unsaved(job, o, job.CFILESALIDA);
    } else if (job.CTIPOCONEX == comun::InputKind::Dbf) {
      write_dbf_result(job, o);
    } else {
      write_database_result(job, o);
    }
  } catch (const errorlog::GuardedError& e) {
    report_unsaved(job, o, comun::is_file_input(job.CTIPOCONEX) ? job.CFILESALIDA
                                                                : std::string("EN LA BASE DE DATOS"));
  }
}

}  // namespace

bool PIDOCAE(comun::JobContext& job) {
  errorlog::Frame frame("PIDOCAE");
  const comun::InvoiceHeaderEdit header(job.records.ACABENT.front());
  const std::string& cuit = job.CCUITPROPIO;

  const double pv = val(header.point_of_sale());
  const double type = val(header.voucher_type());

  auto last = invoicing::TRAERULTIMONRO(job, cuit, job.CTIPOSERVIDOR, job.LDEBUG,
                                        header.voucher_type(), header.point_of_sale());
  const long long next = last ? *last + 1 : 0;
  if (next < 1) return false;
  // The QR image's encoders load while the voucher is being authorized.
  platform::module::preload(comun::qr_image_modules(job.CFORMATOQR));

  const std::string number_text =
      str_digits(pv, 4) + "-" + str_digits(static_cast<double>(next), 8);
  if (!job.LSILENCIOSO) {
    if (job.LDEBUG) {
      if (!platform::ui::yesno(W("PROXIMO COMPROBANTE A EMITIR Nº") + "\r\n" + number_text +
                                   "\r\n" + W("¿Continúa?"),
                               job.CVERSION)) {
        comun::WRITEFILE(job.CFILEERROR,
                         W("EL USUARIO ABORTO LA AUTORIZACION DE LA FACTURA Nº: ") + number_text);
        errorlog::RunTimeError e;
        e.gencode = 777;
        e.subcode = 0;
        e.severity = 0;
        e.operation = "PEDIDO DE CAE";
        e.subsystem = "PIDOCAE()";
        e.description = "TRANSACCION ABORTADA POR EL USUARIO";
        errorlog::raise(e);  // not a settled kind: the process ends here
        return false;
      }
    } else {
      platform::ui::warning(W("PROXIMO COMPROBANTE A EMITIR Nº") + "\r\n" + number_text,
                            job.CVERSION);
    }
  }

  header.set_currency(upper(trim(header.currency())));
  job.CRAZONSOC = header.buyer_name();
  if (header.currency() == "PES") header.set_exchange_rate("1.00");
  if (job.LDEBUG) platform::ui::msg(debug_amounts_text(job.records), "");

  // The result goes where the caller reads it as soon as the reply is
  // judged, before the reply copy, the QR image, the boxes, the logs and the
  // VAT-book record: a run killed at any moment after the authorization
  // leaves its CAE in the result, or nowhere the caller would look instead.
  AuthorizationOutcome o;
  auto store = [&](const invoicing::AuthorizationResult& result) {
    o.docnro = header.doc_number();
    o.cae = job.CCAE = result.CAE;
    o.nrocomp = job.CNROCOMP = result.CbteDesde;
    o.vtocae = job.CVTOCAE = result.CAEFchVto;
    o.resultado = result.Resultado;
    o.obscod = result.Code;
    o.obstxt = platform::replace_all(result.Msg, ",", "-");
    o.ptovta = result.PtoVta;
    o.codbar = job.CSTRINGCODBARAFIP =
        comun::CODBARAFIP(cuit + str_digits(type, 3) + str_digits(pv, 5) + job.CCAE + job.CVTOCAE);
    o.qrurl = invoicing::ARMADOSTRINGQRJSON(
        "1", header.voucher_date(), cuit, str_plain(pv), str_plain(type), job.CNROCOMP,
        qr_total(header.total()), header.currency(), trim(header.exchange_rate()), header.doc_type(),
        header.doc_number(), "E", job.CCAE);
    write_result(job, o);
  };
  // The result table of DBF input is made, empty, before the request: once
  // the reply is there, only its record is left to write, and a run killed
  // meanwhile loses the CAE less often. When nothing was authorized, the
  // table made for it goes again, so the run leaves no result file, as
  // before.
  bool table_made = false;
  auto before_request = [&] {
    if (job.CTIPOCONEX == comun::InputKind::Dbf) table_made = make_dbf_result_table(job);
  };
  auto result = invoicing::GENERARFACTURA(job, cuit, job.CTIPOSERVIDOR, job.LDEBUG, next,
                                          job.CVERSION, store, before_request);
  if (!result || !result->success) {
    if (table_made) platform::remove_file(job.CFILESALIDA);
    return false;
  }

  const std::string qr_file = qr_file_name(job, type, pv, job.CNROCOMP);
  auto image = comun::HMG_CREATEBARCODE(o.qrurl, job.CFORMATOQR, std::string("QRCODE"),
                                        std::nullopt, std::nullopt, std::nullopt, qr_file);
  if (image.value == 0)
    platform::ui::warning("Error al guardar QR\r\n" + qr_file, job.CVERSION);
  platform::clipboard::set(o.qrurl);

  if (!job.LSILENCIOSO) {
    platform::ui::warning("CAE: " + job.CCAE + "\r\nNUMERO COMPROB.: " + job.CNROCOMP +
                              "\r\nFECHA VTO.: " + job.CVTOCAE,
                          job.CVERSION);
    if (!o.obstxt.empty())
      platform::ui::warning("OBSERVACION CODIGO: " + o.obscod +
                                "\r\nOBSERVACION DESCR..: " + o.obstxt,
                            job.CVERSION);
  }

  if (job.LGUARDOLOG) {
    comun::WRITEFILE(log_file_name(job, "_respuestas_"),
                     response_log_line(o, header.total(), platform::local_now(),
                                       platform::host_first_address(), platform::host_name(),
                                       platform::env_get("USERNAME").value_or("")));
  }
  if (job.LGUARDOLOGPED) {
    for (const auto& line : request_log_lines(job.records))
      comun::WRITEFILE(log_file_name(job, "_pedidos_"), line);
  }
  return true;
}

void invoice_branch(comun::JobContext& job) {
  errorlog::Frame frame("MAIN");
  if (comun::is_file_input(job.CTIPOCONEX) && !platform::path_exists(job.CFILECABECERA)) {
    platform::ui::warning("FALTA ARCHIVO CABECERA\r\n" + job.CFILECABECERA, job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, "FALTA ARCHIVO CABECERA " + job.CFILECABECERA);
    return;
  }
  bool read = false;
  if (job.CTIPOCONEX == comun::InputKind::Csv) read = readers::LEODATOSENTRADA(job);
  else if (job.CTIPOCONEX == comun::InputKind::Dbf) read = readers::LEODATOSENTRADADBF(job);
  else read = readers::LEODATOSENTRADAMYSQL(job, job.CTIPOCONEX);
  if (read && job.records.ACABENT.empty()) read = false;
  if (!read) {
    platform::ui::warning(
        "ERROR AL LEER DATOS\r\nPARA SOPORTE TECNICO DIRIJASE A SU PROFESIONAL DE SISTEMAS",
        job.CVERSION);
    comun::WRITEFILE(job.CFILEERROR, "ERROR AL LEERDATOS");
    return;
  }
  // A CAE that could not be stored back would be lost: a database the result
  // step cannot write into is refused before anything is authorized.
  if (!comun::is_file_input(job.CTIPOCONEX) && !readers::database_writable(job)) {
    comun::WRITEFILE(job.CFILEERROR, "ERROR AL TRAMITAR EL CAE");
    return;
  }
  // The same for the result and error files of the output folder.
  if (comun::is_file_input(job.CTIPOCONEX) && !output_writable(job)) {
    comun::WRITEFILE(job.CFILEERROR, "ERROR AL TRAMITAR EL CAE");
    return;
  }
  if (!PIDOCAE(job)) {
    comun::WRITEFILE(job.CFILEERROR, "ERROR AL TRAMITAR EL CAE");
    return;
  }
  if (!job.CRAZONSOC.empty())
    ivadigital::GUARDAIVADIGITAL(job, job.records.ACABENT, job.records.ACABIVA,
                                 job.records.ACABOTI, job.CNROCOMP, job.CFILEIVADIG);
}

}  // namespace driver
