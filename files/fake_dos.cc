// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "files/fake_dos.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "base/error_stop.h"
#include "files/dos_names.h"

namespace verto::files {

namespace {
// Carries out the DOS file, console and memory calls against a tree of nodes held in memory.
// Almost every DOS call first goes through Begin, which logs it, may end the program with a break
// and picks an injected fault; the call then works on the tree and notes its outcome in that same
// log entry. Names are resolved to nodes afresh on each call, while handles and directory tokens
// hold their node directly and so outlast a deletion or rename. A node's serial number is its
// identity, whatever its name becomes. The set-up and inspection methods work on the same tree but
// leave no log entry.
std::uint64_t NextSerial() {
  static std::uint64_t serial = 0;
  return ++serial;
}
}  // namespace

// A file or directory. The parent owns its children and the link back is weak, so the tree has no
// ownership cycles. The name must equal the key under which the parent's map holds the node,
// because Delete erases by the node's name. An entry taken out of the tree lives on while a handle
// or a held directory still points to it.
struct FakeDos::Node {
  std::uint64_t serial = NextSerial();
  std::string name;
  bool is_dir = false;
  std::vector<std::uint8_t> data;
  std::uint32_t stamp = kDefaultStamp;
  bool read_only = false;
  std::map<std::string, NodePtr> children;  // Keyed by the exact name.
  std::weak_ptr<Node> parent;
};

// What Resolve found. With no error and a null node the name is free, and parent and leaf say
// where a new entry goes and how it is spelled. After an error the other members are left empty.
struct FakeDos::Lookup {
  DosError error = DosError::kNone;  // Set when the path up to the leaf is bad.
  NodePtr parent;                    // The directory that holds (or would hold) the leaf.
  NodePtr node;                      // The entry, or null when it does not exist.
  std::string leaf;                  // The last component as spelled.
};

namespace {

// Seek and PutBytes keep file positions at or below this, so a position always fits the 32-bit
// result of Seek.
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

}  // namespace

// There is no default label, so a compiler that checks switches over enums can point out a kind
// without a case. The "?" is for a value that matches none of them.
std::string_view CallKindName(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen:
      return "Open";
    case CallKind::kCreate:
      return "Create";
    case CallKind::kClose:
      return "Close";
    case CallKind::kRead:
      return "Read";
    case CallKind::kWrite:
      return "Write";
    case CallKind::kSeek:
      return "Seek";
    case CallKind::kGetStamp:
      return "GetStamp";
    case CallKind::kSetStamp:
      return "SetStamp";
    case CallKind::kDelete:
      return "Delete";
    case CallKind::kGetAttributes:
      return "GetAttributes";
    case CallKind::kSetAttributes:
      return "SetAttributes";
    case CallKind::kCountMatches:
      return "CountMatches";
    case CallKind::kCaptureDirectory:
      return "CaptureDirectory";
    case CallKind::kReleaseDirectory:
      return "ReleaseDirectory";
    case CallKind::kDirectoryPath:
      return "DirectoryPath";
    case CallKind::kSpelledDirectory:
      return "SpelledDirectory";
    case CallKind::kReadConsoleKey:
      return "ReadConsoleKey";
    case CallKind::kSwitchChar:
      return "SwitchChar";
    case CallKind::kMajorVersion:
      return "MajorVersion";
    case CallKind::kReserveMemory:
      return "ReserveMemory";
    case CallKind::kFreeMemoryBytes:
      return "FreeMemoryBytes";
    case CallKind::kPollBreak:
      return "PollBreak";
    case CallKind::kHoldBreaks:
      return "HoldBreaks";
    case CallKind::kHoldParent:
      return "HoldParent";
    case CallKind::kLookUpEntry:
      return "LookUpEntry";
    case CallKind::kCreateNew:
      return "CreateNew";
    case CallKind::kCommit:
      return "Commit";
    case CallKind::kCopyMetadata:
      return "CopyMetadata";
    case CallKind::kPublish:
      return "Publish";
    case CallKind::kDeleteIfSame:
      return "DeleteIfSame";
    case CallKind::kMoveBytes:
      return "MoveBytes";
    case CallKind::kGetHandleAttributes:
      return "GetHandleAttributes";
    case CallKind::kSetHandleAttributes:
      return "SetHandleAttributes";
    case CallKind::kIdentifyHandle:
      return "IdentifyHandle";
  }
  return "?";
}

// The root gets no parent, which is why ".." from it falls back to root_. Both root_ and current_
// must be set before the calls below, since name resolution starts from one of them.
FakeDos::FakeDos() : root_(std::make_shared<Node>()) {
  root_->is_dir = true;
  current_ = root_;
  MakeDirectory("/work");
  ChangeDirectory("/work");
}

FakeDos::~FakeDos() = default;

// ---- Name resolution.

FakeDos::Lookup FakeDos::Resolve(const NodePtr& base, std::string_view name) const {
  // Walks the directories from the root or from base, then looks up the last component separately.
  // A missing directory on the way is an error; a missing last component is not, so that callers
  // which create entries can use the same lookup.
  Lookup result;
  // The tree has no drives, so a name with a drive leads nowhere.
  if (HasDrive(name)) {
    result.error = DosError::kPathNotFound;
    return result;
  }
  if (name.empty()) {
    result.error = DosError::kFileNotFound;
    return result;
  }
  std::vector<std::string> parts = SplitComponents(name);
  // Reading name[0] relies on the check for an empty name above.
  NodePtr dir = IsSeparator(name[0]) ? root_ : base;
  // The root has no parent, and the weak link of a directory taken out of the tree may have
  // expired; both cases give the root.
  auto parent_of = [this](const NodePtr& node) {
    NodePtr p = node->parent.lock();
    return p ? p : root_;
  };
  // An exact spelling wins over one that differs in case. With "FOO" and "foo" side by side, "foo"
  // finds "foo", while "Foo" finds "FOO", the first match in map order.
  auto find_child = [](const NodePtr& d, const std::string& child) -> NodePtr {
    auto exact = d->children.find(child);
    if (exact != d->children.end()) return exact->second;
    for (const auto& [key, node] : d->children) {
      if (SameIgnoringCase(key, child)) return node;
    }
    return nullptr;
  };
  // Every component but the last names a directory; empty ones are skipped.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      dir = dir == root_ ? root_ : parent_of(dir);
      continue;
    }
    NodePtr next = find_child(dir, part);
    // A file in the middle of a path counts as a bad path, just like a name that is not there.
    if (!next || !next->is_dir) {
      result.error = DosError::kPathNotFound;
      return result;
    }
    dir = next;
  }
  const std::string& leaf = parts.back();
  result.leaf = leaf;
  // An empty or "." leaf stands for the directory reached so far. PutFile and CountMatches rely on
  // this when they append "." to a directory part to get the directory itself.
  if (leaf.empty() || leaf == ".") {
    result.node = dir;
    result.parent = dir == root_ ? root_ : parent_of(dir);
  } else if (leaf == "..") {
    result.node = dir == root_ ? root_ : parent_of(dir);
    // The parent is that of the directory found, one level further up: from /a/b, ".." gives the
    // node /a and the parent root.
    result.parent = result.node == root_ ? root_ : parent_of(result.node);
  } else {
    result.parent = dir;
    result.node = find_child(dir, leaf);
  }
  return result;
}

// Null means a token that was never given out or has been released, and callers turn that into
// their own error. kCurrentDirectory follows later ChangeDirectory calls, while a held token stays
// with the directory it was made for.
FakeDos::NodePtr FakeDos::DirOf(DirToken dir) const {
  if (dir == kCurrentDirectory) return current_;
  auto it = held_dirs_.find(dir);
  return it == held_dirs_.end() ? nullptr : it->second;
}

// Folds a bad path and a missing entry into null, for callers that need no reason.
FakeDos::NodePtr FakeDos::FindNode(std::string_view name) const {
  Lookup found = Resolve(current_, name);
  return found.error == DosError::kNone ? found.node : nullptr;
}

// ---- Set-up and inspection.

bool FakeDos::MakeDirectory(std::string_view name) {
  // Creates whatever part of the path is missing and accepts directories that exist already. When
  // a file stands in the way it returns false, and the directories made before that point stay.
  if (HasDrive(name) || name.empty()) return false;
  std::vector<std::string> parts = SplitComponents(name);
  NodePtr dir = IsSeparator(name[0]) ? root_ : current_;
  for (const std::string& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      NodePtr p = dir->parent.lock();
      dir = p ? p : root_;
      continue;
    }
    // Looks for the exact spelling only, unlike Resolve: with "work" present, asking for "WORK"
    // makes a second directory beside it.
    auto existing = dir->children.find(part);
    if (existing != dir->children.end()) {
      if (!existing->second->is_dir) return false;
      dir = existing->second;
      continue;
    }
    auto made = std::make_shared<Node>();
    made->name = part;
    made->is_dir = true;
    made->stamp = kDefaultStamp;
    made->parent = dir;
    dir->children[part] = made;
    dir = made;
  }
  return true;
}

// On failure the current directory stays as it was. Tokens already captured are not affected by a
// change.
bool FakeDos::ChangeDirectory(std::string_view name) {
  NodePtr node = FindNode(name);
  if (!node || !node->is_dir) return false;
  current_ = node;
  return true;
}

namespace {
// Collects names while climbing the parent links, then joins them in reverse: work/a is gathered
// as "a", "work" and gives "/work/a". The root itself gathers nothing and gives "/". For a node
// whose parent link has expired the climb ends there, and the path starts at the topmost name
// reached.
template <typename NodeT>
std::string PathOf(const std::shared_ptr<NodeT>& node, const std::shared_ptr<NodeT>& root) {
  std::vector<std::string> names;
  std::shared_ptr<NodeT> at = node;
  while (at && at != root) {
    names.push_back(at->name);
    at = at->parent.lock();
  }
  if (names.empty()) return "/";
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += *it;
  }
  return path;
}
}  // namespace

std::string FakeDos::CurrentDirectory() const { return PathOf(current_, root_); }

// Puts a file into the tree for set-up, making missing directories on the way. An existing file is
// refilled in place, even a read-only one, so it keeps its serial and open handles see the new
// bytes.
bool FakeDos::PutFile(std::string_view name, std::span<const std::uint8_t> bytes,
                      std::uint32_t stamp, std::uint16_t attributes) {
  if (HasDrive(name) || name.empty()) return false;
  std::vector<std::string> parts = SplitComponents(name);
  // A name that ends in a separator, "." or ".." names a directory, so there is no file to put.
  if (parts.back().empty() || parts.back() == "." || parts.back() == "..") return false;
  std::string_view leaf = LastComponent(name);
  // The directory part keeps its trailing separator: "A/B.TXT" gives the leaf "B.TXT" and the part
  // "A/", which becomes "A/." for Resolve. MakeDirectory has just ensured the exact spelling
  // exists, so Resolve cannot settle on a variant in another case.
  std::string_view dir_part = name.substr(0, name.size() - leaf.size());
  NodePtr dir = current_;
  if (!dir_part.empty()) {
    if (!MakeDirectory(dir_part)) return false;
    dir = Resolve(current_, std::string(dir_part) + ".").node;
    if (!dir || !dir->is_dir) return false;
  }
  // Exact spelling again, so files whose names differ only in case can be set up side by side.
  auto existing = dir->children.find(std::string(leaf));
  NodePtr node = existing == dir->children.end() ? nullptr : existing->second;
  if (node && node->is_dir) return false;
  if (!node) {
    node = std::make_shared<Node>();
    node->name = std::string(leaf);
    node->parent = dir;
    dir->children[node->name] = node;
  }
  node->data.assign(bytes.begin(), bytes.end());
  node->stamp = stamp;
  // Read-only is the one attribute bit a node stores; the rest of the word is dropped, and
  // AttributeWord builds it anew.
  node->read_only = (attributes & kAttrReadOnly) != 0;
  return true;
}

bool FakeDos::PutFile(std::string_view name, std::string_view bytes, std::uint32_t stamp,
                      std::uint16_t attributes) {
  return PutFile(name,
                 std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()),
                 stamp, attributes);
}

// Returns a copy, which later writes do not change. A directory gives no value here, although
// Exists reports true for it.
std::optional<std::vector<std::uint8_t>> FakeDos::GetFile(std::string_view name) const {
  NodePtr node = FindNode(name);
  if (!node || node->is_dir) return std::nullopt;
  return node->data;
}

std::optional<std::string> FakeDos::GetFileText(std::string_view name) const {
  auto bytes = GetFile(name);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool FakeDos::Exists(std::string_view name) const { return FindNode(name) != nullptr; }

std::optional<std::uint32_t> FakeDos::StampOf(std::string_view name) const {
  NodePtr node = FindNode(name);
  if (!node) return std::nullopt;
  return node->stamp;
}

// Builds the word from the node's state: a directory shows its directory bit alone, while a file
// shows the archive bit, plus read-only when set.
std::uint16_t FakeDos::AttributeWord(const Node& node) {
  if (node.is_dir) return kAttrDirectory;
  return static_cast<std::uint16_t>(kAttrArchive | (node.read_only ? kAttrReadOnly : 0));
}

std::optional<std::uint16_t> FakeDos::AttributesOf(std::string_view name) const {
  NodePtr node = FindNode(name);
  if (!node) return std::nullopt;
  return AttributeWord(*node);
}

// Visits the files reachable from the root, depth first in map order, with their full paths;
// directories are entered but not passed to visit. A deleted file that is still open is no longer
// reached, so it drops out of Snapshot, ListFiles and UsedDiskBytes.
template <typename Visit>
void FakeDos::ForEachFile(Visit visit) const {
  // A std::function rather than a plain lambda, because the walk has to call itself by name.
  std::function<void(const NodePtr&, const std::string&)> walk = [&](const NodePtr& dir,
                                                                     const std::string& path) {
    for (const auto& [key, node] : dir->children) {
      std::string child = path;
      child += '/';
      child += key;
      if (node->is_dir) {
        walk(node, child);
      } else {
        visit(child, *node);
      }
    }
  };
  walk(root_, "");
}

std::map<std::string, std::vector<std::uint8_t>> FakeDos::Snapshot() const {
  std::map<std::string, std::vector<std::uint8_t>> files;
  ForEachFile([&](const std::string& path, const Node& node) { files[path] = node.data; });
  return files;
}

std::vector<std::string> FakeDos::ListFiles() const {
  std::vector<std::string> names;
  ForEachFile([&](const std::string& path, const Node&) { names.push_back(path); });
  // The walk does not yield sorted paths. With a directory "a" holding "b" and a file "a.txt", it
  // gives "/a/b" before "/a.txt", but '.' sorts before '/'.
  std::sort(names.begin(), names.end());
  return names;
}

std::uint64_t FakeDos::UsedDiskBytes() const {
  std::uint64_t used = 0;
  ForEachFile([&](const std::string&, const Node& node) { used += node.data.size(); });
  return used;
}

void FakeDos::PushKeys(std::string_view keys) {
  for (char c : keys) keys_.push_back(Byte(c));
}

// One string per Write call that got past its fault, so the split into calls can be checked as
// well as the joined text. The static empty list gives other handles something lasting to refer
// to.
const std::vector<std::string>& FakeDos::WriteRequests(Handle handle) const {
  static const std::vector<std::string> kNone;
  if (handle == kConsoleHandle) return console_writes_;
  if (handle == kStdOutHandle) return stdout_writes_;
  return kNone;
}

// The count of matching calls starts at 0, so calls made before the fault was added do not count
// towards its nth.
void FakeDos::AddFault(Fault fault) { faults_.push_back(FaultState{std::move(fault), 0}); }

std::vector<FakeDos::Call> FakeDos::CallsOf(CallKind kind) const {
  std::vector<Call> out;
  for (const Call& call : calls_) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

// ---- The call gate: log, break, faults.

bool FakeDos::NameMatches(const Fault& fault, std::string_view name) const {
  // A fault without a name applies to all calls of its kind. Otherwise it matches the whole name
  // or the last component, ignoring case: "B.TXT" matches a call on "SUB/b.txt".
  if (fault.name.empty()) return true;
  return SameIgnoringCase(name, fault.name) || SameIgnoringCase(LastComponent(name), fault.name);
}

// The entry gate of a call. It returns the fault to apply or null, and the caller carries the
// fault out. A fault may have no error but a short count, so callers test its error apart from the
// pointer.
const FakeDos::Fault* FakeDos::Begin(Call call) {
  // The entry goes in first, so even a call cut off by a break is logged. SetResult and
  // calls_.back() later complete this entry, so a method must not begin another call before it has
  // finished its own.
  calls_.push_back(std::move(call));
  // A countdown of 3 breaks on the third call from now. Calls made while breaks are held still
  // count, and a countdown that runs out then passes without ending the program.
  if (break_countdown_ > 0 && --break_countdown_ == 0 && !breaks_held_) {
    calls_.back().result = DosError::kGeneralFailure;
    base::EndProgram(base::kExitBreak);
  }
  const Call& logged = calls_.back();
  const Fault* fired = nullptr;
  // The loop goes on after a fault has fired, because each matching fault must count this call.
  // When several are due, the one added first is returned.
  for (FaultState& state : faults_) {
    if (state.fault.kind != logged.kind || !NameMatches(state.fault, logged.name)) continue;
    ++state.seen;
    // With nth = 2 the fault is due on the second matching call only, or on the second and all
    // later ones when every_from_nth is set.
    bool due = state.seen == state.fault.nth ||
               (state.fault.every_from_nth && state.seen >= state.fault.nth);
    if (due && !fired) fired = &state.fault;
  }
  return fired;
}

std::string FakeDos::HandleName(Handle handle) const {
  // Gives the name as it was when the file was opened; a later Publish does not change it. An
  // unknown handle gives an empty name, so that a call on it can still be logged.
  if (handle == kStdOutHandle) return "<stdout>";
  if (handle == kConsoleHandle) return "<console>";
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::string() : it->second.name;
}

// ---- Dos: handles.

DosError FakeDos::OpenOrCreate(CallKind kind, std::string_view name, Handle* handle) {
  // Shared body of Open and Create. A failure returns before the handle is stored, so *handle is
  // then left untouched.
  const Fault* fault = Begin(Call{.kind = kind, .name = std::string(name)});
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  if (fault && fault->error != DosError::kNone) return finish(fault->error);
  // Checked before the name is resolved, so at the limit a missing file also reports
  // kTooManyOpenFiles.
  if (open_file_count() >= max_open_files_) return finish(DosError::kTooManyOpenFiles);
  Lookup found = Resolve(current_, name);
  if (found.error != DosError::kNone) return finish(found.error);
  NodePtr node = found.node;
  if (kind == CallKind::kOpen) {
    if (!node) return finish(DosError::kFileNotFound);
    if (node->is_dir) return finish(DosError::kAccessDenied);
  } else {
    // Create refuses directories and read-only files, but empties any other existing file in
    // place. The node and its serial stay, so other handles on that file now see it empty.
    if (node && (node->is_dir || node->read_only)) return finish(DosError::kAccessDenied);
    if (node) {
      node->data.clear();
    } else {
      node = std::make_shared<Node>();
      node->name = found.leaf;
      node->parent = found.parent;
      found.parent->children[node->name] = node;
    }
    // Create sets the stamp even if nothing is ever written.
    node->stamp = clock_stamp_;
  }
  // Takes the lowest free number from 5 up: with 5 closed and 6 still open, the next file gets 5.
  Handle h = 5;
  while (handles_.count(h) != 0) ++h;
  // Only Create gives a writable handle here. Write checks this flag and not the file's read-only
  // state, so a file made read-only later can still be written through a handle it already has.
  handles_[h] = OpenFile{node, std::string(name), kind == CallKind::kCreate, 0};
  *handle = h;
  calls_.back().handle = h;
  return finish(DosError::kNone);
}

DosError FakeDos::Open(std::string_view name, Handle* handle) {
  return OpenOrCreate(CallKind::kOpen, name, handle);
}

DosError FakeDos::Create(std::string_view name, Handle* handle) {
  return OpenOrCreate(CallKind::kCreate, name, handle);
}

// An injected error leaves the handle open. Otherwise the handle is dropped, and with it the node
// if the file was deleted meanwhile and nothing else holds it.
DosError FakeDos::Close(Handle handle) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kClose, .name = HandleName(handle), .handle = handle});
  DosError e = DosError::kNone;
  if (fault && fault->error != DosError::kNone) {
    e = fault->error;
  } else if (handle == kStdOutHandle || handle == kConsoleHandle) {
    e = DosError::kNone;  // The standard handles stay open.
  } else if (handles_.erase(handle) == 0) {
    e = DosError::kInvalidHandle;
  }
  SetResult(e);
  return e;
}

DosError FakeDos::Read(Handle handle, std::span<std::uint8_t> buffer, std::uint16_t* count) {
  const Fault* fault = Begin(Call{.kind = CallKind::kRead,
                                  .name = HandleName(handle),
                                  .handle = handle,
                                  .count = static_cast<std::uint32_t>(buffer.size())});
  *count = 0;
  DosError e = DosError::kNone;
  auto it = handles_.find(handle);
  if (fault && fault->error != DosError::kNone) {
    e = fault->error;
  } else if (it == handles_.end()) {
    // The standard handles exist but cannot be read, hence a different error from that for an
    // unknown handle.
    e = handle == kStdOutHandle || handle == kConsoleHandle ? DosError::kAccessDenied
                                                            : DosError::kInvalidHandle;
  } else {
    OpenFile& file = it->second;
    // The count goes back in 16 bits, so one call moves at most 0xFFFF bytes.
    std::size_t want = std::min<std::size_t>(buffer.size(), 0xFFFF);
    if (fault && fault->short_count) want = std::min<std::size_t>(want, *fault->short_count);
    std::int64_t size = static_cast<std::int64_t>(file.node->data.size());
    std::size_t got = 0;
    // At or past the end the read succeeds with 0 bytes. For a file of 10 bytes at position 8,
    // asking for 5 gives 2, and the next read gives 0.
    if (file.position < size) {
      got = std::min<std::size_t>(want, static_cast<std::size_t>(size - file.position));
      std::copy_n(file.node->data.begin() + file.position, got, buffer.begin());
    }
    file.position += static_cast<std::int64_t>(got);
    *count = static_cast<std::uint16_t>(got);
  }
  SetResult(e);
  return e;
}

DosError FakeDos::Write(Handle handle, std::span<const std::uint8_t> data, std::uint16_t* count) {
  const Fault* fault = Begin(Call{.kind = CallKind::kWrite,
                                  .name = HandleName(handle),
                                  .handle = handle,
                                  .count = static_cast<std::uint32_t>(data.size())});
  *count = 0;
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  if (fault && fault->error != DosError::kNone) return finish(fault->error);
  std::size_t want = std::min<std::size_t>(data.size(), 0xFFFF);
  if (fault && fault->short_count) want = std::min<std::size_t>(want, *fault->short_count);

  // Text for the standard handles takes no disk space. It is kept twice, joined in the output and
  // as one entry per call, and a call with no bytes still adds an empty entry.
  if (handle == kStdOutHandle || handle == kConsoleHandle) {
    std::string text(reinterpret_cast<const char*>(data.data()), want);
    (handle == kStdOutHandle ? stdout_output_ : console_output_) += text;
    (handle == kStdOutHandle ? stdout_writes_ : console_writes_).push_back(std::move(text));
    *count = static_cast<std::uint16_t>(want);
    return finish(DosError::kNone);
  }
  auto it = handles_.find(handle);
  if (it == handles_.end()) return finish(DosError::kInvalidHandle);
  OpenFile& file = it->second;
  if (!file.writable) return finish(DosError::kAccessDenied);
  // Writing nothing leaves the file, its position and its stamp alone.
  if (want == 0) return finish(DosError::kNone);
  *count = static_cast<std::uint16_t>(PutBytes(file, data.data(), want));
  // A full disk is no error here: the caller notices it only by a count smaller than the size it
  // asked for.
  return finish(DosError::kNone);
}

// Shared by Write and MoveBytes. Clips the request to the largest position and to the free disk
// space, writes what fits and returns how much that was; the position and stamp change only if
// something was written.
std::size_t FakeDos::PutBytes(OpenFile& file, const std::uint8_t* data, std::size_t want) {
  std::int64_t position = file.position;
  want = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(want), std::max<std::int64_t>(0, kMaxPosition - position)));
  std::int64_t size = static_cast<std::int64_t>(file.node->data.size());
  if (disk_capacity_) {
    // Bytes written inside the file cost nothing; past the end, the gap and the new bytes do.
    std::int64_t used = static_cast<std::int64_t>(UsedDiskBytes());
    std::int64_t free =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(*disk_capacity_) - used);
    std::int64_t inside = std::max<std::int64_t>(0, size - position);
    std::int64_t gap = std::max<std::int64_t>(0, position - size);
    // With 100 bytes in the file, position 90 and 50 free, 10 + 50 = 60 bytes fit. At position 120
    // the gap takes 20 of the 50, leaving 30; with only 15 free the gap cannot be filled and
    // nothing fits.
    std::int64_t fits = free >= gap ? inside + (free - gap) : inside;
    want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), fits));
  }
  if (want > 0) {
    std::int64_t end = position + static_cast<std::int64_t>(want);
    // Must come before the copy, which needs the room. The resize also fills a gap between the old
    // end and the position with zeros.
    if (end > size) file.node->data.resize(static_cast<std::size_t>(end), 0);
    std::copy_n(data, want, file.node->data.begin() + position);
    file.position = end;
    file.node->stamp = clock_stamp_;
  }
  return want;
}

DosError FakeDos::MoveBytes(Handle from, Handle to, std::uint32_t count, std::uint32_t* moved) {
  *moved = 0;
  // Returns before Begin, so a refused call leaves no log entry and counts towards neither a break
  // nor a fault.
  if (!moves_bytes_) return DosError::kInvalidFunction;
  // Logged under the destination, so a named fault has to name the file written to, not the one
  // read.
  const Fault* fault = Begin(
      Call{.kind = CallKind::kMoveBytes, .name = HandleName(to), .handle = to, .count = count});
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  if (fault && fault->error != DosError::kNone) return finish(fault->error);
  auto source = handles_.find(from);
  auto destination = handles_.find(to);
  if (source == handles_.end() || destination == handles_.end()) {
    return finish(DosError::kInvalidHandle);
  }
  if (!destination->second.writable) return finish(DosError::kAccessDenied);
  std::uint32_t want = count;
  if (fault && fault->short_count) want = std::min<std::uint32_t>(want, *fault->short_count);
  OpenFile& in = source->second;
  const std::int64_t size = static_cast<std::int64_t>(in.node->data.size());
  const std::size_t there =
      in.position < size ? std::min<std::size_t>(want, static_cast<std::size_t>(size - in.position))
                         : 0;
  // A copy first: the two handles may be one file.
  const std::vector<std::uint8_t> bytes(
      in.node->data.begin() + in.position,
      in.node->data.begin() + in.position + static_cast<std::ptrdiff_t>(there));
  const std::size_t put = there > 0 ? PutBytes(destination->second, bytes.data(), there) : 0;
  // The source moves on only by what was really written, so the bytes that did not fit can still
  // be read from it.
  in.position += static_cast<std::int64_t>(put);
  *moved = static_cast<std::uint32_t>(put);
  // Unlike Write, a full disk is reported as an error here, with *moved telling how much got
  // through.
  if (put < there) return finish(DosError::kWriteFault);
  // A short-count fault shows as an error only when it was what cut the move. With count 100 and a
  // limit of 40, a source of 200 bytes moves 40 and fails; a source of 30 moves 30 and succeeds,
  // since its end came first.
  if (want < count && there == want) return finish(DosError::kGeneralFailure);
  return finish(DosError::kNone);
}

DosError FakeDos::Seek(Handle handle, std::int32_t offset, SeekOrigin origin,
                       std::int32_t* position) {
  const Fault* fault = Begin(Call{.kind = CallKind::kSeek,
                                  .name = HandleName(handle),
                                  .handle = handle,
                                  .value = offset,
                                  .origin = origin});
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  if (fault && fault->error != DosError::kNone) return finish(fault->error);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return finish(DosError::kInvalidHandle);
  OpenFile& file = it->second;
  // The sum is formed in 64 bits, so position 2147483647 plus 1 is caught by the range check below
  // instead of overflowing.
  std::int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = file.position;
  if (origin == SeekOrigin::kEnd) base = static_cast<std::int64_t>(file.node->data.size());
  std::int64_t target = base + offset;
  // A refused seek leaves both the file's position and *position unchanged. A target past the end
  // is accepted; the file grows only when something is written there.
  if (target < 0 || target > kMaxPosition) return finish(DosError::kGeneralFailure);
  file.position = target;
  *position = static_cast<std::int32_t>(target);
  return finish(DosError::kNone);
}

DosError FakeDos::GetStamp(Handle handle, std::uint32_t* stamp) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kGetStamp, .name = HandleName(handle), .handle = handle});
  DosError e = DosError::kNone;
  auto it = handles_.find(handle);
  if (fault && fault->error != DosError::kNone) {
    e = fault->error;
  } else if (it == handles_.end()) {
    e = DosError::kInvalidHandle;
  } else {
    *stamp = it->second.node->stamp;
    // The stamp read is kept in the log entry too. After an error neither *stamp nor the logged
    // value is set.
    calls_.back().value = *stamp;
  }
  SetResult(e);
  return e;
}

DosError FakeDos::SetStamp(Handle handle, std::uint32_t stamp) {
  const Fault* fault = Begin(Call{
      .kind = CallKind::kSetStamp, .name = HandleName(handle), .handle = handle, .value = stamp});
  DosError e = DosError::kNone;
  auto it = handles_.find(handle);
  if (fault && fault->error != DosError::kNone) {
    e = fault->error;
  } else if (it == handles_.end()) {
    e = DosError::kInvalidHandle;
  } else {
    // Needs no writable handle. A later write that stores bytes sets the clock's stamp again, so a
    // stamp meant to last must be set after the last write.
    it->second.node->stamp = stamp;
  }
  SetResult(e);
  return e;
}

DosError FakeDos::GetHandleAttributes(Handle handle, std::uint16_t* attr) {
  const Fault* fault = Begin(
      Call{.kind = CallKind::kGetHandleAttributes, .name = HandleName(handle), .handle = handle});
  // A fault that carries no error leaves e at kNone, and the call goes on as usual. The iterator
  // below is used only while e is kNone, which also proves that the handle was found.
  DosError e = fault ? fault->error : DosError::kNone;
  auto it = handles_.find(handle);
  if (e == DosError::kNone && it == handles_.end()) e = DosError::kInvalidHandle;
  if (e == DosError::kNone) {
    *attr = AttributeWord(*it->second.node);
    calls_.back().value = *attr;
  }
  SetResult(e);
  return e;
}

DosError FakeDos::SetHandleAttributes(Handle handle, std::uint16_t attr) {
  const Fault* fault = Begin(Call{.kind = CallKind::kSetHandleAttributes,
                                  .name = HandleName(handle),
                                  .handle = handle,
                                  .value = attr});
  DosError e = fault ? fault->error : DosError::kNone;
  auto it = handles_.find(handle);
  if (e == DosError::kNone && it == handles_.end()) e = DosError::kInvalidHandle;
  // Only the read-only bit is taken over; the other bits of attr have no effect.
  if (e == DosError::kNone) it->second.node->read_only = (attr & kAttrReadOnly) != 0;
  SetResult(e);
  return e;
}

DosError FakeDos::IdentifyHandle(Handle handle, FileId* id) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kIdentifyHandle, .name = HandleName(handle), .handle = handle});
  DosError e = fault ? fault->error : DosError::kNone;
  auto it = handles_.find(handle);
  if (e == DosError::kNone && it == handles_.end()) e = DosError::kInvalidHandle;
  // The first part is the same for every file, so ids differ by serial alone. The serial belongs
  // to the node, so the id stays the same when Publish renames the file.
  if (e == DosError::kNone) *id = FileId{1, it->second.node->serial};
  SetResult(e);
  return e;
}

// ---- Dos: names.

FakeDos::NodePtr FakeDos::FindIn(DirToken dir, std::string_view name, DosError* error,
                                 NodePtr* parent) const {
  // Resolves a name against a token and turns a missing entry into kFileNotFound, which Resolve
  // leaves to its caller. *error is set in every case; parent may be null when the caller has no
  // use for it.
  NodePtr base = DirOf(dir);
  if (!base) {
    *error = DosError::kPathNotFound;
    return nullptr;
  }
  Lookup found = Resolve(base, name);
  *error = found.error != DosError::kNone ? found.error
           : found.node                   ? DosError::kNone
                                          : DosError::kFileNotFound;
  if (parent) *parent = found.parent;
  return *error == DosError::kNone ? found.node : nullptr;
}

DosError FakeDos::Delete(DirToken dir, std::string_view name) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kDelete, .name = std::string(name), .value = dir});
  DosError e = fault ? fault->error : DosError::kNone;
  if (e == DosError::kNone) {
    NodePtr parent;
    NodePtr node = FindIn(dir, name, &e, &parent);
    if (node && (node->is_dir || node->read_only)) {
      e = DosError::kAccessDenied;
    } else if (node) {
      // Erases by the stored name, since the lookup ignores case: deleting "foo.txt" may have
      // found "FOO.TXT", and only that key is in the map. Handles open on the file go on working.
      parent->children.erase(node->name);
    }
  }
  SetResult(e);
  return e;
}

DosError FakeDos::GetAttributes(DirToken dir, std::string_view name, std::uint16_t* attr) {
  const Fault* fault = Begin(Call{.kind = CallKind::kGetAttributes, .name = std::string(name)});
  DosError e = fault ? fault->error : DosError::kNone;
  if (e == DosError::kNone) {
    // FindIn has already set e when it returns null, so a failed lookup needs no branch of its
    // own.
    if (NodePtr node = FindIn(dir, name, &e, nullptr)) {
      *attr = AttributeWord(*node);
      calls_.back().value = *attr;
    }
  }
  SetResult(e);
  return e;
}

DosError FakeDos::SetAttributes(DirToken dir, std::string_view name, std::uint16_t attr) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kSetAttributes, .name = std::string(name), .value = attr});
  DosError e = fault ? fault->error : DosError::kNone;
  if (e == DosError::kNone) {
    NodePtr node = FindIn(dir, name, &e, nullptr);
    // For a directory the call succeeds but changes nothing.
    if (node && !node->is_dir) node->read_only = (attr & kAttrReadOnly) != 0;
  }
  SetResult(e);
  return e;
}

std::uint16_t FakeDos::CountMatches(std::string_view pattern) {
  const Fault* fault = Begin(Call{.kind = CallKind::kCountMatches, .name = std::string(pattern)});
  if (fault && fault->error != DosError::kNone) {
    SetResult(fault->error);
    return 0;
  }
  // This and the other early returns report 0 without an error in the log, so a bad pattern looks
  // the same as one that matches nothing.
  if (HasDrive(pattern) || pattern.empty()) return 0;
  std::string_view leaf = LastComponent(pattern);
  if (leaf.empty()) return 0;
  // Without a wildcard this is a plain lookup, so the answer is 0 or 1, and a directory counts as
  // well.
  if (!HasWildcard(leaf)) {
    Lookup found = Resolve(current_, pattern);
    return found.error == DosError::kNone && found.node ? 1 : 0;
  }
  std::string_view dir_part = pattern.substr(0, pattern.size() - leaf.size());
  NodePtr dir = current_;
  if (!dir_part.empty()) {
    Lookup found = Resolve(current_, std::string(dir_part) + ".");
    if (found.error != DosError::kNone || !found.node || !found.node->is_dir) return 0;
    dir = found.node;
  }
  std::uint16_t count = 0;
  for (const auto& [key, node] : dir->children) {
    // Subdirectories are counted along with files. The count stops at 0xFFFF instead of wrapping
    // round to 0.
    if (WildcardMatch(leaf, key) && count < 0xFFFF) ++count;
  }
  return count;
}

// ---- Dos: directories.

DirToken FakeDos::CaptureDirectory() {
  const Fault* fault = Begin(Call{.kind = CallKind::kCaptureDirectory});
  // There is no way to return an error, so the caller gets kCurrentDirectory, which DirOf resolves
  // to whatever directory is current at the time of use.
  if (fault && fault->error != DosError::kNone) {
    SetResult(fault->error);
    return kCurrentDirectory;
  }
  // Tokens count upwards and are not reused, so a released one does not come to mean another
  // directory. HoldParent draws from the same counter.
  DirToken token = next_token_++;
  held_dirs_[token] = current_;
  calls_.back().value = token;
  return token;
}

void FakeDos::ReleaseDirectory(DirToken dir) {
  // No break and no fault here: destructors call this.
  calls_.push_back(Call{.kind = CallKind::kReleaseDirectory, .value = dir});
  held_dirs_.erase(dir);
}

std::string FakeDos::DirectoryPath(DirToken dir) {
  // What Begin returns is dropped, so faults have no effect on this call; it is still logged and
  // can still meet a break.
  Begin(Call{.kind = CallKind::kDirectoryPath, .value = dir});
  NodePtr node = DirOf(dir);
  return node ? PathOf(node, root_) : std::string();
}

std::string FakeDos::SpelledDirectory(DirToken dir, std::string_view name) {
  Begin(Call{.kind = CallKind::kSpelledDirectory, .name = std::string(name), .value = dir});
  // Rewrites the directory part of name with the spelling stored in the tree and '/' after each
  // component, leaving the leaf out. With a directory stored as "Sub", "SUB/x.txt" gives "Sub/".
  const std::vector<std::string> parts = SplitComponents(name);
  std::string spelled;
  std::size_t first = 0;
  if (parts.size() > 1 && parts[0].empty()) {
    spelled.assign(1, '/');
    first = 1;
  }
  // Where a component names nothing, it and the rest stay as given.
  NodePtr node = parts[0].empty() ? root_ : DirOf(dir);
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    // Both stay in the text as written, but ".." also moves the node up, so that the components
    // after it are looked up in the right directory.
    if (part == "." || part == "..") {
      if (node && part == "..") {
        NodePtr parent = node->parent.lock();
        node = parent ? parent : root_;
      }
      spelled += part + "/";
      continue;
    }
    NodePtr next;
    if (node) {
      auto exact = node->children.find(part);
      if (exact != node->children.end()) {
        next = exact->second;
      } else {
        for (const auto& [key, child] : node->children) {
          if (SameIgnoringCase(key, part)) {
            next = child;
            break;
          }
        }
      }
    }
    spelled += (next ? next->name : part) + "/";
    // After a missing component or a file, node stays null, so later components find nothing and
    // are copied as given. Only a later component that names a directory under a known node is
    // respelled.
    node = next && next->is_dir ? next : nullptr;
  }
  return spelled;
}

// ---- Dos: console and process.

std::optional<std::uint8_t> FakeDos::ReadConsoleKey() {
  Begin(Call{.kind = CallKind::kReadConsoleKey});
  if (keys_.empty()) {
    // No key byte can be -1, so the log tells an empty queue apart from any key.
    calls_.back().value = -1;
    return std::nullopt;
  }
  const std::uint8_t key = keys_.front();
  keys_.pop_front();
  calls_.back().value = key;
  return key;
}

char FakeDos::SwitchChar() {
  Begin(Call{.kind = CallKind::kSwitchChar});
  return switch_char_;
}

std::uint8_t FakeDos::MajorVersion() {
  Begin(Call{.kind = CallKind::kMajorVersion});
  return major_version_;
}

bool FakeDos::ReserveMemory(std::uint32_t bytes) {
  const Fault* fault = Begin(Call{.kind = CallKind::kReserveMemory, .value = bytes});
  if (fault && fault->error != DosError::kNone) {
    SetResult(fault->error);
    return false;
  }
  // A request that fills the budget exactly is granted. A refused one leaves the reserved total as
  // it was, so a smaller request may still succeed.
  if (memory_budget_ && reserved_memory_ + bytes > *memory_budget_) {
    SetResult(DosError::kGeneralFailure);
    return false;
  }
  reserved_memory_ += bytes;
  return true;
}

std::uint32_t FakeDos::FreeMemoryBytes() {
  Begin(Call{.kind = CallKind::kFreeMemoryBytes});
  // A fixed answer comes first, whatever has been reserved. Without a budget the answer is the
  // largest 32-bit value; otherwise it is what the budget has left, and never below 0.
  if (free_memory_bytes_) return *free_memory_bytes_;
  if (!memory_budget_) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(
      *memory_budget_ > reserved_memory_ ? *memory_budget_ - reserved_memory_ : 0);
}

// Begin does all the work: the poll is logged and moves a running break countdown on by one.
void FakeDos::PollBreak() { Begin(Call{.kind = CallKind::kPollBreak}); }

void FakeDos::HoldBreaks() {
  // Set before Begin, so a break that falls due on this very call is already held.
  breaks_held_ = true;
  Begin(Call{.kind = CallKind::kHoldBreaks});
}

// ---- Dos: writing beside, then publishing.

namespace {

// One component: a '\' that ends a Shift-JIS pair separates nothing.
bool IsPlainLeaf(std::string_view leaf) {
  return !leaf.empty() && leaf != "." && leaf != ".." && SplitComponents(leaf).size() == 1;
}

}  // namespace

// Finds one leaf with the same preference as Resolve, the exact spelling before one in another
// case. A null directory gives null, so callers may pass the result of DirOf straight in.
FakeDos::NodePtr FakeDos::ChildOf(const NodePtr& dir, std::string_view leaf) const {
  if (!dir) return nullptr;
  auto exact = dir->children.find(std::string(leaf));
  if (exact != dir->children.end()) return exact->second;
  for (const auto& [key, node] : dir->children) {
    if (SameIgnoringCase(key, leaf)) return node;
  }
  return nullptr;
}

// Splits a name into a token for its directory and the leaf as spelled: "sub/out.txt" gives a
// token for sub and "out.txt". The directory must exist, but the leaf need not. Later calls can
// then work beside the file even if the current directory changes.
DosError FakeDos::HoldParent(std::string_view name, DirToken* dir, std::string* leaf) {
  const Fault* fault = Begin(Call{.kind = CallKind::kHoldParent, .name = std::string(name)});
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  if (fault && fault->error != DosError::kNone) return finish(fault->error);
  Lookup found = Resolve(current_, name);
  if (found.error != DosError::kNone) return finish(found.error);
  // Refuses names such as "sub/" or "..", which name a directory and leave no leaf to create or
  // replace.
  if (!IsPlainLeaf(found.leaf)) return finish(DosError::kAccessDenied);
  DirToken token = next_token_++;
  held_dirs_[token] = found.parent;
  calls_.back().value = token;
  *dir = token;
  *leaf = found.leaf;
  return finish(DosError::kNone);
}

DosError FakeDos::LookUpEntry(DirToken dir, std::string_view leaf, Entry* entry) {
  const Fault* fault = Begin(Call{.kind = CallKind::kLookUpEntry, .name = std::string(leaf)});
  *entry = Entry{};
  DosError e = fault ? fault->error : DosError::kNone;
  if (e == DosError::kNone) {
    NodePtr base = DirOf(dir);
    if (!base || !IsPlainLeaf(leaf)) {
      e = DosError::kPathNotFound;
    } else if (NodePtr node = ChildOf(base, leaf)) {
      entry->kind = node->is_dir ? EntryKind::kDirectory : EntryKind::kFile;
      entry->name = node->name;
      entry->id = FileId{1, node->serial};
    }
  }
  SetResult(e);
  return e;
}

DosError FakeDos::CreateNew(DirToken dir, std::string_view leaf, Handle* handle, FileId* id) {
  const Fault* fault = Begin(Call{.kind = CallKind::kCreateNew, .name = std::string(leaf)});
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  if (fault && fault->error != DosError::kNone) return finish(fault->error);
  if (open_file_count() >= max_open_files_) return finish(DosError::kTooManyOpenFiles);
  NodePtr base = DirOf(dir);
  if (!base || !IsPlainLeaf(leaf)) return finish(DosError::kPathNotFound);
  // Unlike Create, this never empties an existing file. A name that differs only in case is taken
  // too.
  if (ChildOf(base, leaf)) return finish(DosError::kFileExists);
  NodePtr node = std::make_shared<Node>();
  node->name = std::string(leaf);
  node->parent = base;
  node->stamp = clock_stamp_;
  base->children[node->name] = node;
  // Same numbering as in OpenOrCreate, since both fill the same table.
  Handle h = 5;
  while (handles_.count(h) != 0) ++h;
  handles_[h] = OpenFile{node, std::string(leaf), true, 0};
  *handle = h;
  *id = FileId{1, node->serial};
  calls_.back().handle = h;
  return finish(DosError::kNone);
}

// Writes reach the node at once, so nothing is left to flush. The call checks the handle and gives
// faults a point at which to strike.
DosError FakeDos::Commit(Handle handle) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kCommit, .name = HandleName(handle), .handle = handle});
  DosError e = fault ? fault->error : DosError::kNone;
  if (e == DosError::kNone && handles_.count(handle) == 0) e = DosError::kInvalidHandle;
  SetResult(e);
  return e;
}

DosError FakeDos::CopyMetadata(DirToken dir, std::string_view like, Handle handle) {
  const Fault* fault =
      Begin(Call{.kind = CallKind::kCopyMetadata, .name = std::string(like), .handle = handle});
  DosError e = fault ? fault->error : DosError::kNone;
  auto open = handles_.find(handle);
  if (e == DosError::kNone && open == handles_.end()) e = DosError::kInvalidHandle;
  if (e == DosError::kNone) {
    NodePtr source = ChildOf(DirOf(dir), like);
    if (!source) {
      e = DosError::kFileNotFound;
    } else if (!source->is_dir) {
      // Carries over the read-only flag and nothing else; the stamp is left alone. The handle
      // stays writable, because Write looks at the handle and not at this flag.
      open->second.node->read_only = source->read_only;
    }
  }
  SetResult(e);
  return e;
}

DosError FakeDos::Publish(DirToken dir, std::string_view temp, std::string_view final_name,
                          const PublishOptions& options) {
  const Fault* fault = Begin(Call{.kind = CallKind::kPublish,
                                  .name = std::string(temp),
                                  .value = options.replace ? 1 : 0,
                                  .new_name = std::string(final_name)});
  auto finish = [this](DosError e) {
    SetResult(e);
    return e;
  };
  const DosError faulted = fault ? fault->error : DosError::kNone;
  // kWriteFault is the one injected error that does not stop the call here: the move is still made
  // and the error returned at the end, so the caller sees a failure with the new file already in
  // place. The others leave the tree unchanged.
  if (faulted != DosError::kNone && faulted != DosError::kWriteFault) return finish(faulted);
  NodePtr base = DirOf(dir);
  if (!base || !IsPlainLeaf(temp) || !IsPlainLeaf(final_name)) {
    return finish(DosError::kPathNotFound);
  }
  // The temporary file must be given in its exact spelling, unlike the lookups that ignore case.
  auto source = base->children.find(std::string(temp));
  if (source == base->children.end()) return finish(DosError::kFileNotFound);
  NodePtr moving = source->second;
  // When options.made is set, the file under the temporary name must be the very one the caller
  // created; a default id turns this check off.
  if (options.made != FileId{} && FileId{1, moving->serial} != options.made) {
    return finish(DosError::kAccessDenied);
  }
  // Changes name, parent and map key together, which keeps the node's name equal to its key.
  auto place = [&](const std::string& name, const NodePtr& node) {
    node->name = name;
    node->parent = base;
    base->children[name] = node;
  };
  const std::string to(final_name);
  if (options.replace) {
    auto target = base->children.find(to);
    // A replacement goes ahead only onto the file the caller expects. If the name is gone, is a
    // directory or now holds a file with another serial, nothing is changed.
    if (target == base->children.end() || target->second->is_dir ||
        FileId{1, target->second->serial} != options.expected) {
      return finish(DosError::kAccessDenied);
    }
    if (!options.keep_as.empty() && IsPlainLeaf(options.keep_as)) {
      // Replacing the file would lose the only copy of the old version.
      if (ChildOf(base, options.keep_as)) return finish(DosError::kAccessDenied);
      // Keeps the old node alive after its entry is erased below.
      NodePtr replaced = target->second;
      if (!hard_links_) {
        // Renamed aside: for a moment the final name is free.
        base->children.erase(target);
        place(options.keep_as, replaced);
      } else {
        // Stands in for a second hard link: the old version appears under keep_as while the final
        // name stays occupied. The copy takes the same serial, so both names show one file id.
        NodePtr copy = std::make_shared<Node>(*replaced);
        copy->serial = replaced->serial;
        place(options.keep_as, copy);
      }
    }
  } else if (ChildOf(base, to)) {
    // Without replace, an entry whose name differs only in case blocks the move as well.
    return finish(DosError::kFileExists);
  }
  // The variable moving keeps the node alive between this erase and place. If the old file was
  // renamed aside above, the final name is already free and the second erase does nothing.
  base->children.erase(std::string(temp));
  base->children.erase(to);
  place(to, moving);
  return finish(faulted);
}

DosError FakeDos::DeleteIfSame(DirToken dir, std::string_view leaf, FileId id) {
  const Fault* fault = Begin(Call{.kind = CallKind::kDeleteIfSame, .name = std::string(leaf)});
  DosError e = fault ? fault->error : DosError::kNone;
  // Null either because a fault was injected, in which case e already holds its error, or because
  // the token is unknown, which the last branch reports as kFileNotFound.
  const NodePtr base = e == DosError::kNone ? DirOf(dir) : nullptr;
  if (base) {
    const auto found = base->children.find(std::string(leaf));
    if (found == base->children.end()) {
      // The lookup takes the exact spelling only, so a file whose name differs in case is left
      // alone.
      e = DosError::kFileNotFound;
    } else if (FileId{1, found->second->serial} != id) {
      e = DosError::kAccessDenied;
    } else {
      base->children.erase(found);
    }
  } else if (e == DosError::kNone) {
    e = DosError::kFileNotFound;
  }
  SetResult(e);
  return e;
}

}  // namespace verto::files
