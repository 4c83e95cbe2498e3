#include "readers/csv_input.h"

#include <string>
#include <vector>

#include "comun/csv.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace readers {

namespace {

using comun::Row;

// One of the eight voucher files and its checks.
struct CsvFile {
  std::string comun::JobContext::*file;       // full name, as the job holds it
  std::vector<Row> comun::InvoiceRecordSet::*list;
  const char* shown_name;                     // upper-case name in the boxes
  std::size_t min_size;                       // bytes
  std::size_t min_fields;                     // every record
  const char* heading;                        // first line of the field list
  const char* list_title;                     // field-list box in debug mode
  const char* failed_list_title;              // field-list box after a failed count
  bool shows_fields;                          // field list of the first record
  bool counts_first;                          // the count box for a short first record
  bool is_header;
};

// zorvpaso.csv's first record is not listed in debug mode, but a period needs
// both its dates: a short record is refused like any other.
const CsvFile kFiles[] = {
    {&comun::JobContext::CFILECABECERA, &comun::InvoiceRecordSet::ACABENT, "ZORVCABE.CSV", 40, 15,
     "DEBEN SER 15 O MAS CAMPOS", "ZORVCABE.CSV", "ZORVCABE.CSV", true, true, true},
    {&comun::JobContext::CFILEIVA, &comun::InvoiceRecordSet::ACABIVA, "ZORVIVA.CSV", 5, 3,
     "DEBEN SER 3 CAMPOS", "ZORVIVA.CSV", "ZORVIVA.CSV (ok=3)", true, true, false},
    {&comun::JobContext::CFILEOTROSIMP, &comun::InvoiceRecordSet::ACABOTI, "ZORVOTIM.CSV", 5, 5,
     "DEBEN SER 5 CAMPOS", "ZORVOTIM.CSV", "ZORVOTIM.CSV", true, true, false},
    {&comun::JobContext::CFILEOPCI, &comun::InvoiceRecordSet::ACABOPC, "ZORVOPCI.CSV", 5, 2,
     "DEBEN SER 2 CAMPOS", "ZORVOPCI.CSV", "ZORVOPCI.CSV", true, true, false},
    {&comun::JobContext::CFILEMULT, &comun::InvoiceRecordSet::ACABMUL, "ZORVMULT.CSV", 5, 3,
     "DEBEN SER 3 CAMPOS", "ZORVMULT.CSV", "ZORVMULT.CSV", true, false, false},
    {&comun::JobContext::CFILEASOC, &comun::InvoiceRecordSet::AASOCENT, "ZORVASOC.CSV", 10, 5,
     "DEBEN SER 5 CAMPOS", "ZORVASOC.CSV", "ZORVASOC.CSV", true, true, false},
    {&comun::JobContext::CFILEPERASOC, &comun::InvoiceRecordSet::APERASOC, "ZORVPASO.CSV", 10, 2,
     "DEBEN SER 2 CAMPOS", "ZORVPASO.CSV", "ZORVPASO.CSV", false, true, false},
    {&comun::JobContext::CFILEACTI, &comun::InvoiceRecordSet::AACTIVI, "ZORVACTI.CSV", 4, 1,
     "DEBEN SER 1 CAMPOS", "ZORVACTI.CSV", "ZORVACTI.CSV", true, true, false},
};

const char* const kCrLf = "\r\n";
// A reference on the CR LF line end, for whoever writes the header file.
const char* const kLineEndArticle = "https://es.wikipedia.org/wiki/Nueva_l%C3%ADnea";

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string field_list(const CsvFile& f, const Row& record) {
  std::string text = std::string(f.heading) + kCrLf;
  for (std::size_t i = 0; i < record.size(); ++i)
    text += platform::str_digits(static_cast<double>(i + 1), 2) + " -> " + record[i] + kCrLf;
  return text;
}

std::string line_end_text(const CsvFile& f) {
  std::string text = std::string("FALTA CARACTER DE FIN DE LINEA EN ARCHIVO \"") + f.shown_name +
                     "\"." + kCrLf + kCrLf +
                     "CADA REGISTRO DEBE FINALIZAR CON UN CARACTER DE FIN DE LINEA," + kCrLf +
                     "HABITUALMENTE CHR(13)+CHR(10).";
  if (f.is_header) text += std::string(kCrLf) + kLineEndArticle;
  return text;
}

// `record_no` 0 is the first record, named by the file alone.
std::string field_count_text(const CsvFile& f, std::size_t record_no) {
  std::string text = std::string("CANTIDAD INCORRECTA DE CAMPOS EN ") + f.shown_name;
  if (record_no > 0) text += ", REGISTRO " + std::to_string(record_no + 1);
  return text + kCrLf + kCrLf + f.heading;
}

// The header's first record, once it holds the fields a header file must
// give, gets its last two elements when the file leaves them out or blank.
void complete_header(const CsvFile& f, Row& record) {
  if (record.size() < f.min_fields) return;
  const comun::InvoiceHeaderEdit header(record);
  if (blank(header.voucher_count())) header.set_voucher_count("1");
  if (blank(header.buyer_name())) header.set_buyer_name("");
}

// Answers true with nothing read for an optional file that is not there.
bool read_file(comun::JobContext& job, const CsvFile& f) {
  const std::string& name = job.*(f.file);
  std::vector<Row>& list = job.records.*(f.list);

  std::string data;
  if (!comun::read_file_bytes(name, data) && !f.is_header) return true;
  if (data.size() < f.min_size) {
    platform::ui::beep();
    platform::ui::warning("ARCHIVO " + name + platform::W(" CON TAMAÑO INCONSISTENTE"), job.CVERSION);
    return false;
  }

  // The last line needs no line end: the box is for a file that gives no
  // record at all.
  list = comun::parse_csv_text(data);
  if (list.empty()) {
    platform::ui::beep();
    platform::ui::warning(line_end_text(f), job.CVERSION);
    return false;
  }

  if (f.is_header) complete_header(f, list.front());

  if (f.shows_fields && job.LDEBUG) platform::ui::warning(field_list(f, list.front()), f.list_title);

  for (std::size_t n = 0; n < list.size(); ++n) {
    if (list[n].size() >= f.min_fields) continue;
    platform::ui::beep();
    if (n > 0 || f.counts_first) platform::ui::warning(field_count_text(f, n), job.CVERSION);
    platform::ui::warning(field_list(f, list[n]), f.failed_list_title);
    return false;
  }

  if (f.is_header && !blank(job.CPTOVTADEFAULT))
    comun::InvoiceHeaderEdit(list.front()).set_point_of_sale(job.CPTOVTADEFAULT);
  return true;
}

}  // namespace

bool LEODATOSENTRADA(comun::JobContext& job) {
  for (const CsvFile& f : kFiles)
    if (!read_file(job, f)) return false;
  return true;
}

}  // namespace readers
