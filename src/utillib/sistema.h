// System, network, drive and web helpers of the library.
//
// Drives: mount points stand in for drive letters. The root file system is
// "C"; every other mount of a real file system follows from "D" on, in the
// order of the mount table (/proc/self/mounts). Removable block devices are
// the "PENDRIVE/USB" kind, network file systems (nfs, cifs, smb, sshfs ...)
// the "UNIDAD DE RED" kind, the rest of the real ones fixed disks; optical
// media and pseudo file systems get no letter. Paths use "/".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace utillib {

struct Outcome {
  bool ok = false;
  std::string message;
};

// Opens a URL or mail address with the user's programs, without waiting.
void ABRIRWEB(const std::string& url);
// Same, waiting for the opener to end; {false, message} when it cannot start.
Outcome QMX_GETWEBDEFAULT(const std::string& url);
// Opens the URL in a browser driven by automation (Chromium through
// chromedriver, ZORVTAK_BROWSER_DRIVER; headless without a display) and puts
// each value into the page's element of that id (ids the page lacks are
// skipped). {true, ""} once done, the browser left open; {false, "Internet
// Explorer no disponible... " + reason} when no browser can be driven. An
// error of the browser on the way is a run-time error.
Outcome QMX_GETWEBIE(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& third = "");
// Ends the browsers QMX_GETWEBIE left open in this run, as the end of the
// run does (a browser on the desktop stays with the user).
void web_sessions_close();

// Uploads files by FTP into the login folder. `server` may carry ":port".
// The dialogue is traced into ftp-N.log in the current folder, password
// masked.
Outcome QMX_SENDFTP(const std::string& server, const std::string& user, const std::string& password,
                    const std::vector<std::string>& files);

// One mount of the mount table.
struct Mount {
  std::string device, mount_point, fs_type;
  bool removable = false;
};
struct Drive {
  char letter;
  std::string label;  // 15 characters
  std::string mount_point;
};
// Letters for a mount table (see above), in letter order.
std::vector<Drive> drives_of(const std::vector<Mount>& mounts);
// The machine's drives.
std::vector<Drive> system_drives();

// Entries "X LABEL" of the drives: removable ones only when `ready` says so,
// fixed first, then removable, then network, letters in order within a kind.
std::vector<std::string> drive_entries(const std::vector<Drive>& drives, bool (*ready)(const std::string&));

std::vector<std::string> QMX_GETDRIVES();
bool _QMX_DISKREADY(const std::string& drive = "", bool change = false);
std::string _QMX_FT_DEFAULT(const std::string& drive = "");

std::vector<std::string> QMX_GETENVIRONARRAY();
std::pair<std::string, std::size_t> QMX_GETENVIRONTXT();

// The 23 texts; `caller` and `caller_of_caller` are items 3 and 4.
std::vector<std::string> QMX_GETSYSINFO(bool keep = false, const std::string& caller = "",
                                        const std::string& caller_of_caller = "");
std::vector<std::string>& AQMXSYSINFO();

// {description, MAC} of the physical adapters under `sys_class_net`.
std::vector<std::pair<std::string, std::string>> QMX_GETMACADDRESS(
    const std::string& sys_class_net = "/sys/class/net");

std::pair<std::string, std::string> QMX_GETLIBVERSION();  // {"1.0", "20140122"}

}  // namespace utillib
