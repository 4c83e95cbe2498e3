// The DBF table engine: dBASE III / FoxPro tables shared with the callers'
// xBase programs, numbered work areas with aliases, shared and exclusive
// opens, record / file / append locks between processes, and orders.
//
// Texts are Windows-1252 bytes, exactly as stored in the file.
//
// File format written: version byte 0x03, last-update date YYMMDD (year - 1900),
// record count, header length, record length, 32-byte field descriptors,
// 0x0D terminator, records (deletion flag ' ' or '*' then the fields), one
// 0x1A end byte. A character field wider than 255 keeps the high byte of its
// width in the descriptor's decimal-count byte (C450: width byte 194,
// decimal byte 1). Memo fields (M) are read from a same-named .fpt or .dbt
// file; a table with memo fields and no memo file is refused on open.
//
// Locks between processes. Every lock is an open-file-description lock
// (fcntl F_OFD_SETLK, never waiting) on bytes past any real data, so two
// opens of one table conflict even inside one process, and closing one open
// never drops the locks of another. The byte offsets:
//
//   kOpenLockByte     0x7FFFFFFF  shared open: read lock; exclusive open: write
//                                 lock. A refused exclusive or shared open is
//                                 the sharing violation (Windows error 32).
//   kAppendLockByte   0x7FFFFFFE  write lock held while a record is appended;
//                                 the record count is re-read under it.
//   kRecordLockBase   0x40000000  record n: write lock on byte base + n.
//   file lock                     write lock on [kRecordLockBase, kAppendLockByte]
//                                 inclusive: excludes every record lock and
//                                 every append of the other processes.
//
// An exclusive open takes no record, file or append locks (nobody else can
// have the table), and lock calls on it always succeed.
//
// Errors go through errorlog::raise with Windows error numbers: an open
// refused by another process's open is EG_OPEN, oscode 32, can_default (the
// handler sets the network-error flag and the open answers false); a refused
// append lock is EG_APPENDLOCK, can_default (flag set, append answers false);
// every other failure is fatal. Every open and every append clears the
// network-error flag first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

inline constexpr std::int64_t kOpenLockByte = 0x7FFFFFFF;
inline constexpr std::int64_t kAppendLockByte = 0x7FFFFFFE;
inline constexpr std::int64_t kRecordLockBase = 0x40000000;

// One field of a table structure. `type` is one of 'C', 'N', 'F', 'D', 'L',
// 'M'; names are stored upper-case, at most 10 characters.
struct FieldDef {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
};

// ---- File names ------------------------------------------------------------

// ".dbf" / ".cdx" are added only when the file-name part (after the last
// "/") holds no "."; otherwise the table file is the name unchanged and the
// index file is the name up to the first "." of its file-name part + ".cdx".
// Names keep their case.
std::string table_file_name(const std::string& name);
std::string index_file_name(const std::string& name);

// ---- Run-wide settings -----------------------------------------------------

void set_deleted_hidden(bool on);   // SET DELETED: navigation skips deleted records
bool deleted_hidden();
void set_softseek(bool on);         // a missed seek stops at the next greater key
bool softseek();
void set_autoopen(bool on);         // open a table's same-named .cdx with it
bool autoopen();

// ---- Orders (indexes) ------------------------------------------------------
//
// A key expression over the table's fields: field names joined by "+", with
// UPPER(x), DTOS(x), STR(x[,len[,dec]]), LEFT(x,n), SUBSTR(x,start[,n]),
// TRIM/RTRIM/ALLTRIM(x) and text literals in quotes. An expression that is a
// single N/F field gives a numeric order; every other one a character order.
// Orders are held in memory today. Until the compound-index (.cdx) file
// format is read and written, an index built with index_on(..., cdx_file)
// lives for the rest of the run under that file name: attach_index() and
// index_available() find it although nothing is written to disk.
struct OrderInfo {
  std::string tag;        // upper-case
  std::string key_expr;
  bool numeric = false;
};

// True when the index file exists or an index of that name was built in
// this run.
bool index_available(const std::string& cdx_file);

// ---- Tables ----------------------------------------------------------------

class Table {
 public:
  // Opens an existing table. Returns nullptr after a settled failure (another
  // process holds the table: network-error flag set); other failures are
  // fatal. `name` goes through table_file_name().
  static std::unique_ptr<Table> open(const std::string& name, bool exclusive);

  // Creates (or overwrites) an empty table. Failure is fatal.
  static void create(const std::string& name, const std::vector<FieldDef>& fields);

  ~Table();  // commits and releases every lock
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& file() const;
  bool exclusive() const;
  const std::vector<FieldDef>& fields() const;
  int field_pos(const std::string& name) const;  // 0-based, -1 when none (case-insensitive)
  bool field_exists(const std::string& name) const;

  // Counts every record, deleted ones included (re-read from the file when
  // the table is shared).
  std::uint32_t reccount();
  std::uint32_t recno() const;   // reccount()+1 on the blank record at end of file
  bool eof() const;
  bool bof() const;
  bool found() const;            // last seek

  // Navigation, in the controlling order when there is one; hides deleted
  // records while deleted_hidden() is on and stays inside the scope.
  void go_top();
  void go_bottom();
  void go_to(std::uint32_t recno);   // any record number; past the end -> eof
  void skip(long n = 1);

  // Fields of the current record (the blank record at end of file reads as
  // blanks). get() gives the text exactly as stored (memo: the memo text).
  std::string get(const std::string& field) const;
  double get_number(const std::string& field) const;   // val() of the text
  std::string get_date(const std::string& field) const;  // "YYYYMMDD" or 8 blanks
  // The field at 0-based position `pos`, exactly as stored (a memo field
  // gives its pointer bytes); valid until the next navigation or write.
  std::string_view field_at(int pos) const;
  bool get_logical(const std::string& field) const;      // T t Y y

  // Writes go straight to the file. put() stores text: C/D/L filled or cut on
  // the right, N/F right-aligned. put_number writes "in len columns" with dec
  // decimals (asterisks when it does not fit). Writing at end of file or to a
  // memo field is a fatal error; a shared table should hold the record lock
  // (not enforced).
  void put(const std::string& field, const std::string& text);
  void put_number(const std::string& field, double value);
  void put_date(const std::string& field, const std::string& yyyymmdd);
  void put_logical(const std::string& field, bool value);

  // A filter hides the records for which it answers false from navigation
  // and seeks (it reads the candidate as the current record). go_to() is
  // not filtered.
  void set_filter(std::function<bool(const Table&)> keep);
  void clear_filter();

  bool deleted() const;   // current record's deletion flag
  void delete_record();
  void recall();

  // Appends a record and makes it current. Shared: under the append lock,
  // re-reads the count, writes the record, the end byte and then the header,
  // releases the other record locks and locks the new record. `fill`, when
  // given, sets the new record's fields first (its puts stay in memory), so
  // the record is written whole before the count that makes it exist: a
  // process killed at any moment leaves no new record or a whole one.
  // Returns false when the append lock is refused (settled error,
  // network-error flag set). An error inside `fill` appends nothing.
  bool append_blank(const std::function<void(Table&)>& fill = {});
  // Removes every record (exclusive use expected).
  void zap();
  // Writes the header (count, last-update date) and flushes to disk.
  void commit();

  // Locks (no-ops answering true on an exclusive table). A refused lock
  // answers false at once; nothing is raised.
  bool lock_record(std::uint32_t recno);   // keeps the other record locks
  bool lock_record();                      // the current record
  bool lock_file();
  void unlock();                           // every record and file lock
  bool record_locked(std::uint32_t recno) const;  // by this open
  bool file_locked() const;

  // For a long read of a shared table while others append: waits (at most
  // wait_ms) until no other process is still filling a record counted now,
  // then keeps all the records counted now from being locked, and so
  // changed, by others until unlock() or close; appends go on meanwhile.
  // Those records are then read in runs, and orders cover those records
  // only (the others' appends are not followed). Answers their number,
  // nullopt when they could not be settled in time. Call it holding no
  // record lock.
  std::optional<std::uint32_t> settle_records(int wait_ms = 5000);

  // Orders.
  // Builds an order from a key expression; `cdx_file` names the compound
  // index it belongs to (kept in memory until the .cdx writer exists).
  // Returns false for a bad key expression. Makes it the controlling order.
  bool index_on(const std::string& tag, const std::string& key_expr,
                const std::string& cdx_file = "");
  // Attaches a compound index; its tags become orders (the first one
  // controlling). Tags already attached stay once. False when the index
  // cannot be read.
  bool attach_index(const std::string& cdx_file);
  std::vector<OrderInfo> orders() const;
  int order() const;                         // 1-based controlling order, 0 = record order
  bool set_order(int n);                     // 0 = record order
  bool set_order(const std::string& tag);    // false when no such tag
  void clear_orders();
  // Scope of the controlling order: a bound is compared with the leading
  // characters of the key, as many as the bound has; empty = no limit.
  void set_scope(const std::string& top, const std::string& bottom);
  void clear_scope();
  // Seek in the controlling order (character key: the leading characters of
  // the key; numeric order: the number). soft: nullopt = softseek().
  bool seek(const std::string& key, std::optional<bool> soft = std::nullopt);
  bool seek(double key, std::optional<bool> soft = std::nullopt);

 private:
  Table();
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// ---- Work areas ------------------------------------------------------------
//
// Areas are numbered from 1; area 0 in select() means the first free one.
// Aliases are upper-case.

int current_area();
// Selects an area (0 = first free area) and returns the new current number.
int select(int area);
// Selects the area of an alias; false (current unchanged) when none.
bool select(const std::string& alias);
int first_free_area();
int area_of(const std::string& alias);   // 0 when none

// Opens a table into the current area under `alias` (upper-cased), closing
// what the area held and any other area holding that alias. Returns false
// after a settled failure (the area is left empty). While autoopen() is on,
// the table's same-named .cdx is attached with it (no controlling order).
bool use(const std::string& name, const std::string& alias, bool exclusive);

Table* current();                          // nullptr when the current area is empty
Table* table(const std::string& alias);    // nullptr when none
Table* table_in(int area);
std::string alias();                       // current area's alias, "" when empty
std::string alias_of(int area);

void close_area(int area);
void close_current();
bool close_alias(const std::string& alias);
void close_all();                  // commits, unlocks and closes every area; selects area 1
void commit_all();
void unlock_all();

// Registers close_all with the fatal path (errorlog::set_close_all_tables).
void install_close_hook();

}  // namespace dbf
