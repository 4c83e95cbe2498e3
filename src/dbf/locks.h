// Byte-range locks between processes as the FoxPro family takes them:
// open-file-description locks (fcntl F_OFD_SETLK), which conflict with the
// POSIX record locks of the other programs and between two opens inside
// one process. A lock that another program holds for one operation at a
// time (the index lock, the memo file's lock) is waited for, but not
// forever: after the wait the user is asked whether to keep waiting, as
// for a locked table.
#pragma once

#include <cstdint>
#include <string>

namespace dbf::detail {

// A lock never waited for: false when another open holds it (errno set).
bool ofd_lock(int fd, short type, std::int64_t start, std::int64_t len);

// How long such a lock is waited for before the question, in milliseconds
// (10 seconds unless a test shortens it).
void set_lock_wait(int ms);
int lock_wait();

// Takes the lock, waiting at most lock_wait(); while another program still
// holds it then, asks "Archivo <file> bloqueado por otro usuario,
// Reintenta (S/N)?" (title "Pregunta") and waits again after yes. False
// after no (errno EAGAIN) or when the lock cannot be had for another reason
// (errno tells).
bool ofd_lock_bounded(int fd, short type, std::int64_t start, std::int64_t len, const std::string& file);

}  // namespace dbf::detail
