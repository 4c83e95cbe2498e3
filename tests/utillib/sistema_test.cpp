/*
 * Exercises utillib's system helpers against real local processes. Throwaway Python FTP and HTTP
 * servers are spawned per test, and each announces its chosen port through a file. The tests point
 * the helpers at them through host strings or environment variables. Every test works in its own
 * temporary folder and switches the current folder to it where a helper writes traces relative to
 * it. Drive listing is checked on a hand-built mount list, MAC lookup on a made-up adapter tree,
 * and URL opening through a shell script that records its first argument.
 */
#include "utillib/sistema.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "support/files.h"

// Passed to posix_spawn so the Python child inherits the test's environment, including any
// variables the test has set.
extern char** environ;

namespace fs = std::filesystem;
using utillib::Drive;
using utillib::Mount;

namespace {

// Makes an empty folder unique to this process and call: the pid keeps separate test processes
// apart and the static counter keeps repeated calls apart. For example, the first call with tag
// ftp in pid 4242 gives zorv_sis_ftp_4242_0. Anything left under that name is removed first.
fs::path temp_dir(const std::string& tag) {
  static int n = 0;
  fs::path d = fs::temp_directory_path() / ("zorv_sis_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(n++));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A Python server started for one test: it writes its port to a file and is
// killed when the test ends.
class LocalServer {
 public:
  // Writes the script into the folder and runs it with the folder and the port file as its two
  // arguments. It then polls up to 200 times at 25 ms, about 5 s, for the port file. If the spawn
  // fails or the file never appears, port() stays 0, which each test checks with ASSERT_GT before
  // use.
  LocalServer(const fs::path& dir, const std::string& script) {
    const fs::path py = dir / "server.py";
    std::ofstream(py) << script;
    port_file_ = dir / "port";
    // The script reads the folder as sys.argv[1] and the port file as sys.argv[2].
    std::vector<std::string> argv = {ZORV_PYTHON, py.string(), dir.string(), port_file_.string()};
    std::vector<char*> args;
    // posix_spawn takes an array of char*, so pointers into the strings of argv are collected;
    // argv must outlive the call, and the array must end in nullptr.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    platform::SpawnFiles files;
    // A failed spawn leaves pid_ at 0, which skips the polling loop and makes the destructor do
    // nothing.
    if (posix_spawn(&pid_, args[0], files.actions(), nullptr, args.data(), environ) != 0) pid_ = 0;
    for (int i = 0; i < 200 && pid_ && !fs::exists(port_file_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Both servers write the port to a .tmp file and then rename it, so once the name exists its
    // contents are complete.
    if (fs::exists(port_file_)) port_ = std::atoi(zorvtest::read_file(port_file_).c_str());
  }
  // The servers loop forever, so they are stopped with SIGTERM and reaped with waitpid to leave no
  // zombie behind.
  ~LocalServer() {
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  fs::path port_file_;
};

// Changes the current folder for one scope.
struct InFolder {
  // Saves the folder before changing it so the destructor can restore it; tests that delete the
  // folder restore it earlier by hand through old.
  explicit InFolder(const fs::path& p) : old(fs::current_path()) { fs::current_path(p); }
  ~InFolder() { fs::current_path(old); }
  fs::path old;
};

// Minimal FTP server: it logs every command line to commands.log and accepts only the password the
// tests use. It opens one passive listener per PASV, refuses STOR of names starting with fail with
// a 553, and stores uploads under up/ by the name sent.
const char* const kFtpServer = R"PY(
import os, socket, sys, threading
root, port_file = sys.argv[1], sys.argv[2]
os.makedirs(os.path.join(root, 'up'), exist_ok=True)
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(5)
open(port_file + '.tmp', 'w').write(str(srv.getsockname()[1])); os.rename(port_file + '.tmp', port_file)
def handle(conn):
    f = conn.makefile('rb'); pasv = None
    def send(s): conn.sendall((s + '\r\n').encode('latin-1'))
    send('220 ready')
    for raw in f:
        line = raw.decode('latin-1').rstrip('\r\n'); cmd, _, arg = line.partition(' '); cmd = cmd.upper()
        with open(os.path.join(root, 'commands.log'), 'a') as log: log.write(line + '\n')
        if cmd == 'USER': send('331 password please')
        elif cmd == 'PASS': send('230 welcome' if arg == 'secret' else '530 Login incorrect.')
        elif cmd == 'PWD': send('257 "/" is the current directory')
        elif cmd == 'TYPE': send('200 Type set')
        elif cmd == 'PASV':
            pasv = socket.socket(); pasv.bind(('127.0.0.1', 0)); pasv.listen(1); p = pasv.getsockname()[1]
            send('227 Entering Passive Mode (127,0,0,1,%d,%d)' % (p // 256, p % 256))
        elif cmd == 'STOR':
            if arg.startswith('fail'):
                send('553 Could not create file.'); pasv.close(); pasv = None; continue
            send('150 Ok to send data.'); d, _ = pasv.accept(); data = b''
            while True:
                b = d.recv(65536)
                if not b: break
                data += b
            d.close(); pasv.close(); pasv = None
            open(os.path.join(root, 'up', arg), 'wb').write(data); send('226 Transfer complete.')
        elif cmd == 'QUIT': send('221 Goodbye.'); break
        else: send('502 Command not implemented.')
    conn.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
)PY";

// Answers every GET with a fixed address that has leading blanks and a trailing newline, so the
// test can see that the helper trims it.
const char* const kEchoServer = R"PY(
import http.server, os, sys
port_file = sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'  203.0.113.77\n'
        self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(port_file + '.tmp', 'w').write(str(s.server_address[1])); os.rename(port_file + '.tmp', port_file)
s.serve_forever()
)PY";

// Neither call reaches the network. An empty file list succeeds even though nothing listens on
// port 1, and an empty password fails with the not-initialised message. Neither call leaves a
// trace file.
TEST(SendFtp, RefusalsBeforeAnyConnection) {
  auto dir = temp_dir("ftp0");
  InFolder in(dir);
  EXPECT_EQ(utillib::QMX_SENDFTP("127.0.0.1:1", "u", "p", {}).ok, true);
  auto r = utillib::QMX_SENDFTP("ftp.example", "u", "", {"a.txt"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "No se ha podido conectar con el servidor FTP ftp.example;" + platform::W("Conexión no inicializada"));
  EXPECT_FALSE(fs::exists(dir / "ftp-2.log"));
  fs::remove_all(dir);
}

// Three sessions against the local FTP server, each expected to leave one trace named ftp-N.log in
// the work folder.
TEST(SendFtp, UploadsInOrderStopsAtFirstFailureAndMasksPassword) {
  auto dir = temp_dir("ftp");
  LocalServer server(dir, kFtpServer);
  ASSERT_GT(server.port(), 0);
  auto work = dir / "work";
  fs::create_directories(work);
  InFolder in(work);
  // The CR LF and the raw bytes check that uploads are byte for byte. The file in sub checks that
  // only the bare name, space included, reaches the server.
  std::ofstream("a.txt") << "alpha\r\n";
  std::ofstream("fail.txt") << "x";
  std::ofstream("c.txt") << "gamma";
  fs::create_directories("sub");
  std::ofstream("sub/b b.bin", std::ios::binary) << std::string("\x00\x01\xff", 3);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  auto ok = utillib::QMX_SENDFTP(host, "ana", "secret", {"a.txt", "sub/b b.bin"});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "");
  EXPECT_EQ(zorvtest::read_file(dir / "up" / "a.txt"), "alpha\r\n");
  EXPECT_EQ(zorvtest::read_file(dir / "up" / "b b.bin"), std::string("\x00\x01\xff", 3));

  // fail.txt gets a 553, so c.txt is stored and fail.txt is tried, but the session must stop
  // before later.txt, which has no local file at all. This failure leaves the message empty.
  auto stop = utillib::QMX_SENDFTP(host, "ana", "secret", {"c.txt", "fail.txt", "a.txt", "later.txt"});
  EXPECT_FALSE(stop.ok);
  EXPECT_EQ(stop.message, "");
  EXPECT_TRUE(fs::exists(dir / "up" / "c.txt"));

  // A 530 reply at login is reported with the server's own reply text appended.
  auto denied = utillib::QMX_SENDFTP(host, "ana", "wrong", {"a.txt"});
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.message, "No se ha podido conectar con el servidor FTP " + host +
                                platform::W(";Respuesta del servidor: ") + "530 Login incorrect.");

  // One trace per session, numbered from 2; the password never appears.
  for (const char* name : {"ftp-2.log", "ftp-3.log", "ftp-4.log"}) {
    ASSERT_TRUE(fs::exists(name)) << name;
    const std::string trace = zorvtest::read_file(name);
    EXPECT_EQ(trace.find("secret"), std::string::npos) << name;
  }
  // The masked PASS line is looked for in the first session's trace only.
  EXPECT_NE(zorvtest::read_file("ftp-2.log").find("PASS ******"), std::string::npos);
  const std::string commands = zorvtest::read_file(dir / "commands.log");
  EXPECT_NE(commands.find("STOR fail.txt"), std::string::npos);
  EXPECT_EQ(commands.find("STOR later.txt"), std::string::npos);
  EXPECT_NE(commands.find("QUIT"), std::string::npos);
  // Leaves the folder before deleting it; InFolder's destructor then changes to the same place
  // again.
  fs::current_path(in.old);
  fs::remove_all(dir);
}

TEST(SendFtp, NoServerIsConnectionNotStarted) {
  auto dir = temp_dir("ftp1");
  InFolder in(dir);
  // Nothing listens on port 1 of the loopback.
  std::ofstream("a.txt") << "x";
  // A link planted under the first trace's name counts as taken: the file
  // it names is not made, and the trace gets the next name.
  fs::create_symlink(dir / "made-through-the-link.txt", "ftp-2.log");
  // The helper must not write through the link; the trace moves on to ftp-3.log, which still
  // records the host it tried.
  auto r = utillib::QMX_SENDFTP("127.0.0.1:1", "u", "p", {"a.txt"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "No se ha podido conectar con el servidor FTP 127.0.0.1:1;" + platform::W("Conexión no inicializada"));
  EXPECT_FALSE(fs::exists(dir / "made-through-the-link.txt"));
  EXPECT_TRUE(fs::is_symlink("ftp-2.log"));
  EXPECT_NE(zorvtest::read_file("ftp-3.log").find("127.0.0.1"), std::string::npos);
  fs::current_path(in.old);
  fs::remove_all(dir);
}

// Eight mounts go in and five drives are expected out, with the root first as C. The letters run D
// for the removable mount, E for the network share and F for /home. drive_entries lists fixed
// disks first, then the rest by letter, and skips any mount point the predicate reports as not
// ready. Labels are padded to 15 characters.
TEST(Drives, LettersLabelsAndOrder) {
  std::vector<Mount> mounts = {
      {"proc", "/proc", "proc", false},
      {"/dev/sdb1", "/media/usb", "vfat", true},
      {"/dev/sda1", "/", "ext4", false},
      {"/dev/sr0", "/media/cdrom", "iso9660", true},
      {"srv:/share", "/mnt/share", "nfs4", false},
      {"/dev/sda2", "/home", "ext4", false},
      {"/dev/sdc1", "/media/empty", "vfat", true},
      {"tmpfs", "/run", "tmpfs", false},
  };
  auto drives = utillib::drives_of(mounts);
  ASSERT_EQ(drives.size(), 5u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].mount_point, "/");
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[1].label, "PENDRIVE/USB   ");
  EXPECT_EQ(drives[2].label, "UNIDAD DE RED  ");
  EXPECT_EQ(drives[3].mount_point, "/home");
  auto entries = utillib::drive_entries(drives, [](const std::string& mp) { return mp != "/media/empty"; });
  EXPECT_EQ(entries, (std::vector<std::string>{"C DISCO RIGIDO   ", "F DISCO RIGIDO   ", "D PENDRIVE/USB   ",
                                               "E UNIDAD DE RED  "}));
  // Each real entry is a letter, a blank and the 15-character label, 17 characters in all.
  for (const auto& e : utillib::QMX_GETDRIVES()) EXPECT_EQ(e.size(), 17u) << e;
  // An empty path is expected to count as ready, with or without the second argument.
  EXPECT_TRUE(utillib::_QMX_DISKREADY(""));
  EXPECT_TRUE(utillib::_QMX_DISKREADY("", true));
  EXPECT_EQ(utillib::_QMX_FT_DEFAULT().size(), 1u);
}

// The probe value holds an equals sign, so the test also checks that the entry is kept whole as
// NAME=a=b. The text form must end in CR LF, and its count must match the array's size.
TEST(Environment, ArrayAndTextAgree) {
  setenv("ZORV_SIS_PROBE", "a=b", 1);
  auto all = utillib::QMX_GETENVIRONARRAY();
  auto [text, count] = utillib::QMX_GETENVIRONTXT();
  EXPECT_EQ(count, all.size());
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_NE(std::find(all.begin(), all.end(), "ZORV_SIS_PROBE=a=b"), all.end());
  unsetenv("ZORV_SIS_PROBE");
}

// Points the public-address lookup at the local echo server and fixes TEMP and LOGONSERVER so
// items 1 and 13 have known values. The variables are undone right after the call.
TEST(SysInfo, TwentyThreeItemsWithPublicAddressFromEcho) {
  auto dir = temp_dir("echo");
  LocalServer server(dir, kEchoServer);
  ASSERT_GT(server.port(), 0);
  setenv("ZORVTAK_IP_ECHO_URL", ("http://127.0.0.1:" + std::to_string(server.port()) + "/").c_str(), 1);
  setenv("TEMP", "/tmp/zt", 1);
  unsetenv("LOGONSERVER");
  auto info = utillib::QMX_GETSYSINFO(true, "CALLER", "OUTER");
  unsetenv("ZORVTAK_IP_ECHO_URL");
  unsetenv("TEMP");
  ASSERT_EQ(info.size(), 23u);
  // Item 0 must have :/ at positions 1 and 2, after a single leading character.
  EXPECT_EQ(info[0].substr(1, 2), ":/");
  EXPECT_EQ(info[1], "/tmp/zt");
  EXPECT_EQ(info[2], "CALLER");
  EXPECT_EQ(info[3], "OUTER");
  EXPECT_EQ(info[7], "203.0.113.77");
  EXPECT_EQ(info[10], platform::host_name());
  EXPECT_EQ(info[12], info[10]);
  EXPECT_EQ(info[13], "");
  // Items that must be a single non-empty word with no blanks.
  for (int i : {8, 9, 16, 17, 18, 19}) {
    EXPECT_FALSE(info[i].empty()) << i;
    EXPECT_EQ(info[i].find(' '), std::string::npos) << i;
  }
  // Item 16 must have exactly three characters after its first dot; for x.abc, 5 - 1 = 4.
  EXPECT_EQ(info[16].size() - info[16].find('.'), 4u) << info[16];
  // AQMXSYSINFO is expected to give the same 23 items as the call above.
  EXPECT_EQ(utillib::AQMXSYSINFO(), info);
  fs::remove_all(dir);
}

// The opener script writes its first argument to a temporary file and renames it to seen, so the
// test never reads a half-written file.
TEST(WebOpen, OpenerGetsTheUrlAsOneArgument) {
  auto dir = temp_dir("web");
  const fs::path opener = dir / "opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/seen.$$\"\nmv \"$(dirname \"$0\")/seen.$$\" \"$(dirname \"$0\")/seen\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  setenv("ZORVTAK_URL_OPENER", opener.c_str(), 1);
  // The URL carries shell syntax; if a shell ran it, the touch would create a file. The test
  // checks that the URL arrives unchanged as one argument and that nothing is made.
  const std::string url = "http://example.test/?a=1&b=$(touch pwned); echo x";
  auto r = utillib::QMX_GETWEBDEFAULT(url);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(zorvtest::read_file(dir / "seen"), url);
  fs::remove(dir / "seen");
  // The test polls up to 200 × 25 ms for seen, as the opener may still be running when ABRIRWEB
  // returns.
  utillib::ABRIRWEB("mailto:ana@example.test");
  for (int i = 0; i < 200 && !fs::exists(dir / "seen"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(zorvtest::read_file(dir / "seen"), "mailto:ana@example.test");
  EXPECT_FALSE(fs::exists("pwned"));

  // A missing opener is reported with the command line and error number 2, right-aligned; 2 is
  // ENOENT on POSIX.
  setenv("ZORVTAK_URL_OPENER", "zorv-no-such-opener", 1);
  r = utillib::QMX_GETWEBDEFAULT("http://x/");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "ERROR DE EJECUCION PROGRAMA EXTERNO zorv-no-such-opener http://x/" +
                           platform::W(" ERROR Nº:   2"));
  unsetenv("ZORVTAK_URL_OPENER");

  fs::remove_all(dir);
}

// Builds an adapter tree with one folder per adapter holding address and ifindex, plus a device
// subfolder only for physical ones. Only physical adapters with an address are expected, sorted by
// ifindex and upper-cased. lo and br0 drop as non-physical, and usb0 drops for its empty address.
TEST(MacAddress, PhysicalAdaptersWithAddressInIndexOrder) {
  auto dir = temp_dir("net");
  auto adapter = [&](const std::string& name, int index, const std::string& mac, bool physical) {
    fs::create_directories(dir / name);
    if (physical) fs::create_directories(dir / name / "device");
    std::ofstream(dir / name / "address") << mac << "\n";
    std::ofstream(dir / name / "ifindex") << index << "\n";
  };
  adapter("wlan0", 3, "aa:bb:cc:dd:ee:0f", true);
  adapter("eth0", 2, "00:1a:2b:3c:4d:5e", true);
  adapter("lo", 1, "00:00:00:00:00:00", false);
  adapter("br0", 4, "02:42:ac:11:00:02", false);
  adapter("usb0", 5, "", true);
  auto macs = utillib::QMX_GETMACADDRESS(dir.string());
  EXPECT_EQ(macs, (std::vector<std::pair<std::string, std::string>>{{"eth0", "00:1A:2B:3C:4D:5E"},
                                                                    {"wlan0", "AA:BB:CC:DD:EE:0F"}}));
  EXPECT_EQ(utillib::QMX_GETLIBVERSION(), (std::pair<std::string, std::string>{"1.0", "20140122"}));
  fs::remove_all(dir);
}

}  // namespace
