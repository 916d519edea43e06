// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/win32_dos.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "files/dos_names.h"

namespace verto::files {
namespace {

constexpr std::size_t kMaxTransfer = 0xFFFF;
constexpr Handle kFirstFileHandle = 5;

// ---- Breaks.

// Set by the console's control handler (a thread of its own), taken by the
// next DOS request.
volatile LONG break_pending = 0;
HANDLE break_event = nullptr;  // Signalled with each break, for the key wait.
HANDLE main_thread = nullptr;  // Its blocked I/O is cancelled by a break.
// Set by HoldBreaks: the run's result is in place, and a break is only noted.
volatile LONG breaks_held = 0;

BOOL WINAPI MarkBreak(DWORD event) {
  InterlockedExchange(&break_pending, 1);
  if (breaks_held == 0) {
    if (break_event != nullptr) SetEvent(break_event);
    if (main_thread != nullptr) CancelSynchronousIo(main_thread);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process once this returns: the main thread gets the
    // time to run the end sequence, whose exit ends this thread too.
    Sleep(4500);
  }
  return TRUE;
}

void TakePendingBreak() {
  if (breaks_held == 0 && InterlockedExchange(&break_pending, 0) != 0) {
    base::EndProgram(base::kExitBreak);
  }
}

// ---- Win32 error codes to DOS ones: most are the DOS codes themselves.

DosError MapError(DWORD error, DosError otherwise) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:
      return DosError::kInvalidFunction;
    case ERROR_FILE_NOT_FOUND:
      return DosError::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return DosError::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return DosError::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NOT_SAME_DEVICE:
      return DosError::kAccessDenied;
    case ERROR_INVALID_HANDLE:
      return DosError::kInvalidHandle;
    case ERROR_INVALID_DRIVE:
      return DosError::kInvalidDrive;
    case ERROR_NO_MORE_FILES:
      return DosError::kNoMoreFiles;
    case ERROR_WRITE_FAULT:
      return DosError::kWriteFault;
    case ERROR_READ_FAULT:
      return DosError::kReadFault;
    case ERROR_GEN_FAILURE:
      return DosError::kGeneralFailure;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return DosError::kDiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return DosError::kFileExists;
    default:
      return otherwise;
  }
}

DosError LastError(DosError otherwise) { return MapError(GetLastError(), otherwise); }

// ---- Names: bytes of the ANSI code page and Win32's UTF-16.

std::optional<std::wstring> Widen(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  return wide;
}

// One component of a path in UTF-16: nullopt where the code page cannot
// carry it, or where it would hold a character Win32 reads as a separator
// or a wildcard (in code page 1252, the Shift-JIS pair 83 5C is "f\").
std::optional<std::wstring> WidenComponent(std::string_view bytes) {
  std::optional<std::wstring> wide = Widen(bytes);
  if (!wide) return std::nullopt;
  for (wchar_t c : *wide) {
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) {
      return std::nullopt;
    }
  }
  return wide;
}

// The name in the code page's bytes; nullopt when it has no spelling there.
std::optional<std::string> Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                         0, nullptr, &lossy);
  if (length <= 0 || lossy) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}

// For paths the host reports: what cannot be spelled shows as '?'.
std::string NarrowOrMarked(std::wstring_view wide) {
  if (std::optional<std::string> bytes = Narrow(wide)) return *bytes;
  std::string marked;
  for (wchar_t c : wide) marked += c < 0x80 ? static_cast<char>(c) : '?';
  return marked;
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// One component: no separator by the DOS rules, no NUL, not "." or "..".
bool IsPlainLeaf(std::string_view leaf) {
  return !leaf.empty() && !IsDotEntry(leaf) && SplitComponents(leaf).size() == 1 &&
         leaf.find('\0') == std::string_view::npos && leaf.find(':') == std::string_view::npos;
}

// The names Windows keeps for devices, with or without an extension: such a
// component is never a file of the program's.
bool IsDeviceName(std::string_view leaf) {
  std::string base(leaf.substr(0, leaf.find('.')));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::string_view kDevices[] = {"CON",    "PRN",     "AUX",   "NUL",
                                                  "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// The path as Win32 takes it: absolute, with the "\\?\" prefix.
std::wstring ApiPath(const std::wstring& path) {
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

std::wstring WithSeparator(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// The root of an absolute path: "C:\" or "\\server\share\".
std::wstring RootOf(const std::wstring& path) {
  if (path.starts_with(L"\\\\")) {
    std::size_t at = path.find(L'\\', 2);
    if (at != std::wstring::npos) at = path.find(L'\\', at + 1);
    return WithSeparator(at == std::wstring::npos ? path : path.substr(0, at));
  }
  return WithSeparator(path.substr(0, 2));
}

std::wstring CurrentPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return L"C:\\";
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

// An entry found by listing a directory.
struct Listed {
  std::string name;  // In the code page.
  std::wstring wide;
  DWORD attributes = 0;
};

// Calls visit for every entry of the directory dir (ending with '\') but
// "." and ".." whose name the code page can spell. False when the
// directory cannot be listed.
template <typename Visit>
bool ListDirectory(const std::wstring& dir, Visit visit) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(ApiPath(dir + L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring_view wide = data.cFileName;
    if (wide == L"." || wide == L"..") continue;
    if (std::optional<std::string> name = Narrow(wide)) {
      visit(Listed{*name, std::wstring(wide), data.dwFileAttributes});
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

// The entry of dir whose name equals component ignoring case: the exact
// spelling when there is one, else the first in byte order.
std::optional<Listed> FindEntry(const std::wstring& dir, std::string_view component) {
  std::optional<Listed> best;
  ListDirectory(dir, [&](Listed entry) {
    if (!SameIgnoringCase(entry.name, component)) return;
    if (best && best->name == component) return;
    if (!best || entry.name == component || entry.name < best->name) best = std::move(entry);
  });
  return best;
}

// A DOS name turned into a host path, each directory component replaced by
// the entry it names.
struct HostName {
  std::wstring dir;  // Absolute, ending with '\'.
  std::string
      spelled_dir;   // The directory part as given, components as on the disk, '\' after each.
  std::string leaf;  // Empty after a trailing separator.
  std::wstring wide_leaf;
  bool missing_dir = false;  // A directory component names no entry (or the drive none).
  bool bad_name = false;     // A directory component the code page cannot carry.
  bool bad_leaf = false;     // A last component no file can have (a wildcard, say).

  std::wstring Path() const { return dir + wide_leaf; }
};

void PopComponent(std::wstring* dir) {
  const std::wstring root = RootOf(*dir);
  if (dir->size() <= root.size()) return;
  const std::size_t at = dir->find_last_of(L'\\', dir->size() - 2);
  if (at != std::wstring::npos && at + 1 >= root.size()) dir->resize(at + 1);
}

HostName Resolve(const std::wstring& base, std::string_view name, bool match_leaf) {
  HostName host;
  std::string_view rest = name;
  if (HasDrive(name)) {
    const std::wstring drive = {static_cast<wchar_t>(name[0]), L':'};
    host.spelled_dir = std::string(name.substr(0, 2));
    rest = name.substr(2);
    if (!rest.empty() && IsSeparator(rest.front())) {
      host.dir = drive + L"\\";
    } else {
      // That drive's own current directory.
      wchar_t full[MAX_PATH];
      const DWORD length = GetFullPathNameW(drive.c_str(), MAX_PATH, full, nullptr);
      host.dir = WithSeparator(length > 0 && length < MAX_PATH ? std::wstring(full, length)
                                                               : drive + L"\\");
    }
    // A drive the system does not have names no place.
    if (GetFileAttributesW(ApiPath(RootOf(host.dir)).c_str()) == INVALID_FILE_ATTRIBUTES) {
      host.missing_dir = true;
    }
  } else {
    host.dir = WithSeparator(base);
  }
  std::vector<std::string> parts = SplitComponents(rest);
  std::size_t first = 0;
  if (parts.size() > 3 && parts[0].empty() && parts[1].empty() && !HasDrive(name)) {
    // "\\server\share\...".
    const std::optional<std::wstring> server = WidenComponent(parts[2]);
    const std::optional<std::wstring> share = WidenComponent(parts[3]);
    if (!server || !share) host.bad_name = true;
    host.dir = L"\\\\" + server.value_or(L"") + L"\\" + share.value_or(L"") + L"\\";
    host.spelled_dir += "\\\\" + parts[2] + "\\" + parts[3] + "\\";
    first = 4;
  } else if (parts.size() > 1 && parts[0].empty()) {
    host.dir = RootOf(host.dir);
    host.spelled_dir += "\\";
    first = 1;
  }
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    host.spelled_dir += part == "." || part == ".." || host.missing_dir ? part : "";
    if (part == ".") {
      host.spelled_dir += "\\";
      continue;
    }
    if (part == "..") {
      PopComponent(&host.dir);
      host.spelled_dir += "\\";
      continue;
    }
    if (host.missing_dir) {
      host.spelled_dir += "\\";
      continue;
    }
    std::optional<Listed> found = FindEntry(host.dir, part);
    if (!found || (found->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      host.missing_dir = true;
      host.spelled_dir += part + "\\";
      continue;
    }
    host.dir += found->wide + L"\\";
    host.spelled_dir += found->name + "\\";
  }
  host.leaf = parts.back();
  if (match_leaf && !host.missing_dir && !host.leaf.empty() && !IsDotEntry(host.leaf)) {
    if (std::optional<Listed> found = FindEntry(host.dir, host.leaf)) {
      host.leaf = found->name;
      host.wide_leaf = found->wide;
      return host;
    }
  }
  if (host.leaf == ".") {
    host.wide_leaf = L"";
  } else if (host.leaf == "..") {
    PopComponent(&host.dir);
  } else if (std::optional<std::wstring> wide = WidenComponent(host.leaf)) {
    host.wide_leaf = *wide;
  } else {
    host.bad_leaf = true;
  }
  return host;
}

DosError NameError(DWORD error, const HostName& host) {
  if (host.missing_dir || host.bad_name) return DosError::kPathNotFound;
  return MapError(error, DosError::kGeneralFailure);
}

// ---- Identity.

// Opens an entry to look at it, never following a link.
HANDLE OpenEntry(const std::wstring& path, DWORD access) {
  return CreateFileW(ApiPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The file's identity: volume and file index, and with the time of its
// last change and its size, so that a file changed since is told apart.
bool IdentityOf(HANDLE file, FileId* id, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  FILE_BASIC_INFO basic{};
  const bool has_change =
      GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) != 0;
  *id = FileId{.device = info.dwVolumeSerialNumber,
               .inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
               .birth = 0,
               .change = has_change ? static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) : 0,
               .size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow};
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// The same file, however it changed since a was taken.
bool SameFile(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.birth == b.birth;
}

// The same file, unchanged but for a move or a new name since a was taken.
bool SameFileMoved(const FileId& a, const FileId& b) { return SameFile(a, b) && a.size == b.size; }

// The entry path (not followed) is the file id and no directory; with
// moved, it may have been renamed or linked since id was taken.
bool EntryIs(const std::wstring& path, const FileId& id, bool moved) {
  HANDLE file = OpenEntry(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileId found;
  DWORD attributes = 0;
  const bool known = IdentityOf(file, &found, &attributes);
  CloseHandle(file);
  if (!known || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return moved ? SameFileMoved(found, id) : found == id;
}

EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

// The entry of dir (ending with '\') named leaf ignoring case.
DosError LookUp(const std::wstring& dir, std::string_view leaf, Entry* entry) {
  *entry = Entry{};
  if (!IsPlainLeaf(leaf)) return DosError::kPathNotFound;
  if (IsDeviceName(leaf)) {
    entry->kind = EntryKind::kOther;
    entry->name = std::string(leaf);
    return DosError::kNone;
  }
  std::optional<Listed> found = FindEntry(dir, leaf);
  if (!found) return DosError::kNone;
  HANDLE file = OpenEntry(dir + found->wide, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return DosError::kNone;
    return MapError(error, DosError::kGeneralFailure);
  }
  const bool known = IdentityOf(file, &entry->id, nullptr);
  CloseHandle(file);
  if (!known) return LastError(DosError::kGeneralFailure);
  // The kind as the directory lists it: the entry itself, not what it leads to.
  entry->kind = KindOf(found->attributes);
  entry->name = found->name;
  return DosError::kNone;
}

// The exact entry leaf of dir: its wide name, when one is spelled so.
std::optional<std::wstring> ExactEntry(const std::wstring& dir, std::string_view leaf) {
  std::optional<Listed> found = FindEntry(dir, leaf);
  if (!found || found->name != leaf) return std::nullopt;
  return found->wide;
}

// ---- Stamps: local time at the file's own date.

std::uint32_t PackStamp(const FILETIME& written) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&written, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return 0;
  }
  if (local.wYear < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (local.wYear > 2107) return 0xFF9FBF7Du;           // 2107-12-31 23:59:58
  const std::uint32_t date = static_cast<std::uint32_t>(local.wYear - 1980) << 9 |
                             static_cast<std::uint32_t>(local.wMonth) << 5 | local.wDay;
  const std::uint32_t time = static_cast<std::uint32_t>(local.wHour) << 11 |
                             static_cast<std::uint32_t>(local.wMinute) << 5 |
                             static_cast<std::uint32_t>(std::min<WORD>(local.wSecond, 59) / 2);
  return date << 16 | time;
}

std::optional<FILETIME> UnpackStamp(std::uint32_t stamp) {
  const std::uint32_t time = stamp & 0xFFFF;
  const std::uint32_t date = stamp >> 16;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>((date >> 9) + 1980);
  local.wMonth = static_cast<WORD>(date >> 5 & 0x0F);
  local.wDay = static_cast<WORD>(date & 0x1F);
  local.wHour = static_cast<WORD>(time >> 11);
  local.wMinute = static_cast<WORD>(time >> 5 & 0x3F);
  local.wSecond = static_cast<WORD>((time & 0x1F) * 2);
  SYSTEMTIME utc;
  FILETIME written;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !SystemTimeToFileTime(&utc, &written)) {
    return std::nullopt;
  }
  return written;
}

// ---- Attributes.

bool SetBasicAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic))) return false;
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  // Zero times stay as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)) != 0;
}

// Deletes the file open on file, clearing its read-only attribute first.
bool DeleteByHandle(HANDLE file, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetBasicAttributes(file, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) !=
         0;
}

// Deletes path only while it is still id.
void RemoveIfSame(const std::wstring& path, const FileId& id) {
  HANDLE file = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return;
  FileId found;
  DWORD attributes = 0;
  if (IdentityOf(file, &found, &attributes) && SameFile(found, id))
    DeleteByHandle(file, attributes);
  CloseHandle(file);
}

bool NoHardLinks(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_TOO_MANY_LINKS ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return MoveFileExW(ApiPath(from).c_str(), ApiPath(to).c_str(), flags | MOVEFILE_WRITE_THROUGH) !=
         0;
}

}  // namespace

Win32Dos::Win32Dos() {
  break_pending = 0;
  breaks_held = 0;
  break_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(MarkBreak, TRUE);
}

Win32Dos::~Win32Dos() {
  SetConsoleCtrlHandler(MarkBreak, FALSE);
  for (const auto& [handle, file] : files_) CloseHandle(file);
  for (const auto& [token, held] : held_) CloseHandle(held.handle);
  if (main_thread != nullptr) CloseHandle(main_thread);
  if (break_event != nullptr) CloseHandle(break_event);
  main_thread = nullptr;
  break_event = nullptr;
}

void* Win32Dos::FileHandle(Handle handle) const {
  if (handle == kStdOutHandle) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == kConsoleHandle) return GetStdHandle(STD_ERROR_HANDLE);
  if (handle == 0) return GetStdHandle(STD_INPUT_HANDLE);
  const auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second;
}

DosError Win32Dos::Adopt(void* file, Handle* handle) {
  // Only a disk file is a file: a device or a pipe at a name is refused.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return DosError::kAccessDenied;
  }
  Handle next = kFirstFileHandle;
  for (const auto& [taken, unused] : files_) {
    if (taken != next) break;
    ++next;
  }
  if (next == 0) {  // All 16-bit handles are taken.
    CloseHandle(file);
    return DosError::kTooManyOpenFiles;
  }
  files_[next] = file;
  *handle = next;
  return DosError::kNone;
}

std::wstring Win32Dos::BasePath(DirToken dir) const {
  const auto held = held_.find(dir);
  return held != held_.end() ? held->second.path : CurrentPath();
}

DosError Win32Dos::Hold(const std::wstring& path, DirToken* dir) {
  // No leave to delete: the directory cannot be renamed or removed while held.
  HANDLE handle = CreateFileW(ApiPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError(DosError::kPathNotFound);
  std::wstring kept = path;
  while (kept.size() > RootOf(kept).size() && kept.back() == L'\\') kept.pop_back();
  const DirToken token = next_token_++;
  held_[token] = Held{handle, kept};
  *dir = token;
  return DosError::kNone;
}

DosError Win32Dos::Open(std::string_view name, Handle* handle) {
  TakePendingBreak();
  const HostName host = Resolve(CurrentPath(), name, true);
  if (host.missing_dir || host.bad_name) return DosError::kPathNotFound;
  if (host.leaf.empty() || IsDeviceName(host.leaf)) return DosError::kAccessDenied;
  if (host.bad_leaf) return DosError::kFileNotFound;
  HANDLE file = CreateFileW(ApiPath(host.Path()).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return NameError(GetLastError(), host);
  return Adopt(file, handle);
}

DosError Win32Dos::Close(Handle handle) {
  TakePendingBreak();
  if (handle == kStdOutHandle || handle == kConsoleHandle) return DosError::kNone;
  const auto it = files_.find(handle);
  if (it == files_.end()) return DosError::kInvalidHandle;
  CloseHandle(it->second);
  files_.erase(it);
  return DosError::kNone;
}

DosError Win32Dos::Read(Handle handle, std::span<std::uint8_t> buffer, std::uint16_t* count) {
  TakePendingBreak();
  *count = 0;
  HANDLE file = FileHandle(handle);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return DosError::kInvalidHandle;
  const std::size_t want = std::min(buffer.size(), kMaxTransfer);
  std::size_t got = 0;
  while (got < want) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data() + got, static_cast<DWORD>(want - got), &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) {  // A break cut the read short.
        TakePendingBreak();
        continue;
      }
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      *count = static_cast<std::uint16_t>(got);
      return MapError(error, DosError::kReadFault);
    }
    if (n == 0) break;
    got += n;
  }
  *count = static_cast<std::uint16_t>(got);
  return DosError::kNone;
}

DosError Win32Dos::Write(Handle handle, std::span<const std::uint8_t> data, std::uint16_t* count) {
  TakePendingBreak();
  *count = 0;
  HANDLE file = FileHandle(handle);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return DosError::kInvalidHandle;
  std::size_t want = std::min(data.size(), kMaxTransfer);
  if (want == 0) return DosError::kNone;
  // Positions are 32-bit: a write stops at 0x7FFFFFFF, as at the end of a full disk.
  LARGE_INTEGER at{};
  if (GetFileType(file) == FILE_TYPE_DISK && SetFilePointerEx(file, {}, &at, FILE_CURRENT)) {
    const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{INT32_MAX} - at.QuadPart);
    want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), room));
    if (want == 0) return DosError::kNone;
  }
  std::size_t done = 0;
  while (done < want) {
    DWORD n = 0;
    if (!WriteFile(file, data.data() + done, static_cast<DWORD>(want - done), &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) {
        TakePendingBreak();
        continue;
      }
      // The disk is full: the count tells.
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) break;
      *count = static_cast<std::uint16_t>(done);
      return MapError(error, DosError::kWriteFault);
    }
    if (n == 0) break;
    done += n;
  }
  *count = static_cast<std::uint16_t>(done);
  return DosError::kNone;
}

DosError Win32Dos::Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                        std::int32_t* position) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  LARGE_INTEGER current{};
  if (!SetFilePointerEx(file, {}, &current, FILE_CURRENT)) {
    return LastError(DosError::kGeneralFailure);
  }
  std::int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) {
    base = current.QuadPart;
  } else if (origin == SeekOrigin::kEnd) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return LastError(DosError::kGeneralFailure);
    base = size.QuadPart;
  }
  const std::int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return DosError::kGeneralFailure;
  LARGE_INTEGER to{};
  to.QuadPart = target;
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return LastError(DosError::kGeneralFailure);
  *position = static_cast<std::int32_t>(target);
  return DosError::kNone;
}

DosError Win32Dos::GetStamp(Handle handle, std::uint32_t* stamp) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  FILETIME written;
  if (!GetFileTime(file, nullptr, nullptr, &written)) return LastError(DosError::kGeneralFailure);
  *stamp = PackStamp(written);
  return DosError::kNone;
}

DosError Win32Dos::SetStamp(Handle handle, std::uint32_t stamp) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  const std::optional<FILETIME> written = UnpackStamp(stamp);
  if (!written) return DosError::kGeneralFailure;
  if (!SetFileTime(file, nullptr, nullptr, &*written)) return LastError(DosError::kGeneralFailure);
  return DosError::kNone;
}

DosError Win32Dos::GetHandleAttributes(Handle handle, std::uint16_t* attr) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return LastError(DosError::kGeneralFailure);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *attr = kAttrDirectory;
  } else {
    *attr =
        kAttrArchive | ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? kAttrReadOnly : 0);
  }
  return DosError::kNone;
}

DosError Win32Dos::SetHandleAttributes(Handle handle, std::uint16_t attr) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return LastError(DosError::kGeneralFailure);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DosError::kAccessDenied;
  DWORD attributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  attributes = (attr & kAttrReadOnly) != 0
                   ? attributes | FILE_ATTRIBUTE_READONLY
                   : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes != (info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) &&
      !SetBasicAttributes(file, attributes)) {
    return LastError(DosError::kGeneralFailure);
  }
  return DosError::kNone;
}

DosError Win32Dos::IdentifyHandle(Handle handle, FileId* id) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  if (!IdentityOf(file, id, nullptr)) return LastError(DosError::kGeneralFailure);
  return DosError::kNone;
}

DosError Win32Dos::GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) {
  TakePendingBreak();
  const HostName host = Resolve(BasePath(dir), name, true);
  if (host.missing_dir || host.bad_name) return DosError::kPathNotFound;
  if (host.leaf.empty() || host.bad_leaf) return DosError::kFileNotFound;
  const DWORD attributes = GetFileAttributesW(ApiPath(host.Path()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return NameError(GetLastError(), host);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *attr = kAttrDirectory;
  } else {
    *attr = kAttrArchive | ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? kAttrReadOnly : 0);
  }
  return DosError::kNone;
}

DosError Win32Dos::SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) {
  TakePendingBreak();
  const HostName host = Resolve(BasePath(dir), name, true);
  if (host.missing_dir || host.bad_name) return DosError::kPathNotFound;
  if (host.leaf.empty() || host.bad_leaf) return DosError::kFileNotFound;
  const std::wstring path = ApiPath(host.Path());
  const DWORD old_attributes = GetFileAttributesW(path.c_str());
  if (old_attributes == INVALID_FILE_ATTRIBUTES) return NameError(GetLastError(), host);
  if ((old_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DosError::kAccessDenied;
  DWORD new_attributes = (attr & kAttrReadOnly) != 0
                             ? old_attributes | FILE_ATTRIBUTE_READONLY
                             : old_attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  new_attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  if (new_attributes != old_attributes &&
      !SetFileAttributesW(path.c_str(),
                          new_attributes == 0 ? FILE_ATTRIBUTE_NORMAL : new_attributes)) {
    return LastError(DosError::kGeneralFailure);
  }
  return DosError::kNone;
}

std::uint16_t Win32Dos::CountMatches(std::string_view pattern) {
  TakePendingBreak();
  const HostName host = Resolve(CurrentPath(), pattern, false);
  if (host.missing_dir || host.bad_name || host.leaf.empty()) return 0;
  if (!HasWildcard(host.leaf)) {
    if (IsDotEntry(host.leaf)) {
      return GetFileAttributesW(ApiPath(host.dir).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
    }
    return FindEntry(host.dir, host.leaf) ? 1 : 0;
  }
  std::uint16_t count = 0;
  ListDirectory(host.dir, [&](const Listed& entry) {
    if (WildcardMatch(host.leaf, entry.name) && count < 0xFFFF) ++count;
  });
  return count;
}

DosError Win32Dos::HoldParent(std::string_view name, DirToken* dir, std::string* leaf) {
  TakePendingBreak();
  const HostName host = Resolve(CurrentPath(), name, false);
  if (host.missing_dir || host.bad_name) return DosError::kPathNotFound;
  if (!IsPlainLeaf(host.leaf)) return DosError::kAccessDenied;
  if (const DosError error = Hold(host.dir, dir); error != DosError::kNone) {
    return error == DosError::kFileNotFound ? DosError::kPathNotFound : error;
  }
  *leaf = host.leaf;
  return DosError::kNone;
}

DosError Win32Dos::LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) {
  TakePendingBreak();
  return LookUp(WithSeparator(BasePath(dir)), leaf, entry);
}

DosError Win32Dos::CreateNew(DirToken dir, std::string_view leaf, Handle* handle, FileId* id) {
  TakePendingBreak();
  const std::wstring base = WithSeparator(BasePath(dir));
  Entry existing;
  if (const DosError error = LookUp(base, leaf, &existing); error != DosError::kNone) return error;
  if (existing.kind != EntryKind::kNone) return DosError::kFileExists;
  const std::optional<std::wstring> wide = WidenComponent(leaf);
  if (!wide) return DosError::kPathNotFound;
  const std::wstring path = base + *wide;
  // CREATE_NEW fails on any entry at the name, a link among them, and never follows one.
  HANDLE file = CreateFileW(ApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError(DosError::kGeneralFailure);
  if (GetFileType(file) != FILE_TYPE_DISK) {  // A device answered: nothing was made.
    CloseHandle(file);
    return DosError::kAccessDenied;
  }
  DWORD attributes = 0;
  if (!IdentityOf(file, id, &attributes)) {
    const DosError error = LastError(DosError::kGeneralFailure);
    DeleteByHandle(file, attributes);
    CloseHandle(file);
    return error;
  }
  return Adopt(file, handle);
}

DosError Win32Dos::Commit(Handle handle) {
  TakePendingBreak();
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  if (GetFileType(file) != FILE_TYPE_DISK) return DosError::kNone;  // Nothing to commit to.
  if (!FlushFileBuffers(file)) {
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return DosError::kDiskFull;
    return MapError(error, DosError::kWriteFault);
  }
  return DosError::kNone;
}

DosError Win32Dos::CopyMetadata(DirToken dir, std::string_view like, Handle handle) {
  TakePendingBreak();
  if (!IsPlainLeaf(like)) return DosError::kPathNotFound;
  HANDLE file = FileHandle(handle);
  if (file == nullptr) return DosError::kInvalidHandle;
  const std::wstring base = WithSeparator(BasePath(dir));
  const std::optional<std::wstring> wide = ExactEntry(base, like);
  if (!wide) return DosError::kFileNotFound;
  const DWORD attributes = GetFileAttributesW(ApiPath(base + *wide).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError(DosError::kGeneralFailure);
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return DosError::kNone;
  }
  constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // The handle stays open for writing: the attribute counts at the next open.
  if (!SetBasicAttributes(file, attributes & kCarried)) return LastError(DosError::kGeneralFailure);
  return DosError::kNone;
}

DosError Win32Dos::Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                           const PublishOptions& options) {
  TakePendingBreak();
  // From here on a break waits for the next call: the steps below each leave
  // every name whole, and they are not to be parted.
  if (!IsPlainLeaf(temp) || !IsPlainLeaf(final_name)) return DosError::kPathNotFound;
  if (IsDeviceName(final_name))
    return options.replace ? DosError::kAccessDenied : DosError::kFileExists;
  const std::wstring base = WithSeparator(BasePath(dir));
  const std::optional<std::wstring> from_leaf = ExactEntry(base, temp);
  if (!from_leaf) return DosError::kFileNotFound;
  const std::wstring from = base + *from_leaf;
  // Only the file the run made is published: not what another user who may
  // write the directory put under its name meanwhile.
  const bool check_made = options.made != FileId{};
  if (check_made && !EntryIs(from, options.made, false)) return DosError::kAccessDenied;

  if (!options.replace) {
    Entry existing;
    if (const DosError error = LookUp(base, final_name, &existing); error != DosError::kNone) {
      return error;
    }
    if (existing.kind != EntryKind::kNone) return DosError::kFileExists;
    const std::optional<std::wstring> to_leaf = WidenComponent(final_name);
    if (!to_leaf) return DosError::kPathNotFound;
    const std::wstring to = base + *to_leaf;
    if (!Move(from, to, 0)) return LastError(DosError::kGeneralFailure);
    // Swapped between the check and the move: moved back, not published.
    if (check_made && !EntryIs(to, options.made, true)) {
      Move(to, from, 0);
      return DosError::kAccessDenied;
    }
    return DosError::kNone;
  }

  // Over the confirmed file: still the expected one, a file, and writable.
  const std::optional<std::wstring> to_leaf = ExactEntry(base, final_name);
  if (!to_leaf) return DosError::kAccessDenied;
  const std::wstring to = base + *to_leaf;
  HANDLE target = OpenEntry(to, FILE_READ_ATTRIBUTES);
  if (target == INVALID_HANDLE_VALUE) return DosError::kAccessDenied;
  FileId found;
  DWORD attributes = 0;
  const bool known = IdentityOf(target, &found, &attributes);
  CloseHandle(target);
  if (!known || found != options.expected) return DosError::kAccessDenied;
  // Windows refuses to replace a read-only file; not every Win32 (Wine) does.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return DosError::kAccessDenied;
  }
  std::wstring linked;  // The old version's second name, made here.
  if (!options.keep_as.empty() && IsPlainLeaf(options.keep_as)) {
    // Should the kept name be taken now, replacing the file would lose the
    // only copy of the old version: refused instead.
    Entry kept;
    if (const DosError error = LookUp(base, options.keep_as, &kept); error != DosError::kNone) {
      return error;
    }
    if (kept.kind != EntryKind::kNone) return DosError::kAccessDenied;
    const std::optional<std::wstring> keep_leaf = WidenComponent(options.keep_as);
    if (!keep_leaf) return DosError::kPathNotFound;
    const std::wstring keep = base + *keep_leaf;
    if (CreateHardLinkW(ApiPath(keep).c_str(), ApiPath(to).c_str(), nullptr)) {
      linked = keep;
    } else {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return DosError::kAccessDenied;
      }
      if (!NoHardLinks(error)) return MapError(error, DosError::kGeneralFailure);
      // No hard links on this volume (FAT): the replaced file moves to the
      // kept name, and the final name is free until the new file takes it.
      if (!Move(to, keep, 0)) return LastError(DosError::kGeneralFailure);
      if (!Move(from, to, 0)) {
        const DosError failed = LastError(DosError::kGeneralFailure);
        Move(keep, to, 0);
        return failed;
      }
      return DosError::kNone;
    }
  }
  if (!Move(from, to, MOVEFILE_REPLACE_EXISTING)) {
    const DosError failed = LastError(DosError::kGeneralFailure);
    // The old version keeps only the name it had.
    if (!linked.empty()) RemoveIfSame(linked, options.expected);
    return failed;
  }
  return DosError::kNone;
}

DosError Win32Dos::DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) {
  TakePendingBreak();
  if (!IsPlainLeaf(leaf)) return DosError::kPathNotFound;
  const std::wstring base = WithSeparator(BasePath(dir));
  const std::optional<std::wstring> wide = ExactEntry(base, leaf);
  if (!wide) return DosError::kFileNotFound;
  HANDLE file = OpenEntry(base + *wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return LastError(DosError::kGeneralFailure);
  FileId found;
  DWORD attributes = 0;
  const bool known = IdentityOf(file, &found, &attributes);
  DosError result = DosError::kNone;
  // The same file, however it changed since id was taken.
  if (known && (!SameFile(found, id) || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    result = DosError::kAccessDenied;
  } else if (!known || !DeleteByHandle(file, attributes)) {
    result = LastError(DosError::kGeneralFailure);
  }
  CloseHandle(file);
  return result;
}

DirToken Win32Dos::CaptureDirectory() {
  TakePendingBreak();
  DirToken token = kCurrentDirectory;
  if (Hold(CurrentPath(), &token) != DosError::kNone) return kCurrentDirectory;
  return token;
}

void Win32Dos::ReleaseDirectory(DirToken dir) {
  // No break check here: destructors call this on the way out.
  const auto held = held_.find(dir);
  if (held == held_.end()) return;
  CloseHandle(held->second.handle);
  held_.erase(held);
}

std::string Win32Dos::DirectoryPath(DirToken dir) {
  TakePendingBreak();
  return NarrowOrMarked(BasePath(dir));
}

std::string Win32Dos::SpelledDirectory(DirToken dir, std::string_view name) {
  TakePendingBreak();
  return Resolve(BasePath(dir), name, false).spelled_dir;
}

std::optional<std::uint8_t> Win32Dos::ReadConsoleKey() {
  TakePendingBreak();
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return std::nullopt;  // No console: no keyboard.
  DWORD saved = 0;
  if (!GetConsoleMode(input, &saved)) {
    CloseHandle(input);
    return std::nullopt;
  }
  // Raw: no line editing, no echo, and Ctrl-C arrives as the key 03h.
  int key = -1;
  if (SetConsoleMode(input, 0)) {
    while (break_pending == 0) {
      const HANDLE waits[] = {input, break_event};
      const DWORD woke =
          WaitForMultipleObjects(break_event != nullptr ? 2 : 1, waits, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0) {
        if (woke == WAIT_OBJECT_0 + 1) continue;
        break;
      }
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputA(input, &record, 1, &got)) break;
      if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          record.Event.KeyEvent.uChar.AsciiChar != 0) {
        key = static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
        break;
      }
    }
    SetConsoleMode(input, saved);
  }
  CloseHandle(input);
  TakePendingBreak();
  if (key < 0) return std::nullopt;
  return static_cast<std::uint8_t>(key);
}

char Win32Dos::SwitchChar() {
  TakePendingBreak();
  return '/';
}

std::uint8_t Win32Dos::MajorVersion() {
  TakePendingBreak();
  return 5;
}

bool Win32Dos::ReserveMemory(std::uint32_t bytes) {
  TakePendingBreak();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  // Without a figure the allocation itself tells (as std::bad_alloc).
  return !GlobalMemoryStatusEx(&status) || bytes <= status.ullAvailVirtual;
}

std::uint32_t Win32Dos::FreeMemoryBytes() {
  TakePendingBreak();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(status.ullAvailPhys, 0xFFFFFFFFu));
}

void Win32Dos::PollBreak() { TakePendingBreak(); }

void Win32Dos::HoldBreaks() {
  // No break check: a break that came while the result was put in place
  // waits with every later one, and the handler keeps taking them.
  InterlockedExchange(&breaks_held, 1);
}

}  // namespace verto::files
