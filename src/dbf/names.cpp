// Finding a table, memo or index file whose name on disk differs from the
// one asked for only in case, as Windows, where these tables come from,
// ignores case. A folder that holds every QR image the program ever wrote
// may hold a hundred thousand names, and reading them all costs more than
// a run's whole work: the spellings that this engine and the xBase programs
// sharing the folder write are looked up one by one, and the folder is read
// only when none of them is there.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table_impl.h"
#include "platform/text.h"

namespace dbf {

namespace {

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string capitalized(const std::string& s) {
  std::string out = platform::lower(s);
  if (!out.empty()) out[0] = platform::upper(out.substr(0, 1))[0];
  return out;
}

// The names of the folders read so far (the entries that may be files, as
// they are spelled, each ended by a zero byte), by folder. A listing is
// kept for the rest of the run: this engine writes only names that the
// spellings find, and a name another program writes meanwhile under a
// spelling of its own is seen by the next run.
struct Listings {
  std::mutex mu;
  std::map<std::string, std::string> by_folder;
  unsigned long reads = 0;
};

Listings& listings() {
  static Listings l;
  return l;
}

// The entry of `folder` whose name is `base` in another case, from the
// folder's listing (read now when this run has not read the folder yet).
std::string listed(const std::string& folder, const std::string& base) {
  const std::string dir = folder.empty() ? "." : folder;
  const std::string want = platform::upper(base);
  std::vector<std::string> hits;
  {
    Listings& all = listings();
    std::lock_guard<std::mutex> g(all.mu);
    auto [at_folder, fresh] = all.by_folder.try_emplace(dir);
    std::string& names = at_folder->second;
    if (fresh) {
      ++all.reads;
      if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
          if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
          names.append(e->d_name).push_back('\0');
        }
        ::closedir(d);
      }
      names.shrink_to_fit();
    }
    for (std::size_t at = 0, end; at < names.size(); at = end + 1) {
      end = names.find('\0', at);
      const std::string_view n(names.data() + at, end - at);
      if (n.size() == want.size() && platform::upper(n) == want) hits.emplace_back(n);
    }
  }
  // The file may have gone since the folder was read.
  for (const std::string& n : hits)
    if (regular_file(folder + n)) return folder + n;
  return "";
}

// `path` as given, else under one of its spellings (see spellings()); "".
std::string spelled(const std::string& path) {
  const std::string folder = folder_part(path);
  for (const std::string& s : spellings(base_part(path)))
    if (regular_file(folder + s)) return folder + s;
  return "";
}

}  // namespace

std::vector<std::string> spellings(const std::string& base) {
  const auto dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
  const std::string lo = platform::lower(ext), up = platform::upper(ext);
  // As given; this engine's companions (the table's name with the case of
  // its extension); Visual FoxPro and Harbour with SET FILECASE LOWER (all
  // lower case); FoxPro 2, Clipper and Harbour with SET FILECASE UPPER (all
  // upper case); Harbour's default extension after a name in upper or lower
  // case; a name typed with a capital.
  std::vector<std::string> out = {base,
                                  stem + lo,
                                  stem + up,
                                  platform::lower(base),
                                  platform::upper(base),
                                  platform::upper(stem) + lo,
                                  platform::lower(stem) + up,
                                  capitalized(stem) + lo,
                                  capitalized(stem) + up};
  std::vector<std::string> unique;
  for (auto& s : out)
    if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(std::move(s));
  return unique;
}

std::string existing_file(const std::string& path) { return first_existing({path}); }

std::string first_existing(const std::vector<std::string>& paths) {
  for (const std::string& p : paths)
    if (std::string found = spelled(p); !found.empty()) return found;
  for (const std::string& p : paths)
    if (std::string found = listed(folder_part(p), base_part(p)); !found.empty()) return found;
  return "";
}

std::string existing_index(const std::string& cdx_file, const Table* table) {
  if (std::string found = spelled(cdx_file); !found.empty()) return found;
  // The index of a table found under another spelling may bear the
  // table's spelling.
  const std::string stem = stem_of(cdx_file);
  if (table && stem_of(table->file()) != stem &&
      platform::upper(stem_of(table->file())) == platform::upper(stem))
    if (std::string found = spelled(stem_of(table->file()) + cdx_file.substr(stem.size()));
        !found.empty())
      return found;
  // The FoxPro family marks in the table's header the table whose own index
  // it made (and opens that index only then): only such a table sends us
  // through the folder for an index whose spelling is none of the above.
  if (table && table->structural_flag()) return listed(folder_part(cdx_file), base_part(cdx_file));
  return "";
}

bool index_available(const std::string& cdx_file, const Table& table) {
  return !existing_index(cdx_file, &table).empty();
}

unsigned long folder_reads() {
  std::lock_guard<std::mutex> g(listings().mu);
  return listings().reads;
}

}  // namespace dbf
