#include "utillib/sistema.h"

#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/spawn.h"
#include "platform/text.h"

extern char** environ;

namespace utillib {

namespace fs = std::filesystem;

namespace {

// Starts argv[0] from PATH, never through a shell; 0 or the errno.
int spawn(const std::vector<std::string>& argv, pid_t& pid) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  platform::SpawnFiles files;
  return posix_spawnp(&pid, args[0], files.actions(), nullptr, args.data(), environ);
}

}  // namespace

void ABRIRWEB(const std::string& url) {
  pid_t pid = 0;
  if (spawn({platform::settings::url_opener(), url}, pid) == 0) {
    // Nobody waits for the opener; a thread reaps it so it leaves no zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

Outcome QMX_GETWEBDEFAULT(const std::string& url) {
  const std::string opener = platform::settings::url_opener();
  pid_t pid = 0;
  int err = spawn({opener, url}, pid);
  if (err != 0) {
    return {false, "ERROR DE EJECUCION PROGRAMA EXTERNO " + opener + " " + url + platform::W(" ERROR Nº: ") +
                       platform::str_columns(errorlog::win_error_from_errno(err), 3)};
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {true, ""};
}

// ---- drives ----

namespace {

bool is_network_fs(const std::string& t) {
  static const char* const kinds[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs",
                                      "ncpfs", "fuse.rclone", "glusterfs", "ceph"};
  return std::find(std::begin(kinds), std::end(kinds), t) != std::end(kinds);
}

bool is_disk_fs(const std::string& t) {
  static const char* const kinds[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs",
                                      "ntfs3", "fuseblk", "f2fs", "jfs", "reiserfs", "zfs", "msdos", "hfsplus"};
  return std::find(std::begin(kinds), std::end(kinds), t) != std::end(kinds);
}

std::string label_of(const Mount& m) {
  if (is_network_fs(m.fs_type)) return "UNIDAD DE RED  ";
  if (m.removable) return "PENDRIVE/USB   ";
  return "DISCO RIGIDO   ";
}

// /dev/sdb1 -> sdb, /dev/nvme0n1p2 -> nvme0n1, /dev/mmcblk0p1 -> mmcblk0.
std::string block_device(const std::string& device) {
  std::string name = fs::path(device).filename().string();
  std::string base = name;
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  if ((name.rfind("nvme", 0) == 0 || name.rfind("mmcblk", 0) == 0) && !base.empty() && base.back() == 'p')
    base.pop_back();
  else if (name.rfind("nvme", 0) == 0 || name.rfind("mmcblk", 0) == 0)
    base = name;
  return base;
}

bool removable_device(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0) return false;
  std::ifstream f("/sys/block/" + block_device(device) + "/removable");
  int v = 0;
  return f >> v && v == 1;
}

std::string unescape_mount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<Drive> drives_of(const std::vector<Mount>& mounts) {
  std::vector<Drive> out;
  std::vector<std::string> seen;
  for (const auto& m : mounts)
    if (m.mount_point == "/") {
      out.push_back({'C', label_of(m), "/"});
      seen.push_back("/");
      break;
    }
  char next = 'D';
  for (const auto& m : mounts) {
    if (next > 'Z') break;
    if (std::find(seen.begin(), seen.end(), m.mount_point) != seen.end()) continue;
    if (!is_network_fs(m.fs_type) && !is_disk_fs(m.fs_type)) continue;
    seen.push_back(m.mount_point);
    out.push_back({next++, label_of(m), m.mount_point});
  }
  return out;
}

std::vector<Drive> system_drives() {
  std::vector<Mount> mounts;
  std::ifstream f("/proc/self/mounts");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    Mount m;
    if (!(in >> m.device >> m.mount_point >> m.fs_type)) continue;
    m.mount_point = unescape_mount(m.mount_point);
    m.removable = removable_device(m.device);
    mounts.push_back(m);
  }
  return drives_of(mounts);
}

namespace {

bool ready(const std::string& mount_point) { return access(mount_point.c_str(), R_OK | X_OK) == 0; }

const Drive* find_drive(const std::vector<Drive>& drives, char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& d : drives)
    if (d.letter == letter) return &d;
  return nullptr;
}

// The drive holding `path`: the longest mount point that contains it.
const Drive* drive_of_path(const std::vector<Drive>& drives, const std::string& path) {
  const Drive* best = nullptr;
  for (const auto& d : drives) {
    const std::string& mp = d.mount_point;
    bool inside = mp == "/" || path == mp || path.rfind(mp + "/", 0) == 0;
    if (inside && (!best || mp.size() > best->mount_point.size())) best = &d;
  }
  return best;
}

std::string cwd() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

}  // namespace

std::vector<std::string> QMX_GETDRIVES() { return drive_entries(system_drives(), ready); }

std::vector<std::string> drive_entries(const std::vector<Drive>& drives, bool (*is_ready)(const std::string&)) {
  std::vector<std::string> entries;
  for (const auto& d : drives) {
    if (d.label.rfind("PENDR", 0) == 0 && !is_ready(d.mount_point)) continue;
    entries.push_back(std::string(1, d.letter) + " " + d.label);
  }
  auto rank = [](const std::string& e) {
    std::string k = e.substr(2, 5);
    return k == "DISCO" ? 0 : k == "PENDR" ? 1 : 2;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return entries;
}

std::string _QMX_FT_DEFAULT(const std::string& drive) {
  auto drives = system_drives();
  if (!drive.empty() && std::isalpha(static_cast<unsigned char>(drive[0]))) {
    if (const Drive* d = find_drive(drives, drive[0])) {
      std::error_code ec;
      fs::current_path(d->mount_point, ec);
    }
  }
  const Drive* cur = drive_of_path(drives, cwd());
  return std::string(1, cur ? cur->letter : 'C');
}

bool _QMX_DISKREADY(const std::string& drive, bool change) {
  auto drives = system_drives();
  const std::string here = cwd();
  const Drive* d = nullptr;
  if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0])))
    d = drive_of_path(drives, here);
  else
    d = find_drive(drives, drive[0]);
  if (!d) return false;
  if (!change) return ready(d->mount_point);
  std::error_code ec;
  fs::current_path(d->mount_point, ec);
  if (ec) return false;
  fs::current_path(here, ec);
  return true;
}

// ---- environment and system facts ----

std::vector<std::string> QMX_GETENVIRONARRAY() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::pair<std::string, std::size_t> QMX_GETENVIRONTXT() {
  auto all = QMX_GETENVIRONARRAY();
  std::string text;
  for (const auto& s : all) text += s + "\r\n";
  return {text, all.size()};
}

std::vector<std::string>& AQMXSYSINFO() {
  static std::vector<std::string> info;
  return info;
}

namespace {

std::string env_or_empty(const char* name) { return platform::env_get(name).value_or(""); }

std::string giga(double bytes) { return platform::trim(platform::str_columns(bytes / 1e9, 10, 2)); }
std::string kilo_million(double bytes) {
  return platform::trim(platform::str_columns(bytes / 1024.0 / 1e6, 9, 3));
}

// kB figures of /proc/meminfo.
double meminfo(const std::string& key) {
  std::ifstream f("/proc/meminfo");
  std::string name;
  double value = 0;
  std::string unit;
  while (f >> name >> value) {
    std::getline(f, unit);
    if (name == key + ":") return value * 1024.0;
  }
  return 0;
}

std::string public_address() {
  auto r = platform::http::get(platform::settings::ip_echo_url(), {}, {20, 60});
  if (r.outcome == platform::http::Response::Outcome::NoHandle) return "NIL";
  if (!r.ok()) {
    errorlog::RunTimeError e;
    e.gencode = 1001;
    e.subsystem = "WINOLE";
    e.subcode = 1001;
    e.description = r.error;
    e.operation = "SEND";
    errorlog::raise(e);
    throw errorlog::GuardedError(e);
  }
  // Blanks and line ends around the address do not count.
  const std::string ws = " \t\r\n";
  const auto first = r.body.find_first_not_of(ws);
  if (first == std::string::npos) return "";
  const auto last = r.body.find_last_not_of(ws);
  return r.body.substr(first, last - first + 1).substr(0, 16);
}

}  // namespace

std::vector<std::string> QMX_GETSYSINFO(bool keep, const std::string& caller,
                                        const std::string& caller_of_caller) {
  const std::string public_ip = public_address();
  auto drives = system_drives();
  const std::string here = cwd();
  const Drive* cur = drive_of_path(drives, here);
  std::string folder = here;
  if (cur && cur->mount_point != "/") folder = here.substr(cur->mount_point.size());
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);

  struct utsname u {};
  uname(&u);
  struct statvfs vfs {};
  double total = 0, avail = 0;
  if (statvfs(here.c_str(), &vfs) == 0) {
    total = static_cast<double>(vfs.f_blocks) * static_cast<double>(vfs.f_frsize);
    avail = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  }
  struct sysinfo si {};
  sysinfo(&si);
  const double unit = static_cast<double>(si.mem_unit ? si.mem_unit : 1);
  const double ram_total = static_cast<double>(si.totalram) * unit;
  double ram_free = meminfo("MemAvailable");
  if (ram_free == 0) ram_free = static_cast<double>(si.freeram) * unit;
  const double virt_free = std::max(0.0, meminfo("CommitLimit") - meminfo("Committed_AS"));

  std::string compiler;
#if defined(__clang__)
  compiler = std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  compiler = std::string("GCC ") + __VERSION__;
#endif
  std::string runtime;
#if defined(_GLIBCXX_RELEASE)
  runtime = "libstdc++ " + std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")";
#else
  runtime = "C++ " + std::to_string(__cplusplus);
#endif

  const std::string host = platform::host_name();
  std::vector<std::string> info = {
      std::string(1, cur ? cur->letter : 'C') + ":/" + folder,
      env_or_empty("TEMP"),
      caller,
      caller_of_caller,
      std::string(u.sysname) + " " + u.release + " " + u.version,
      env_or_empty("OS"),
      platform::host_first_address(),
      public_ip,
      giga(total),
      giga(avail),
      host,
      env_or_empty("USERNAME"),
      host,
      env_or_empty("LOGONSERVER"),
      runtime,
      compiler,
      kilo_million(ram_total),
      kilo_million(ram_free),
      kilo_million(virt_free),
      kilo_million(ram_free),
      env_or_empty("CLIENTNAME"),
      env_or_empty("SESSIONNAME"),
      env_or_empty("COMPUTERNAME"),
  };
  if (keep) AQMXSYSINFO() = info;
  return info;
}

std::vector<std::pair<std::string, std::string>> QMX_GETMACADDRESS(const std::string& sys_class_net) {
  struct Adapter {
    int index;
    std::string name, mac;
  };
  std::vector<Adapter> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sys_class_net, ec)) {
    // Physical adapters have a device behind them; virtual ones do not.
    if (!fs::exists(entry.path() / "device")) continue;
    std::ifstream a(entry.path() / "address");
    std::string mac;
    a >> mac;
    if (mac.empty() || mac == "00:00:00:00:00:00") continue;
    int index = 0;
    std::ifstream i(entry.path() / "ifindex");
    i >> index;
    found.push_back({index, entry.path().filename().string(), platform::upper(mac)});
  }
  std::sort(found.begin(), found.end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : found) out.emplace_back(f.name, f.mac);
  return out;
}

std::pair<std::string, std::string> QMX_GETLIBVERSION() { return {"1.0", "20140122"}; }

}  // namespace utillib
