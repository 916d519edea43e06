// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/posix_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/dos_names.h"
#include "files/dos_stamp.h"

// VERTO_HOST_FALLBACKS builds the host as on a system without statx,
// renameat2 and copy_file_range (an older kernel, another POSIX system), so
// that the paths taken there stay tested.
#if !defined(VERTO_HOST_FALLBACKS) && defined(RENAME_NOREPLACE) && defined(RENAME_EXCHANGE)
#define VERTO_HAVE_RENAME_FLAGS 1
#endif
#if !defined(VERTO_HOST_FALLBACKS) && defined(STATX_BTIME)
#define VERTO_HAVE_STATX 1
#endif

namespace verto::files {
namespace {

// The signals that end a run as a break does. SIGQUIT is among them: the
// prompt turns the terminal's own keys off, so one can only come from
// another process, and it must not leave the terminal raw behind it.
constexpr std::array<int, 4> kBreakSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kMaxTransfer = 0xFFFF;

// Set by the signal handler, taken by the next DOS request. A signal handler
// can reach no object, so this one flag is the process's.
volatile std::sig_atomic_t break_pending = 0;

extern "C" void MarkBreak(int) { break_pending = 1; }

// Set by HoldBreaks: the run's result is in place, and a break is only noted.
bool breaks_held = false;

// Raised by the program's own faults; blocking them would hide the fault.
constexpr std::array<int, 6> kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

PosixDosObserver* observer = nullptr;

// fsync, told to the observer when it succeeds.
int SyncAndNote(int fd) {
  const int result = fsync(fd);
  if (result == 0 && observer != nullptr) observer->Synced(fd);
  return result;
}

void NoteMove(int base, const std::string& from, const std::string& to) {
  if (observer != nullptr) observer->BeforeMove(base, from, to);
}

void TakePendingBreak() {
  if (break_pending != 0 && !breaks_held) {
    break_pending = 0;
    base::EndProgram(base::kExitBreak);
  }
}

// ---- errno to DOS error codes.

DosError MapErrno(int error, DosError otherwise) {
  switch (error) {
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
    case ENOTEMPTY:
    case EXDEV:
    case ENOSPC:
    case EDQUOT:
      return DosError::kAccessDenied;
    case EBADF:
      return DosError::kInvalidHandle;
    default:
      return otherwise;
  }
}

// ---- Names.

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// A DOS name turned into a host path: the directory part with each
// component replaced by the existing entry it names.
struct HostName {
  std::string dir;             ///< "" (the base directory itself), or a path ending with '/'.
  std::string leaf;            ///< The last component; empty after a trailing separator.
  bool missing_dir = false;    ///< A directory component names no entry.
  bool no_descriptor = false;  ///< A directory could not be searched: no descriptor left.

  std::string Path() const { return dir + leaf; }
  const char* DirOrDot() const { return dir.empty() ? "." : dir.c_str(); }
};

// The entry of the directory base/dir whose name equals component ignoring
// case: the exact name when it exists, else the byte-wise smallest match.
// *no_descriptor tells that the directory could not be read for want of a
// free descriptor (the lookup then cannot tell whether the entry exists).
std::optional<std::string> FindEntry(int base, const std::string& dir, const std::string& component,
                                     bool* no_descriptor) {
  struct stat st;
  const std::string exact = dir + component;
  if (fstatat(base, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return component;
  if (errno != ENOENT) return std::nullopt;
  const int fd = openat(base, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) *no_descriptor = true;
    return std::nullopt;
  }
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (IsDotEntry(name) || !SameIgnoringCase(name, component)) continue;
    if (!best || name < *best) best = std::string(name);
  }
  closedir(stream);
  return best;
}

// Resolves name relative to base (AT_FDCWD or a directory descriptor). With
// match_leaf the last component is matched too, else it stays as spelled.
HostName Resolve(int base, std::string_view name, bool match_leaf) {
  std::vector<std::string> parts = SplitComponents(name);
  HostName host;
  std::size_t first = 0;
  if (parts.size() > 1 && parts[0].empty()) {
    host.dir.assign(1, '/');
    first = 1;
  }
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    if (IsDotEntry(part) || host.missing_dir) {
      host.dir += part + "/";
      continue;
    }
    std::optional<std::string> found = FindEntry(base, host.dir, part, &host.no_descriptor);
    if (!found) host.missing_dir = true;
    host.dir += (found ? *found : part) + "/";
  }
  host.leaf = parts.back();
  if (match_leaf && !host.missing_dir && !host.leaf.empty() && !IsDotEntry(host.leaf)) {
    std::optional<std::string> found = FindEntry(base, host.dir, host.leaf, &host.no_descriptor);
    if (found) host.leaf = *found;
  }
  return host;
}

DosError NameError(int error, const HostName& host) {
  if (host.no_descriptor) return DosError::kTooManyOpenFiles;
  if (error == ENOENT && host.missing_dir) return DosError::kPathNotFound;
  return MapErrno(error, DosError::kGeneralFailure);
}

int BaseFd(DirToken dir) { return dir == kCurrentDirectory ? AT_FDCWD : dir; }

// An existing entry named inside a held directory.
struct FoundEntry {
  int base = AT_FDCWD;
  std::string path;
  struct stat st {};
};

DosError StatInside(DirToken dir, std::string_view name, FoundEntry* found) {
  if (HasDrive(name)) return DosError::kPathNotFound;
  found->base = BaseFd(dir);
  const HostName host = Resolve(found->base, name, true);
  found->path = host.Path();
  if (fstatat(found->base, found->path.c_str(), &found->st, 0) != 0) return NameError(errno, host);
  return DosError::kNone;
}

// ---- Stamps.

std::optional<std::time_t> UnpackStamp(std::uint32_t stamp) {
  const std::uint32_t time = stamp & 0xFFFF;
  const std::uint32_t date = stamp >> 16;
  std::tm local{};
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_min = static_cast<int>(time >> 5 & 0x3F);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_mon = static_cast<int>(date >> 5 & 0x0F) - 1;
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return when;
}

// ---- Attributes.

bool IsReadOnly(int base, const std::string& path, const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0 || faccessat(base, path.c_str(), W_OK, AT_EACCESS) != 0;
}

// ---- Memory.

std::uint64_t MappedBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) return 0;
  std::uint64_t pages = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  const long page_size = sysconf(_SC_PAGESIZE);
  return page_size > 0 ? pages * static_cast<std::uint64_t>(page_size) : 0;
}

// The bytes the process can still map; *limited tells whether an
// address-space limit set the figure.
std::uint64_t AvailableBytes(bool* limited) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    *limited = true;
    const std::uint64_t cap = limit.rlim_cur;
    const std::uint64_t used = MappedBytes();
    return cap > used ? cap - used : 0;
  }
  *limited = false;
#ifdef _SC_AVPHYS_PAGES
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
#endif
  return 0xFFFFFFFFu;
}

std::string CurrentPath() {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

DosError AdoptDescriptor(int fd, Handle* handle) {
  if (fd > 0xFFFF) {  // Handles are 16 bits wide.
    close(fd);
    return DosError::kTooManyOpenFiles;
  }
  *handle = static_cast<Handle>(fd);
  return DosError::kNone;
}

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

PosixDosObserver* SetPosixDosObserver(PosixDosObserver* next) {
  PosixDosObserver* previous = observer;
  observer = next;
  return previous;
}

DosError PosixDos::Adopt(int fd, Handle* handle) {
  const DosError error = AdoptDescriptor(fd, handle);
  if (error != DosError::kNone) return error;
  if (descriptors_.size() <= *handle) descriptors_.resize(std::size_t{*handle} + 1);
  descriptors_[*handle] = Descriptor{0, false, 0};
  return error;
}

std::int64_t PosixDos::KnownPosition(Handle handle) const {
  return handle < descriptors_.size() ? descriptors_[handle].position : -1;
}

void PosixDos::NotePosition(Handle handle, std::int64_t position) {
  if (handle >= descriptors_.size()) {
    if (position < 0) return;
    descriptors_.resize(std::size_t{handle} + 1);
  }
  descriptors_[handle].position = position;
}

void PosixDos::StartWriteback(Handle handle, std::uint64_t written) {
  // A file to be published is synced before it takes its name; the
  // disk that starts on it only then keeps the program waiting for all of
  // it. Started every 8 MiB, its writing goes on beside the program's work.
  // No waiting here, and no error: the Commit's sync reports what failed.
  constexpr std::uint64_t kWritebackStep = 8u << 20;
  if (handle >= descriptors_.size() || !descriptors_[handle].early_writeback) return;
  Descriptor& descriptor = descriptors_[handle];
  descriptor.unsent += written;
  if (descriptor.unsent < kWritebackStep) return;
  descriptor.unsent = 0;
#ifdef __linux__
  if (sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 && observer != nullptr) {
    observer->WritebackStarted(handle);
  }
#endif
}

PosixDos::PosixDos() {
  break_pending = 0;
  breaks_held = false;
  struct sigaction action {};
  action.sa_handler = MarkBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // No SA_RESTART: a blocked read returns so the break is seen.
  for (std::size_t i = 0; i < kBreakSignals.size(); ++i) {
    sigaction(kBreakSignals[i], &action, &old_actions_[i]);
  }
  // A reader that goes away shows as a failed write, not a killed process
  // that leaves its work file behind.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old_pipe_action_);
  // Past the file-size limit (ulimit -f) a write fails with EFBIG, which
  // Write reports as a full disk, instead of the process being killed with
  // its temporaries left behind.
  sigaction(SIGXFSZ, &ignore, &old_file_size_action_);
}

PosixDos::~PosixDos() {
  for (const auto& [fd, path] : held_dirs_) close(fd);
  // The mask HoldBreaks changed comes back first, while the break handler
  // is still there to take what waited; the next host starts afresh.
  if (mask_held_) sigprocmask(SIG_SETMASK, &mask_before_hold_, nullptr);
  break_pending = 0;
  breaks_held = false;
  for (std::size_t i = 0; i < kBreakSignals.size(); ++i) {
    sigaction(kBreakSignals[i], &old_actions_[i], nullptr);
  }
  sigaction(SIGPIPE, &old_pipe_action_, nullptr);
  sigaction(SIGXFSZ, &old_file_size_action_, nullptr);
}

DosError PosixDos::Open(std::string_view name, Handle* handle) {
  TakePendingBreak();
  if (HasDrive(name)) return DosError::kPathNotFound;
  const HostName host = Resolve(AT_FDCWD, name, true);
  if (host.no_descriptor) return DosError::kTooManyOpenFiles;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int fd = open(host.Path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return NameError(errno, host);
  // Only a regular file is read: a FIFO, a device or a socket would block
  // the read, or give bytes that no one can give again, and a directory has
  // none. Told by the descriptor, so nothing put under the name meanwhile
  // slips through.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return DosError::kAccessDenied;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return Adopt(fd, handle);
}

DosError PosixDos::Close(Handle handle) {
  TakePendingBreak();
  NotePosition(handle, -1);
  // The descriptor is gone after close() even when it reports EINTR or EIO.
  if (close(handle) != 0 && errno == EBADF) return DosError::kInvalidHandle;
  return DosError::kNone;
}

DosError PosixDos::Read(Handle handle, std::span<std::uint8_t> buffer, std::uint16_t* count) {
  TakePendingBreak();
  const std::size_t want = std::min(buffer.size(), kMaxTransfer);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = read(handle, buffer.data() + got, want - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      TakePendingBreak();
    } else {
      *count = static_cast<std::uint16_t>(got);
      NotePosition(handle, -1);
      return MapErrno(errno, DosError::kReadFault);
    }
  }
  *count = static_cast<std::uint16_t>(got);
  if (const std::int64_t at = KnownPosition(handle); at >= 0) {
    NotePosition(handle, at + static_cast<std::int64_t>(got));
  }
  return DosError::kNone;
}

DosError PosixDos::Write(Handle handle, std::span<const std::uint8_t> data, std::uint16_t* count) {
  TakePendingBreak();
  std::size_t want = std::min(data.size(), kMaxTransfer);
  *count = 0;
  if (want == 0) return IsOpenDescriptor(handle) ? DosError::kNone : DosError::kInvalidHandle;
  // Positions are 32-bit: a write stops at 0x7FFFFFFF, as at the end of a full disk.
  std::int64_t at = KnownPosition(handle);
  if (at < 0) {
    at = lseek(handle, 0, SEEK_CUR);
    NotePosition(handle, at);
  }
  if (at >= 0) {
    const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{INT32_MAX} - at);
    want = static_cast<std::size_t>(std::min(static_cast<std::int64_t>(want), room));
    if (want == 0) return DosError::kNone;
  }
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = write(handle, data.data() + done, want - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    const int error = errno;
    if (error == EINTR) {
      TakePendingBreak();
      continue;
    }
    // The disk (or the file size the process may write) is full: the count tells.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) break;
    *count = static_cast<std::uint16_t>(done);
    NotePosition(handle, -1);
    // A handle opened for reading only.
    if (error == EBADF && IsOpenDescriptor(handle)) return DosError::kAccessDenied;
    return MapErrno(error, DosError::kWriteFault);
  }
  *count = static_cast<std::uint16_t>(done);
  if (at >= 0) NotePosition(handle, at + static_cast<std::int64_t>(done));
  StartWriteback(handle, done);
  return DosError::kNone;
}

DosError PosixDos::MoveBytes(Handle from, Handle to, std::uint32_t count, std::uint32_t* moved) {
  // Pieces of 8 MiB, so that a break waits for no more than one of them.
  constexpr std::uint32_t kMovePiece = 8u << 20;
  *moved = 0;
  // copy_file_range moves both positions; they are asked for again.
  NotePosition(from, -1);
  NotePosition(to, -1);
#ifdef VERTO_HOST_FALLBACKS
  (void)from;
  (void)to;
  (void)count;
  (void)kMovePiece;
  TakePendingBreak();
  return DosError::kInvalidFunction;
#else
  while (*moved < count) {
    TakePendingBreak();
    const std::size_t piece = std::min(count - *moved, kMovePiece);
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, piece, 0);
    if (n > 0) {
      *moved += static_cast<std::uint32_t>(n);
      StartWriteback(to, static_cast<std::uint64_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP
                 ? DosError::kInvalidFunction
                 : MapErrno(errno, DosError::kGeneralFailure);
    // Nothing moved: the end of from, unless the file system only says so
    // (some special files do).
    struct stat st {};
    const off_t position = lseek(from, 0, SEEK_CUR);
    if (fstat(from, &st) != 0 || position < 0 || position < st.st_size) {
      return DosError::kInvalidFunction;
    }
    break;
  }
  return DosError::kNone;
#endif
}

DosError PosixDos::Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                        std::int32_t* position) {
  TakePendingBreak();
  NotePosition(handle, -1);
  const off_t current = lseek(handle, 0, SEEK_CUR);
  if (current < 0) return MapErrno(errno, DosError::kGeneralFailure);
  off_t base = 0;
  if (origin == SeekOrigin::kCurrent) {
    base = current;
  } else if (origin == SeekOrigin::kEnd) {
    base = lseek(handle, 0, SEEK_END);
    if (base < 0) return MapErrno(errno, DosError::kGeneralFailure);
  }
  const std::int64_t target = static_cast<std::int64_t>(base) + offset;
  if (target < 0 || target > INT32_MAX) {
    lseek(handle, current, SEEK_SET);
    return DosError::kGeneralFailure;
  }
  if (lseek(handle, static_cast<off_t>(target), SEEK_SET) < 0) {
    return MapErrno(errno, DosError::kGeneralFailure);
  }
  NotePosition(handle, target);
  *position = static_cast<std::int32_t>(target);
  return DosError::kNone;
}

DosError PosixDos::GetStamp(Handle handle, std::uint32_t* stamp) {
  TakePendingBreak();
  struct stat st;
  if (fstat(handle, &st) != 0) return MapErrno(errno, DosError::kGeneralFailure);
  *stamp = PackStamp(st.st_mtime);
  return DosError::kNone;
}

DosError PosixDos::SetStamp(Handle handle, std::uint32_t stamp) {
  TakePendingBreak();
  const std::optional<std::time_t> when = UnpackStamp(stamp);
  if (!when) return DosError::kGeneralFailure;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = *when;
  times[1].tv_nsec = 0;
  if (futimens(handle, times) != 0) return MapErrno(errno, DosError::kGeneralFailure);
  return DosError::kNone;
}

DosError PosixDos::GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) {
  TakePendingBreak();
  FoundEntry found;
  if (const DosError error = StatInside(dir, name, &found); error != DosError::kNone) return error;
  if (S_ISDIR(found.st.st_mode)) {
    *attr = kAttrDirectory;
  } else {
    *attr = kAttrArchive | (IsReadOnly(found.base, found.path, found.st) ? kAttrReadOnly : 0);
  }
  return DosError::kNone;
}

DosError PosixDos::SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) {
  TakePendingBreak();
  FoundEntry found;
  if (const DosError error = StatInside(dir, name, &found); error != DosError::kNone) return error;
  if (S_ISDIR(found.st.st_mode)) return DosError::kAccessDenied;
  const mode_t old_mode = found.st.st_mode & 07777;
  const mode_t new_mode =
      (attr & kAttrReadOnly) != 0 ? (old_mode & ~mode_t{0222}) : (old_mode | S_IWUSR);
  if (new_mode != old_mode && fchmodat(found.base, found.path.c_str(), new_mode, 0) != 0) {
    return MapErrno(errno, DosError::kGeneralFailure);
  }
  return DosError::kNone;
}

std::uint16_t PosixDos::CountMatches(std::string_view pattern) {
  TakePendingBreak();
  if (HasDrive(pattern)) return 0;
  const HostName host = Resolve(AT_FDCWD, pattern, false);
  if (host.missing_dir || host.leaf.empty()) return 0;
  if (!HasWildcard(host.leaf)) {
    if (IsDotEntry(host.leaf)) {
      struct stat st;
      return fstatat(AT_FDCWD, host.Path().c_str(), &st, 0) == 0 ? 1 : 0;
    }
    bool no_descriptor = false;
    return FindEntry(AT_FDCWD, host.dir, host.leaf, &no_descriptor) ? 1 : 0;
  }
  const int fd = open(host.DirOrDot(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return 0;
  }
  std::uint16_t count = 0;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (!IsDotEntry(name) && WildcardMatch(host.leaf, name) && count < 0xFFFF) ++count;
  }
  closedir(stream);
  return count;
}

// ---- Writing beside, then publishing.

namespace {

// Looks at an entry as fstatat does (flags AT_SYMLINK_NOFOLLOW or
// AT_EMPTY_PATH), and gives its identity: device and inode, the change time
// in nanoseconds and the size and, where the file system keeps it, the birth
// time, so that a file made later under a freed inode number is not taken
// for the one that had it.
int StatAt(int base, const char* name, int flags, struct stat* st, FileId* id) {
  if (fstatat(base, name, st, flags) != 0) return -1;
  *id = FileId{.device = static_cast<std::uint64_t>(st->st_dev),
               .inode = static_cast<std::uint64_t>(st->st_ino),
               .change = static_cast<std::uint64_t>(st->st_ctim.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(st->st_ctim.tv_nsec) + 1,
               .size = static_cast<std::uint64_t>(st->st_size)};
#ifdef VERTO_HAVE_STATX
  struct statx extra;
  if (statx(base, name, flags, STATX_INO | STATX_BTIME, &extra) == 0 &&
      extra.stx_ino == st->st_ino && (extra.stx_mask & STATX_BTIME) != 0) {
    id->birth = static_cast<std::uint64_t>(extra.stx_btime.tv_sec) * 1000000000u +
                extra.stx_btime.tv_nsec + 1;
  }
#endif
  return 0;
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// One component: no separator by the DOS rules ('/', or a '\' that ends no
// Shift-JIS pair), as HoldParent gives it.
bool IsPlainLeaf(std::string_view leaf) {
  return !leaf.empty() && !IsDotEntry(leaf) && SplitComponents(leaf).size() == 1 &&
         leaf.find('\0') == std::string_view::npos;
}

// The entry of base whose name equals leaf ignoring case, not followed.
DosError LookUp(int base, std::string_view leaf, Entry* entry) {
  *entry = Entry{};
  if (!IsPlainLeaf(leaf)) return DosError::kPathNotFound;
  bool no_descriptor = false;
  std::optional<std::string> found = FindEntry(base, "", std::string(leaf), &no_descriptor);
  if (no_descriptor) return DosError::kTooManyOpenFiles;
  if (!found) return DosError::kNone;
  struct stat st;
  if (StatAt(base, found->c_str(), AT_SYMLINK_NOFOLLOW, &st, &entry->id) != 0) {
    entry->id = FileId{};
    return errno == ENOENT ? DosError::kNone : MapErrno(errno, DosError::kGeneralFailure);
  }
  entry->kind = KindOf(st);
  entry->name = *found;
  return DosError::kNone;
}

// Copies the extended attributes of path (not followed) to fd; those the
// host will not set (a security label, say) are left out.
void CopyExtendedAttributes(const std::string& path, int fd) {
  std::vector<char> names(1024);
  ssize_t size;
  for (;;) {
    size = llistxattr(path.c_str(), names.data(), names.size());
    if (size >= 0) break;
    if (errno != ERANGE) return;
    const ssize_t needed = llistxattr(path.c_str(), nullptr, 0);
    if (needed < 0) return;
    names.resize(static_cast<std::size_t>(needed) + 1);
  }
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    const ssize_t length = lgetxattr(path.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length) + 1);
    const ssize_t got = lgetxattr(path.c_str(), name, value.data(), value.size());
    if (got < 0) continue;
    fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0);
  }
}

// A path by which the entry leaf of base can be named without a descriptor
// of its own.
std::string PathInside(int base, std::string_view leaf) {
  if (base == AT_FDCWD) return std::string(leaf);
  return "/proc/self/fd/" + std::to_string(base) + "/" + std::string(leaf);
}

bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK ||
         error == ENOSYS || error == EINVAL;
}

// Moves from to to inside base, never replacing an entry.
int RenameNoReplace(int base, const char* from, const char* to) {
#ifdef VERTO_HAVE_RENAME_FLAGS
  if (renameat2(base, from, base, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // A hard link cannot replace anything either.
  if (linkat(base, from, base, to, 0) == 0) {
    unlinkat(base, from, 0);
    return 0;
  }
  if (errno == EEXIST || !NoHardLinks(errno)) return -1;
  // A file system with neither (FAT on an older kernel): a plain rename,
  // once the name is seen to be free.
  struct stat st;
  if (fstatat(base, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return renameat(base, from, base, to);
}

// The directory's entries reach the disk, so a published name survives a
// power loss with the file it names. A directory that cannot be synced at
// all (a file system without the call, a directory this user may not read)
// is no failure; a sync that fails is.
bool SyncDirectory(int base) {
  int fd = base;
  if (base == AT_FDCWD) {
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM;
  }
  int result;
  do {
    result = SyncAndNote(fd);
  } while (result != 0 && errno == EINTR);
  const bool synced = result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP ||
                      errno == EROFS || errno == EBADF;
  if (fd != base) close(fd);
  return synced;
}

// The two identities name one file, as far as a rename leaves it the same:
// every rename and link moves the change time on.
bool SameFileMoved(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.birth == b.birth && a.size == b.size;
}

// The entry name of base (not followed) is id, and no directory; with
// moved, it may have been renamed or linked since id was taken.
bool EntryIs(int base, const char* name, const FileId& id, bool moved) {
  struct stat st;
  FileId found;
  if (StatAt(base, name, AT_SYMLINK_NOFOLLOW, &st, &found) != 0 || S_ISDIR(st.st_mode)) {
    return false;
  }
  return moved ? SameFileMoved(found, id) : found == id;
}

#ifdef VERTO_HAVE_RENAME_FLAGS
// After temp and the final name were swapped in one step: what came out
// must be the confirmed file and what went in the file the run made, else
// the two are swapped back (and the kept name made for it goes). Then the
// replaced file's temporary name goes, or, where it got no kept name as a
// link, it moves to the kept name. The remaining window: temp, once checked
// below, may be swapped again before that last step, which then moves or
// removes what was swapped in; only someone who may write the directory,
// and so could remove the file anyway, can do that.
DosError CompleteExchange(int base, const std::string& temp, const std::string& final_name,
                          const PublishOptions& options, const std::string& linked) {
  const bool made_in =
      options.made == FileId{} || EntryIs(base, final_name.c_str(), options.made, true);
  if (!made_in || !EntryIs(base, temp.c_str(), options.expected, true)) {
    renameat2(base, temp.c_str(), base, final_name.c_str(), RENAME_EXCHANGE);
    if (!linked.empty() && EntryIs(base, linked.c_str(), options.expected, true)) {
      unlinkat(base, linked.c_str(), 0);
    }
    return DosError::kAccessDenied;
  }
  if (linked.empty() && !options.keep_as.empty() && IsPlainLeaf(options.keep_as)) {
    const std::string keep(options.keep_as);
    if (RenameNoReplace(base, temp.c_str(), keep.c_str()) != 0) {
      const int error = errno;
      renameat2(base, temp.c_str(), base, final_name.c_str(), RENAME_EXCHANGE);
      return error == EEXIST ? DosError::kAccessDenied : MapErrno(error, DosError::kGeneralFailure);
    }
  } else if (EntryIs(base, temp.c_str(), options.expected, true)) {
    unlinkat(base, temp.c_str(), 0);
  }
  return DosError::kNone;
}
#endif

// Puts the file from in the place of the confirmed file to (options.expected),
// keeping that under options.keep_as where given. The kept name comes first,
// as a link, so that the old version has its name at every moment. Where the
// host can swap two names in one step, the check of what is replaced and the
// replacement are one: the two are swapped, what came out is checked, and
// they are swapped back if it is not the confirmed file. Elsewhere a file put
// under the name between the last check and the rename is replaced unseen:
// that window stays on such hosts.
DosError Replace(int base, const std::string& from, const std::string& to,
                 const PublishOptions& options) {
  struct stat st;
  FileId found;
  if (StatAt(base, to.c_str(), AT_SYMLINK_NOFOLLOW, &st, &found) != 0) {
    return errno == ENOENT ? DosError::kAccessDenied : MapErrno(errno, DosError::kGeneralFailure);
  }
  if (found != options.expected || S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
  const bool keep = !options.keep_as.empty() && IsPlainLeaf(options.keep_as);
  const std::string kept_name(options.keep_as);
  std::string linked;  // The old version's second name, made here.
  if (keep) {
    // The old version was to be kept under a name that was free when the
    // user was asked. Should that name be taken now, replacing the file
    // would lose the only copy of the old version: refused instead.
    Entry kept;
    if (const DosError error = LookUp(base, options.keep_as, &kept); error != DosError::kNone) {
      return error;
    }
    if (kept.kind != EntryKind::kNone) return DosError::kAccessDenied;
    // In a sticky directory only the file's or the directory's owner may
    // replace the file; that is told before the old version gets a second
    // name, which this user could not remove again there.
    struct stat dir_st;
    const uid_t user = geteuid();
    if (fstatat(base, ".", &dir_st, 0) == 0 && (dir_st.st_mode & S_ISVTX) != 0 && user != 0 &&
        user != st.st_uid && user != dir_st.st_uid) {
      return DosError::kAccessDenied;
    }
    if (linkat(base, to.c_str(), base, kept_name.c_str(), 0) == 0) {
      linked = kept_name;
      // What was linked must be the confirmed file (a link moves its change time on).
      if (!EntryIs(base, linked.c_str(), options.expected, true)) {
        unlinkat(base, linked.c_str(), 0);
        return DosError::kAccessDenied;
      }
    } else if (errno == EEXIST) {
      return DosError::kAccessDenied;
    } else if (!NoHardLinks(errno)) {
      return MapErrno(errno, DosError::kGeneralFailure);
    }
  }
  // The second name made here goes again when the replacement fails.
  auto unlink_kept = [&] {
    if (!linked.empty() && EntryIs(base, linked.c_str(), options.expected, true)) {
      unlinkat(base, linked.c_str(), 0);
    }
  };
#ifdef VERTO_HAVE_RENAME_FLAGS
  NoteMove(base, from, to);
  if (renameat2(base, from.c_str(), base, to.c_str(), RENAME_EXCHANGE) == 0) {
    return CompleteExchange(base, from, to, options, linked);
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    const int error = errno;
    unlink_kept();
    return MapErrno(error, DosError::kGeneralFailure);
  }
#endif
  if (keep && linked.empty()) {
    // No hard links here: the replaced file moves to the kept name and
    // the final name is free until the new file takes it.
    if (RenameNoReplace(base, to.c_str(), kept_name.c_str()) != 0) {
      return MapErrno(errno, DosError::kGeneralFailure);
    }
    if (!EntryIs(base, kept_name.c_str(), options.expected, true)) {
      RenameNoReplace(base, kept_name.c_str(), to.c_str());
      return DosError::kAccessDenied;
    }
    NoteMove(base, from, to);
    if (RenameNoReplace(base, from.c_str(), to.c_str()) != 0) {
      const int error = errno;
      RenameNoReplace(base, kept_name.c_str(), to.c_str());
      return MapErrno(error, DosError::kGeneralFailure);
    }
    return DosError::kNone;
  }
#ifndef VERTO_HAVE_RENAME_FLAGS
  NoteMove(base, from, to);
#endif
  if (renameat(base, from.c_str(), base, to.c_str()) == 0) return DosError::kNone;
  // Refused (another owner's file in a sticky directory, say): the old
  // version keeps only the name it had, unless the name made for it names
  // another file by now.
  const int error = errno;
  unlink_kept();
  return MapErrno(error, DosError::kGeneralFailure);
}

}  // namespace

DosError PosixDos::HoldParent(std::string_view name, DirToken* dir, std::string* leaf) {
  TakePendingBreak();
  if (HasDrive(name)) return DosError::kPathNotFound;
  const HostName host = Resolve(AT_FDCWD, name, false);
  if (host.no_descriptor) return DosError::kTooManyOpenFiles;
  if (host.missing_dir) return DosError::kPathNotFound;
  if (!IsPlainLeaf(host.leaf)) return DosError::kAccessDenied;
  int fd = open(host.DirOrDot(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return NameError(errno, host);
  std::string path;
  if (!host.dir.empty() && host.dir[0] == '/') {
    path = host.dir;
  } else {
    path = CurrentPath();
    if (!host.dir.empty()) path += (path == "/" ? "" : "/") + host.dir;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  held_dirs_[fd] = path;
  *dir = fd;
  *leaf = host.leaf;
  return DosError::kNone;
}

DosError PosixDos::LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) {
  TakePendingBreak();
  return LookUp(BaseFd(dir), leaf, entry);
}

DosError PosixDos::CreateNew(DirToken dir, std::string_view leaf, Handle* handle, FileId* id) {
  TakePendingBreak();
  const int base = BaseFd(dir);
  Entry existing;
  if (const DosError error = LookUp(base, leaf, &existing); error != DosError::kNone) return error;
  if (existing.kind != EntryKind::kNone) return DosError::kFileExists;
  const std::string name(leaf);
  int fd;
  do {
    fd = openat(base, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0666);
    if (fd < 0 && errno == EINTR) TakePendingBreak();
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == EEXIST ? DosError::kFileExists : MapErrno(errno, DosError::kGeneralFailure);
  struct stat st;
  if (StatAt(fd, "", AT_EMPTY_PATH, &st, id) != 0) {
    const int error = errno;
    unlinkat(base, name.c_str(), 0);
    close(fd);
    return MapErrno(error, DosError::kGeneralFailure);
  }
  return Adopt(fd, handle);
}

void PosixDos::ExpectCommit(Handle handle) {
  // Adopt clears it for the next file under the same number.
  if (handle < descriptors_.size()) descriptors_[handle].early_writeback = true;
}

DosError PosixDos::Commit(Handle handle) {
  TakePendingBreak();
  while (SyncAndNote(handle) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return DosError::kNone;  // Nothing to commit to.
    if (errno == ENOSPC || errno == EDQUOT) return DosError::kDiskFull;
    return MapErrno(errno, DosError::kWriteFault);
  }
  return DosError::kNone;
}

DosError PosixDos::CopyMetadata(DirToken dir, std::string_view like, Handle handle) {
  TakePendingBreak();
  const int base = BaseFd(dir);
  if (!IsPlainLeaf(like)) return DosError::kPathNotFound;
  const std::string name(like);
  struct stat st;
  if (fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return MapErrno(errno, DosError::kGeneralFailure);
  }
  if (!S_ISREG(st.st_mode)) return DosError::kNone;
  // The owner first: a change of owner clears the set-user and set-group bits.
  if (fchown(handle, st.st_uid, st.st_gid) != 0) fchown(handle, static_cast<uid_t>(-1), st.st_gid);
  if (fchmod(handle, st.st_mode & 07777) != 0) return MapErrno(errno, DosError::kGeneralFailure);
  // Access lists last, since they are kept in step with the mode.
  CopyExtendedAttributes(PathInside(base, like), handle);
  return DosError::kNone;
}

DosError PosixDos::Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                           const PublishOptions& options) {
  TakePendingBreak();
  // From here on a break waits for the next call: the steps below each leave
  // every name whole, and they are not to be parted.
  const int base = BaseFd(dir);
  if (!IsPlainLeaf(temp) || !IsPlainLeaf(final_name)) return DosError::kPathNotFound;
  const std::string from(temp);
  const std::string to(final_name);
  // Only the file the run made is published: not what another user who may
  // write the directory put under its name meanwhile.
  if (options.made != FileId{} && !EntryIs(base, from.c_str(), options.made, false)) {
    return DosError::kAccessDenied;
  }
  if (options.replace) {
    if (const DosError error = Replace(base, from, to, options); error != DosError::kNone) {
      return error;
    }
  } else {
    Entry existing;
    if (const DosError error = LookUp(base, final_name, &existing); error != DosError::kNone) {
      return error;
    }
    if (existing.kind != EntryKind::kNone) return DosError::kFileExists;
    NoteMove(base, from, to);
    if (RenameNoReplace(base, from.c_str(), to.c_str()) != 0) {
      return errno == EEXIST ? DosError::kFileExists : MapErrno(errno, DosError::kGeneralFailure);
    }
    // Swapped between the check and the rename: moved back, not published.
    if (options.made != FileId{} && !EntryIs(base, to.c_str(), options.made, true)) {
      RenameNoReplace(base, to.c_str(), from.c_str());
      return DosError::kAccessDenied;
    }
  }
  return SyncDirectory(base) ? DosError::kNone : DosError::kWriteFault;
}

DosError PosixDos::DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) {
  TakePendingBreak();
  const int base = BaseFd(dir);
  if (!IsPlainLeaf(leaf)) return DosError::kPathNotFound;
  const std::string name(leaf);
  struct stat st;
  FileId found;
  if (StatAt(base, name.c_str(), AT_SYMLINK_NOFOLLOW, &st, &found) != 0) {
    return MapErrno(errno, DosError::kGeneralFailure);
  }
  // The same file, however it changed since id was taken.
  if (found.device != id.device || found.inode != id.inode || found.birth != id.birth) {
    return DosError::kAccessDenied;
  }
  if (unlinkat(base, name.c_str(), 0) != 0) return MapErrno(errno, DosError::kGeneralFailure);
  return DosError::kNone;
}

DosError PosixDos::GetHandleAttributes(Handle handle, std::uint16_t* attr) {
  TakePendingBreak();
  struct stat st;
  if (fstat(handle, &st) != 0) return MapErrno(errno, DosError::kGeneralFailure);
  if (S_ISDIR(st.st_mode)) {
    *attr = kAttrDirectory;
    return DosError::kNone;
  }
  // Whether this process may write it, asked of the file the handle is
  // open on (through its entry in /proc where there is one).
  bool read_only = (st.st_mode & S_IWUSR) == 0;
  const std::string path = "/proc/self/fd/" + std::to_string(handle);
  if (!read_only && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    read_only = errno == EACCES || errno == EPERM || errno == EROFS;
  }
  *attr = kAttrArchive | (read_only ? kAttrReadOnly : 0);
  return DosError::kNone;
}

DosError PosixDos::SetHandleAttributes(Handle handle, std::uint16_t attr) {
  TakePendingBreak();
  struct stat st;
  if (fstat(handle, &st) != 0) return MapErrno(errno, DosError::kGeneralFailure);
  if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
  const mode_t old_mode = st.st_mode & 07777;
  const mode_t new_mode =
      (attr & kAttrReadOnly) != 0 ? (old_mode & ~mode_t{0222}) : (old_mode | S_IWUSR);
  if (new_mode != old_mode && fchmod(handle, new_mode) != 0) {
    return MapErrno(errno, DosError::kGeneralFailure);
  }
  return DosError::kNone;
}

DosError PosixDos::IdentifyHandle(Handle handle, FileId* id) {
  TakePendingBreak();
  struct stat st;
  if (StatAt(handle, "", AT_EMPTY_PATH, &st, id) != 0) {
    return MapErrno(errno, DosError::kGeneralFailure);
  }
  return DosError::kNone;
}

DirToken PosixDos::CaptureDirectory() {
  TakePendingBreak();
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd < 0) return kCurrentDirectory;
  held_dirs_[fd] = CurrentPath();
  return fd;
}

void PosixDos::ReleaseDirectory(DirToken dir) {
  // No break check here: destructors call this on the way out.
  auto held = held_dirs_.find(dir);
  if (held == held_dirs_.end()) return;
  close(held->first);
  held_dirs_.erase(held);
}

std::string PosixDos::DirectoryPath(DirToken dir) {
  TakePendingBreak();
  auto held = held_dirs_.find(dir);
  return held != held_dirs_.end() ? held->second : CurrentPath();
}

std::string PosixDos::SpelledDirectory(DirToken dir, std::string_view name) {
  TakePendingBreak();
  return Resolve(BaseFd(dir), name, false).dir;
}

std::optional<std::uint8_t> PosixDos::ReadConsoleKey() {
  TakePendingBreak();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool own_fd = fd >= 0;
  if (!own_fd) {
    if (isatty(STDIN_FILENO) != 1) return std::nullopt;
    fd = STDIN_FILENO;
  }
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    if (own_fd) close(fd);
    return std::nullopt;
  }

  // The break signals stay blocked except inside pselect, so a break that
  // comes just before the wait still ends it.
  sigset_t breaks;
  sigset_t previous;
  sigemptyset(&breaks);
  for (int signal_number : kBreakSignals) sigaddset(&breaks, signal_number);
  sigprocmask(SIG_BLOCK, &breaks, &previous);

  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int key = -1;
  if (tcsetattr(fd, TCSANOW, &raw) == 0) {
    while (break_pending == 0) {
      if (fd < FD_SETSIZE) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &previous) < 0) {
          if (errno == EINTR) continue;
          break;
        }
      }
      std::uint8_t byte = 0;
      const ssize_t n = read(fd, &byte, 1);
      if (n == 1) {
        key = byte;
        break;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // The terminal went away: no keyboard.
    }
    tcsetattr(fd, TCSANOW, &saved);
  }
  if (own_fd) close(fd);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  TakePendingBreak();
  if (key < 0) return std::nullopt;
  return static_cast<std::uint8_t>(key);
}

char PosixDos::SwitchChar() {
  TakePendingBreak();
  return '-';
}

std::uint8_t PosixDos::MajorVersion() {
  TakePendingBreak();
  return 5;
}

bool PosixDos::ReserveMemory(std::uint32_t bytes) {
  TakePendingBreak();
  bool limited = false;
  const std::uint64_t available = AvailableBytes(&limited);
  // Without a limit the allocation itself tells (as std::bad_alloc).
  return !limited || bytes <= available;
}

std::uint32_t PosixDos::FreeMemoryBytes() {
  TakePendingBreak();
  bool limited = false;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(AvailableBytes(&limited), 0xFFFFFFFFu));
}

void PosixDos::PollBreak() { TakePendingBreak(); }

void PosixDos::HoldBreaks() {
  // No break check: a break that came while the result was put in place
  // waits with every later one. A signal blocked now stays pending and goes
  // with the process.
  sigset_t held;
  sigfillset(&held);
  for (int signal_number : kFaultSignals) sigdelset(&held, signal_number);
  if (!mask_held_ && sigprocmask(SIG_BLOCK, &held, &mask_before_hold_) == 0) mask_held_ = true;
  breaks_held = true;
}

}  // namespace verto::files
