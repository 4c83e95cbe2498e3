// The DBF table engine: dBASE III / FoxPro / Visual FoxPro tables and their
// compound indexes (.cdx), shared with the callers' xBase programs;
// numbered work areas with aliases, shared and exclusive opens, record /
// file / append locks between processes, and orders.
//
// Texts are Windows-1252 bytes, exactly as stored in the file.
//
// File format written: version byte 0x03 (0xF5 with memo fields), last-update
// date YYMMDD (year - 1900), record count, header length, record length,
// 32-byte field descriptors, 0x0D terminator, records (deletion flag ' ' or
// '*' then the fields), one 0x1A end byte. A character field wider than 255
// keeps the high byte of its width in the descriptor's decimal-count byte
// (C450: width byte 194, decimal byte 1). Byte 28 bit 0x01 tells that the
// table has a structural index (its same-named .cdx); it is set when this
// engine builds that index on a table it holds exclusively.
//
// Field types read, written and appended: C (also binary), N, F, D, L, M
// (memo text in a same-named .fpt, FoxPro, or .dbt, dBASE III/IV; the block
// number as 10 digits or, in Visual FoxPro tables, 4 binary bytes), and the
// binary types of Visual FoxPro: I integer (4 bytes), B double (8), Y
// currency (8, ten-thousandths), T date-time (Julian day + milliseconds).
// A new record holds blanks, and zero bytes in the binary fields. Tables
// created here with memo fields get a FoxPro .fpt (64-byte blocks); a memo
// text is written into the blocks of the old one when it fits, else at the
// end of the memo file. A table with memo fields and no memo file is
// refused on open.
//
// Orders live in compound index files (cdx.h has the format): reading a
// tag, seeks and skips use the tag's entries as the file holds them, read
// again whenever the file has changed; every append, field change, delete
// and recall updates every tag of every index the table has open, in the
// file, before the call returns.
//
// Locks between processes follow the FoxPro family (Visual FoxPro, FoxPro
// 2, Clipper 5.2 DBFCDX, Harbour's DBFCDX), so that those programs and this
// engine see each other's locks. Every lock is an open-file-description
// lock (fcntl F_OFD_SETLK, never waiting), which conflicts with the POSIX
// record locks of the other programs, and also between two opens inside
// one process. The offsets depend on the table's structural-index flag
// (read when the table is opened):
//
//   without a structural index        with a structural index
//   header/append lock  0x40000000    0x7FFFFFFE
//   record n            0x40000000 +  0x7FFFFFFE - n
//                       record offset (header length + (n-1) * record length)
//   file lock           0x40000000 .. 0x77FFFFFF .. 0x7FFFFFFE (inclusive;
//                       0x7FFFFFFD     every record lock and the header lock)
//   index file (.cdx)   read lock for reading, write lock for writing, on
//                       byte 0x7FFFFFFE of the index file (waited for)
//   memo file           write lock on byte 0x7FFFFFFE of the memo file while
//                       its next-free-block pointer moves (waited for)
//
// The index and memo locks are waited for ten seconds at most; while
// another program still holds one then, the user is asked "Archivo <file>
// bloqueado por otro usuario, Reintenta (S/N)?" and the wait starts again
// after yes (locks.h).
//
// The open mode: a shared open holds a read lock, an exclusive open a write
// lock, on byte kOpenLockByte (0x7FFFFFFF) of the table, and a shared or
// exclusive flock() on it (the way xBase programs on Linux and other POSIX
// systems emulate DENY WRITE). A refused exclusive or shared open is the
// sharing violation (Windows error 32). An append takes the header lock,
// re-reads the record count under it, locks the new record (which fails
// while another program holds the file lock), writes the record, the end
// byte and the count, updates the indexes, and releases the header lock.
// An exclusive open takes no record, file or append locks (nobody else can
// have the table), and lock calls on it always succeed.
//
// Errors go through errorlog::raise with Windows error numbers: an open
// refused by another process's open is EG_OPEN, oscode 32, can_default (the
// handler sets the network-error flag and the open answers false); a refused
// append lock is EG_APPENDLOCK, can_default (flag set, append answers false);
// every other failure is fatal (an index or memo lock given up after the
// question: EG_LOCK; a damaged index file: EG_CORRUPTION; a write
// to a table with an index whose expression this engine cannot compute:
// EG_UNSUPPORTED, before anything is written). Every open and every append
// clears the network-error flag first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbf {

inline constexpr std::int64_t kOpenLockByte = 0x7FFFFFFF;
inline constexpr std::int64_t kFoxLockBase = 0x40000000;
inline constexpr std::int64_t kFoxLockPool = 0x3FFFFFFD;
inline constexpr std::int64_t kVfpLockBase = 0x7FFFFFFE;
inline constexpr std::int64_t kVfpLockPool = 0x07FFFFFF;

// The lock offsets of one table (see above).
struct LockOffsets {
  bool structural = false;
  std::int64_t header = kFoxLockBase;     // append lock
  std::int64_t file_first = kFoxLockBase; // file lock, inclusive range
  std::int64_t file_last = kFoxLockBase + kFoxLockPool;
  std::int64_t record(std::uint32_t recno, int header_len, int record_len) const;
};
LockOffsets lock_offsets(bool structural);

// One field of a table structure. `type` is one of 'C', 'N', 'F', 'D', 'L',
// 'M' (and, read from other programs' tables, 'I', 'B', 'Y', 'T', 'G', 'V',
// 'Q', 'W', '0'); names are stored upper-case, at most 10 characters.
// `flags` is the descriptor's flag byte (0x01 system, 0x02 nullable, 0x04
// binary).
struct FieldDef {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
  int flags = 0;
};

// ---- File names ------------------------------------------------------------

// ".dbf" / ".cdx" are added only when the file-name part (after the last
// "/") holds no "."; otherwise the table file is the name unchanged and the
// index file is the name up to the first "." of its file-name part + ".cdx".
// Names keep their case; an index or memo file we create for a table whose
// extension is upper case ("NAME.DBF") gets an upper-case one ("NAME.CDX").
std::string table_file_name(const std::string& name);
std::string index_file_name(const std::string& name);
// The FoxPro memo file we create for a table file: its name without the
// extension + ".fpt" (".FPT" beside an upper-case extension).
std::string memo_file_name(const std::string& table_file);

// Names on disk. Windows, where these tables come from, ignores case, so a
// file whose name differs from the one asked for only in case is that file
// ("Test1.dbf" with "TEST1.CDX"). The spellings of a file name that this
// engine and the xBase programs sharing a folder write: as given, the name
// with its extension in lower and in upper case, all lower, all upper, the
// name upper or lower with the extension the other way, and capitalized
// with either extension (duplicates dropped).
std::vector<std::string> spellings(const std::string& base);
// The file as it exists on disk: the path itself or one of its spellings,
// looked up one by one; only when none is there, the file of that folder
// whose name differs only in case, from a listing of the folder (read at
// most once a run: a name another program writes there later under a
// spelling of its own is seen by the next run). "" when there is none.
std::string existing_file(const std::string& path);
// The first of `paths` that exists, as existing_file() finds it; the
// folders are read only after every spelling of every path was missed.
std::string first_existing(const std::vector<std::string>& paths);
// Listings of folders read so far by this process (for tests that count them).
unsigned long folder_reads();

// ---- Run-wide settings -----------------------------------------------------

void set_deleted_hidden(bool on);   // SET DELETED: navigation skips deleted records
bool deleted_hidden();
void set_softseek(bool on);         // a missed seek stops at the next greater key
bool softseek();
void set_autoopen(bool on);         // open a table's same-named .cdx with it
bool autoopen();

// ---- Orders (indexes) ------------------------------------------------------
//
// An order is a tag of a compound index file. Key expressions (keyexpr.h):
// fields joined by "+", UPPER(), DTOS(), STR(x[,len[,dec]]), LEFT(),
// SUBSTR(), TRIM() and the like, text literals. A number or a date gives the
// sortable binary key of the format, a logical "T"/"F", anything else a
// text key.
struct OrderInfo {
  std::string tag;        // upper-case
  std::string key_expr;
  std::string for_expr;   // "" when the tag has no FOR condition
  bool numeric = false;   // a number key
  char type = 'C';        // 'C' text, 'N' number, 'D' date, 'L' logical
  int key_len = 0;
  bool descending = false;
  bool unique = false;    // unique or candidate: one entry per key
};

// What INDEX ON takes beside the key.
struct IndexOptions {
  std::string for_expr;     // records for which it is true; "" = all
  bool unique = false;      // the first record of each key only
  bool descending = false;
};

class Table;
// A table's index file as it exists on disk, "" when none: the path or one
// of its spellings, or the same with the table's own spelling of its name
// (a table found as "Book.dbf" has "Book.cdx"). A name in a case of its own
// is looked for in a listing of the folder only when `table`'s header says
// that it has a structural index (byte 28, bit 0), as the FoxPro family
// opens a table's own index only then: that keeps each run that opens a
// table without one from reading the folder. `table` may be null (a table
// being made has no index yet).
std::string existing_index(const std::string& cdx_file, const Table* table);
bool index_available(const std::string& cdx_file, const Table& table);

// ---- Tables ----------------------------------------------------------------

class Table {
 public:
  // Opens an existing table. Returns nullptr after a settled failure (another
  // process holds the table: network-error flag set); other failures are
  // fatal. `name` goes through table_file_name(). `memo_file`, when given,
  // is the table's memo file in place of the same-named .fpt/.dbt.
  static std::unique_ptr<Table> open(const std::string& name, bool exclusive, const std::string& memo_file = "");

  // Creates (or overwrites) an empty table, with memo fields a FoxPro table
  // and its memo file (`memo_file`, by default the same-named .fpt). The
  // same-named .cdx of a table overwritten goes with its records. Failure is
  // fatal.
  static void create(const std::string& name, const std::vector<FieldDef>& fields,
                     const std::string& memo_file = "");
  // Whether create() can make a table of these fields: types C, N, F, D, L
  // and M, names of 1 to 10 characters, widths the format holds.
  static bool can_create(const std::vector<FieldDef>& fields);

  ~Table();  // commits and releases every lock
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& file() const;
  const std::string& memo_file() const;  // "" when the table has no memo fields
  bool exclusive() const;
  const LockOffsets& lock_scheme() const;
  // Sets or clears the header's structural-index flag (byte 28, bit 0x01),
  // which also chooses the lock offsets: only on a table held exclusively
  // (false otherwise), as nobody else may be locking it meanwhile.
  bool set_structural_flag(bool on);
  bool structural_flag() const;
  std::int64_t record_lock_offset(std::uint32_t recno) const;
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
  // blanks). get() gives the text exactly as stored (memo: the memo text;
  // I, B, Y: the number as plain text; T: "YYYYMMDDhhmmss").
  std::string get(const std::string& field) const;
  double get_number(const std::string& field) const;   // val() of the text
  std::string get_date(const std::string& field) const;  // "YYYYMMDD" or 8 blanks
  // The field at 0-based position `pos`, exactly as stored (a memo field
  // gives its pointer bytes); valid until the next navigation or write.
  std::string_view field_at(int pos) const;
  bool get_logical(const std::string& field) const;      // T t Y y

  // Writes go straight to the file, and to the open indexes. put() stores
  // text: C/D/L filled or cut on the right, N/F right-aligned, I/B/Y by the
  // numeric value of the text, T from "YYYYMMDD[hhmmss]", M as the memo
  // text. put_number writes "in len columns" with dec decimals (asterisks
  // when it does not fit). Writing at end of file is a fatal error; a shared
  // table should hold the record lock (not enforced).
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
  // re-reads the count, locks the new record, writes the record, the end
  // byte and then the header, updates the indexes, and releases the other
  // record locks. `fill`, when given, sets the new record's fields first
  // (its puts stay in memory), so the record is written whole before the
  // count that makes it exist: a process killed at any moment leaves no new
  // record or a whole one. Returns false when the append lock or the new
  // record's lock is refused (settled error, network-error flag set). An
  // error inside `fill` appends nothing.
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
  // changed, by others until unlock() or close (a read lock over their
  // record locks); appends go on meanwhile. Those records are then read in
  // runs, and an index built meanwhile covers those records only. Answers
  // their number, nullopt when they could not be settled in time. Call it
  // holding no record lock.
  std::optional<std::uint32_t> settle_records(int wait_ms = 5000);

  // Orders.
  // INDEX ON key_expr TAG tag [OF cdx_file]: builds the tag over every
  // record (sorted in memory, pages filled in one pass) into `cdx_file`
  // (default: the table's own same-named index), replacing a tag of that
  // name and creating the file when missing, and makes it the controlling
  // order. Returns false for a bad key expression.
  bool index_on(const std::string& tag, const std::string& key_expr,
                const std::string& cdx_file = "", const IndexOptions& options = {});
  // Opens a compound index with the table; its tags become orders (the
  // first one controlling). An index already open stays open once. False
  // when the file does not exist; a damaged one is a fatal error.
  bool attach_index(const std::string& cdx_file);
  std::vector<OrderInfo> orders() const;
  int order() const;                         // 1-based controlling order, 0 = record order
  bool set_order(int n);                     // 0 = record order
  bool set_order(const std::string& tag);    // false when no such tag
  void clear_orders();                       // closes the indexes (the files stay)
  // The entries of order n (1-based) as the index file holds them: key
  // bytes and record number, in order.
  std::vector<std::pair<std::string, std::uint32_t>> order_keys(int n);
  // Checks the B-tree of every open tag; "" when all are sound, else what
  // is wrong where.
  std::string verify_orders();
  // Scope of the controlling order: a bound is compared with the leading
  // characters of the key, as many as the bound has; empty = no limit.
  void set_scope(const std::string& top, const std::string& bottom);
  void clear_scope();
  // The entries of the controlling order inside its scope, deleted and
  // filtered ones included (the records of the table without an order).
  std::size_t scope_size();
  // Visits the entries of the controlling order inside its scope (the
  // records of the table without an order), deleted and filtered ones
  // included, in the order of their records in the file rather than in key
  // order: visit(place, recno, record) gets each entry's place in key order
  // (0 for the scope's first) and the record's bytes as the file holds them
  // now, valid during the call. The table is read once from the scope's
  // lowest record to its highest, a megabyte at a time: a reader that puts
  // each record where its place says neither jumps about the file nor holds
  // it in memory. A record the file no longer holds is a damaged table.
  // Moves no record pointer.
  void scan_scope(const std::function<void(std::size_t place, std::uint32_t recno,
                                           std::string_view record)>& visit);
  // Where the field at 0-based position `pos` lies in a record's bytes as
  // scan_scope() gives them: its offset and width.
  std::pair<std::size_t, std::size_t> field_span(int pos) const;
  // Seek in the controlling order (text key: the leading characters of the
  // key; number key: the number; date key: "YYYYMMDD" or, as a number, the
  // Julian day). soft: nullopt = softseek().
  bool seek(const std::string& key, std::optional<bool> soft = std::nullopt);
  bool seek(double key, std::optional<bool> soft = std::nullopt);

 private:
  Table();
  // The structure and records of a table, read-only and without locks (a
  // database container read for its long field names).
  static std::unique_ptr<Table> open_readonly_structure(const std::string& file);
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
// the table's same-named .cdx (any case of the name) is attached with it
// (no controlling order).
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
