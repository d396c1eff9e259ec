// The simulated Windows: drives, directories and files, the KERNEL32 directory calls and the
// environment, and the file calls behind CFile.
#include "sim/SimOsInternal.h"

#include <cstring>

using namespace simdetail;

namespace {

// Backslash and forward slash both count as separators, so "C:/a" and "C:\a" resolve alike.
bool IsSep(char c) { return c == '\\' || c == '/'; }

// Drives are keyed by upper-case letter, so "c:" and "C:" reach the same drive. The cast to
// unsigned char keeps toupper in its defined range for bytes above 127.
char DriveLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Builds the text of an access mask for the call log. Known bits are printed by name and joined
// with "|", and any bits left over are printed in hex: GENERIC_READ plus 0x80 gives
// "GENERIC_READ|0x80", and a mask of 0 gives "0".
std::string AccessName(DWORD access)
{
    std::string s;
    auto add = [&](DWORD bit, const char* name) {
        if (access & bit) {
            s += (s.empty() ? "" : "|") + std::string(name);
            // Clearing each named bit leaves only the unnamed bits in access for the hex part.
            access &= ~bit;
        }
    };
    add(GENERIC_READ, "GENERIC_READ");
    add(GENERIC_WRITE, "GENERIC_WRITE");
    if (access) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(access));
        s += (s.empty() ? "" : "|") + std::string(buf);
    }
    return s.empty() ? "0" : s;
}

// A disposition outside the five known values is logged as its decimal number, so a bad argument
// still shows in the log.
std::string DispositionName(DWORD d)
{
    switch (d) {
    case CREATE_NEW: return "CREATE_NEW";
    case CREATE_ALWAYS: return "CREATE_ALWAYS";
    case OPEN_EXISTING: return "OPEN_EXISTING";
    case OPEN_ALWAYS: return "OPEN_ALWAYS";
    case TRUNCATE_EXISTING: return "TRUNCATE_EXISTING";
    default: return std::to_string(d);
    }
}

// In each of these three tests, GENERIC_ALL counts as asking for the right, alongside the generic
// and specific bits.
bool WantsRead(DWORD a) { return (a & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0; }
bool WantsWrite(DWORD a) { return (a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; }
bool WantsDelete(DWORD a) { return (a & (DELETE | GENERIC_ALL)) != 0; }

// Whether a new open (access, share) can coexist with an existing one.
bool Compatible(DWORD oldAccess, DWORD oldShare, DWORD newAccess, DWORD newShare)
{
    // The first three checks ask whether the existing open's share allows what the new open wants.
    // The last three ask the same of the new share against the old access. For example, an old
    // read with share FILE_SHARE_READ refuses a new GENERIC_WRITE, because the old share lacks
    // write.
    if (WantsRead(newAccess) && !(oldShare & FILE_SHARE_READ)) return false;
    if (WantsWrite(newAccess) && !(oldShare & FILE_SHARE_WRITE)) return false;
    if (WantsDelete(newAccess) && !(oldShare & FILE_SHARE_DELETE)) return false;
    if (WantsRead(oldAccess) && !(newShare & FILE_SHARE_READ)) return false;
    if (WantsWrite(oldAccess) && !(newShare & FILE_SHARE_WRITE)) return false;
    if (WantsDelete(oldAccess) && !(newShare & FILE_SHARE_DELETE)) return false;
    return true;
}

// How another process holds a file in HoldOpen: everything, sharing nothing.
constexpr DWORD kHoldAccess = GENERIC_READ | GENERIC_WRITE | DELETE;

}  // namespace

// --- paths ---------------------------------------------------------------------------------------

std::optional<SimOs::Resolved> SimOs::Resolve(const std::string& path) const
{
    // An empty path names nothing, not the current directory.
    if (path.empty())
        return std::nullopt;
    // The result is a drive id plus the directory names below that drive's root. "." and empty
    // parts are dropped, and ".." removes one part but never goes above the root. With current
    // drive C: and cwd {a,b}, "..\c" gives C: and {a,c}.
    Resolved r;
    std::string rest = path;
    // For "\\srv\sh\x", server is 5 and share is 8. The root is then "\\srv\sh" and rest becomes
    // "\x", which is rooted at the share's drive.
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        // UNC: "\\server\share" must have been added with AddShare.
        size_t server = path.find_first_of("\\/", 2);
        // "\\server" with no share part resolves to nothing.
        if (server == std::string::npos)
            return std::nullopt;
        size_t share = path.find_first_of("\\/", server + 1);
        std::string root = "\\\\" + path.substr(2, server - 2) + "\\" +
                           path.substr(server + 1, share == std::string::npos ? std::string::npos
                                                                              : share - server - 1);
        // Shares are matched without regard to case and map to the drive id that AddShare gave
        // them.
        auto it = m_shares.find(Upper(root));
        if (it == m_shares.end())
            return std::nullopt;
        r.drive = it->second;
        // A bare "\\srv\sh" means the share's root.
        rest = share == std::string::npos ? "\\" : path.substr(share);
    } else if (path.size() >= 2 && path[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(path[0])))
            return std::nullopt;
        r.drive = DriveLetter(path[0]);
        // "C:x" leaves "x" relative to C:'s own current directory, while "C:\x" starts at C:'s
        // root.
        rest = path.substr(2);
    } else {
        // With no drive or share prefix, the current drive is used. "\x" is then taken from that
        // drive's root and "x" from its cwd.
        r.drive = m_currentDrive;
    }
    // Only a relative rest starts from the drive's cwd. An unknown drive starts from no parts at
    // all.
    if (rest.empty() || !IsSep(rest[0])) {
        const Drive* d = DriveOf(r.drive);
        if (d)
            r.parts = d->cwd;
    }
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !IsSep(rest[j]))
            ++j;
        std::string part = rest.substr(i, j - i);
        if (part == "..") {
            if (!r.parts.empty())
                r.parts.pop_back();
        } else if (!part.empty() && part != ".") {
            r.parts.push_back(part);
        }
        // Stepping past the separator means doubled separators yield empty parts, which the check
        // above skips.
        i = j + 1;
    }
    // Nothing here checks that the parts exist. Lookup and ParentDir walk them against the tree.
    return r;
}

SimOs::Drive* SimOs::DriveOf(char letter)
{
    auto it = m_drives.find(DriveLetter(letter));
    return it == m_drives.end() ? nullptr : it->second.get();
}

const SimOs::Drive* SimOs::DriveOf(char letter) const
{
    auto it = m_drives.find(DriveLetter(letter));
    return it == m_drives.end() ? nullptr : it->second.get();
}

// Walks from the drive root through children keyed by upper-case name, so the lookup ignores case.
// A path with no parts returns the drive's root node.
std::shared_ptr<SimOs::Node> SimOs::Lookup(const std::string& path) const
{
    auto r = Resolve(path);
    if (!r)
        return nullptr;
    const Drive* d = DriveOf(r->drive);
    if (!d)
        return nullptr;
    std::shared_ptr<Node> node = d->root;
    for (const std::string& part : r->parts) {
        // A file has no children to search, so a path that runs through a file names nothing.
        if (!node->dir)
            return nullptr;
        auto it = node->children.find(Upper(part));
        if (it == node->children.end())
            return nullptr;
        node = it->second;
    }
    return node;
}

// Records a test failure without stopping the test. The null result lets the caller skip its work.
std::shared_ptr<SimOs::Node> SimOs::LookupOrFail(const std::string& path, const char* helper) const
{
    auto node = Lookup(path);
    if (!node)
        ADD_FAILURE() << "SimOs::" << helper << ": no file or directory " << path;
    return node;
}

// Each cwd is stored as names, so its node is found again by walking from the root. A cwd whose
// directories are gone ends at null and matches nothing.
bool SimOs::IsCurrentDirOfAnyDrive(const std::shared_ptr<Node>& dir) const
{
    for (const auto& d : m_drives) {
        std::shared_ptr<Node> node = d.second->root;
        for (const std::string& part : d.second->cwd) {
            auto it = node->children.find(Upper(part));
            if (it == node->children.end()) {
                node = nullptr;
                break;
            }
            node = it->second;
        }
        if (node == dir)
            return true;
    }
    return false;
}

void SimOs::Unuse(char drive, uint64_t bytes)
{
    // The subtraction is clamped at zero so the unsigned count cannot wrap.
    if (Drive* d = DriveOf(drive))
        d->used = d->used >= bytes ? d->used - bytes : 0;
}

// --- test helpers ------------------------------------------------------------------------------

void SimOs::AddDrive(char letter, uint64_t capacity)
{
    // An existing drive is left as it is, including its capacity and tree.
    letter = DriveLetter(letter);
    if (DriveOf(letter))
        return;
    auto d = std::make_unique<Drive>();
    d->letter = letter;
    d->capacity = capacity;
    // The root is the only node without a parent. Loops that rebuild a cwd stop there, and
    // RemoveDir refuses to remove it.
    d->root = std::make_shared<Node>();
    d->root->dir = true;
    d->root->name = std::string(1, letter) + ":";
    d->root->drive = letter;
    m_drives[letter] = std::move(d);
}

void SimOs::RemoveDrive(char letter)
{
    // The drive's tree and its recorded current directory go with it.
    m_drives.erase(DriveLetter(letter));
}

void SimOs::AddShare(const std::string& root)
{
    // A root that is already known, in any case, is ignored.
    if (m_shares.count(Upper(root)))
        return;
    // A share is a drive of its own, under a character no drive letter can be.
    const char id = static_cast<char>('0' + m_shares.size());
    AddDrive(id);
    // Giving the root node the share's text makes CurrentDirectoryOf print share paths as
    // "\\srv\sh\...".
    DriveOf(id)->root->name = root;
    m_shares[Upper(root)] = id;
}

// Creates the drive if it is missing. The used count is left alone, so a capacity below it leaves
// no room for WriteFile to grow files.
void SimOs::SetCapacity(char letter, uint64_t bytes)
{
    AddDrive(letter);
    DriveOf(letter)->capacity = bytes;
}

uint64_t SimOs::UsedBytes(char letter) const
{
    const Drive* d = DriveOf(letter);
    return d ? d->used : 0;
}

// Creates every missing directory along the path, and the drive as well, the way "mkdir -p" does.
// Existing directories are kept. A relative path resolves against the current directory.
void SimOs::PutDir(const std::string& path)
{
    auto r = Resolve(path);
    if (!r) {
        ADD_FAILURE() << "SimOs::PutDir: not a drive path: " << path;
        return;
    }
    AddDrive(r->drive);
    std::shared_ptr<Node> node = DriveOf(r->drive)->root;
    for (const std::string& part : r->parts) {
        // operator[] inserts an empty slot, which the next lines fill. When the part is a file,
        // the existing entry is left untouched.
        auto& child = node->children[Upper(part)];
        if (!child) {
            child = std::make_shared<Node>();
            child->dir = true;
            child->name = part;
            child->parent = node.get();
            child->drive = r->drive;
        } else if (!child->dir) {
            ADD_FAILURE() << "SimOs::PutDir: " << part << " in " << path << " is a file";
            return;
        }
        node = child;
    }
}

// Setup writes are not checked against capacity, but they do count toward used. Replacing a
// 10-byte file with 4 bytes takes 10 off used and then adds 4.
void SimOs::PutFile(const std::string& path, const std::string& bytes)
{
    auto r = Resolve(path);
    if (!r || r->parts.empty()) {
        ADD_FAILURE() << "SimOs::PutFile: not a file path: " << path;
        return;
    }
    std::string name = r->parts.back();
    // An absolute "X:\a\b\" is rebuilt from the resolved parts so that PutDir creates the file's
    // parent directories.
    std::string dirPath = std::string(1, r->drive) + ":\\";
    for (size_t i = 0; i + 1 < r->parts.size(); ++i)
        dirPath += r->parts[i] + "\\";
    PutDir(dirPath);
    auto dir = Lookup(dirPath);
    if (!dir || !dir->dir)
        return;
    // May insert an empty slot. When the name is a directory, the existing entry is kept and the
    // call stops.
    auto& child = dir->children[Upper(name)];
    if (child && child->dir) {
        ADD_FAILURE() << "SimOs::PutFile: " << path << " is a directory";
        return;
    }
    Drive* d = DriveOf(r->drive);
    if (child) {
        Unuse(r->drive, child->data.size());
    } else {
        child = std::make_shared<Node>();
        child->name = name;
        child->parent = dir.get();
        child->drive = r->drive;
    }
    child->data = bytes;
    d->used += bytes.size();
}

bool SimOs::Exists(const std::string& path) const { return Lookup(path) != nullptr; }

bool SimOs::IsDir(const std::string& path) const
{
    auto n = Lookup(path);
    return n && n->dir;
}

bool SimOs::IsFile(const std::string& path) const
{
    auto n = Lookup(path);
    return n && !n->dir;
}

// On any failure, the test is marked failed and an empty string is returned.
std::string SimOs::ReadFile(const std::string& path) const
{
    auto n = LookupOrFail(path, "ReadFile");
    if (!n)
        return std::string();
    if (n->dir) {
        ADD_FAILURE() << "SimOs::ReadFile: " << path << " is a directory";
        return std::string();
    }
    return n->data;
}

std::vector<std::string> SimOs::List(const std::string& dir) const
{
    std::vector<std::string> names;
    auto n = LookupOrFail(dir, "List");
    if (!n || !n->dir)
        return names;
    for (const auto& c : n->children)   // keyed by upper-case name: sorted without regard to case
        names.push_back(c.second->name);
    return names;
}

void SimOs::SetReadOnly(const std::string& path, bool readOnly)
{
    if (auto n = LookupOrFail(path, "SetReadOnly"))
        n->readOnly = readOnly;
}

void SimOs::SetReparsePoint(const std::string& path, bool reparse)
{
    if (auto n = LookupOrFail(path, "SetReparsePoint"))
        n->reparse = reparse;
}

// Only the reparse flag changes; the directory keeps its children. When anyone holding the
// directory refuses delete sharing, it returns false and nothing changes.
bool SimOs::SwapForLink(const std::string& path)
{
    auto n = LookupOrFail(path, "SwapForLink");
    if (!n)
        return false;
    // Renaming the directory away needs delete access, which every open handle must share.
    if (m_externalHolds.count(n.get()))
        return false;
    // Each open handle is tested as if a DELETE open with full sharing were being added.
    for (const auto& h : m_handles)
        if (h.second->open && h.second->kind == Handle::File && h.second->node == n &&
            !Compatible(h.second->access, h.second->share, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
            return false;
    n->reparse = true;
    return true;
}

DWORD SimOs::GetFileAttributesA(LPCSTR path)
{
    // Begin opens the log entry e. Every return below closes it through Fails or SetResult.
    size_t e = Begin(kSimCalls, "GetFileAttributesA", Str(path));
    if (!path) {
        Violation("GetFileAttributesA with a null path");
        return Fails<DWORD>(e, INVALID_FILE_ATTRIBUTES, ERROR_INVALID_PARAMETER);
    }
    if (SimFault* f = Faulted("GetFileAttributesA", path))
        return Fails<DWORD>(e, INVALID_FILE_ATTRIBUTES, f->m_error);
    auto n = Lookup(path);
    // MissingError distinguishes a missing last part from a missing directory on the way to it.
    if (!n)
        return Fails<DWORD>(e, INVALID_FILE_ATTRIBUTES, MissingError(path));
    // Files always report ARCHIVE and directories DIRECTORY. Read-only and reparse add their bits
    // on top.
    DWORD attributes = n->dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (n->readOnly)
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (n->reparse)
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    SetResult(e, Hex(attributes));
    return attributes;
}

void SimOs::HoldOpen(const std::string& path)
{
    if (auto n = LookupOrFail(path, "HoldOpen"))
        ++m_externalHolds[n.get()];
}

void SimOs::Release(const std::string& path)
{
    if (auto n = LookupOrFail(path, "Release"))
        m_externalHolds.erase(n.get());
}

std::string SimOs::CurrentDirectoryOf(char drive) const
{
    const Drive* d = DriveOf(drive);
    if (!d)
        return std::string();
    // Letter drives print as "X:\" and shares as their root plus "\". On C: with cwd {a,b} this
    // gives "C:\a\b", and an empty cwd gives "C:\".
    std::string path = std::isalpha(static_cast<unsigned char>(d->letter))
                           ? std::string(1, d->letter) + ":\\"
                           : d->root->name + "\\";
    for (size_t i = 0; i < d->cwd.size(); ++i)
        path += (i ? "\\" : "") + d->cwd[i];
    return path;
}

std::string SimOs::CurrentDirectory() const { return CurrentDirectoryOf(m_currentDrive); }

void SimOs::SetCurrentDirectory(const std::string& path)
{
    auto n = LookupOrFail(path, "SetCurrentDirectory");
    if (!n || !n->dir)
        return;
    // r is present, because Lookup has just succeeded on the same path.
    auto r = Resolve(path);
    // The on-disk names, so CurrentDirectory() reads as the directories were made.
    std::vector<std::string> parts;
    // Names are collected from the node up to the root and put in front, so the list runs from
    // root to leaf.
    for (Node* p = n.get(); p && p->parent; p = p->parent)
        parts.insert(parts.begin(), p->name);
    DriveOf(r->drive)->cwd = parts;
    m_currentDrive = r->drive;
    // A path set through this helper always shows its drive letter in upper case.
    m_lowerCaseDrive = false;
}

std::optional<std::string> SimOs::EnvironmentVariable(const std::string& name) const
{
    // Environment names are stored and looked up in upper case, so "Path" and "PATH" are the same
    // variable.
    auto it = m_environment.find(Upper(name));
    if (it == m_environment.end())
        return std::nullopt;
    return it->second;
}

void SimOs::PutEnvironmentVariable(const std::string& name, const std::string& value)
{
    m_environment[Upper(name)] = value;
}

// --- the work behind the KERNEL32 directory calls: 0 or the error ---------------------------------------

// The directory that holds (or would hold) the path's last part; null if it is missing.
std::shared_ptr<SimOs::Node> SimOs::ParentDir(const Resolved& r) const
{
    // Walks every part but the last. It fails if any of them is missing or is a file. With no
    // parts, the result is the root.
    const Drive* d = DriveOf(r.drive);
    if (!d)
        return nullptr;
    std::shared_ptr<Node> dir = d->root;
    for (size_t i = 0; i + 1 < r.parts.size(); ++i) {
        auto it = dir->children.find(Upper(r.parts[i]));
        if (it == dir->children.end() || !it->second->dir)
            return nullptr;
        dir = it->second;
    }
    return dir;
}

// Why a path names nothing: its last part is missing (2), or a directory on the way to it (3).
DWORD SimOs::MissingError(const std::string& path) const
{
    // For "C:\a\b" where a exists but b does not, the answer is ERROR_FILE_NOT_FOUND. When a is
    // missing too, it is ERROR_PATH_NOT_FOUND, and so is a path that does not resolve.
    auto r = Resolve(path);
    return r && ParentDir(*r) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD SimOs::ChangeDir(const std::string& path)
{
    auto n = Lookup(path);
    if (!n || !n->dir)
        return n ? ERROR_DIRECTORY : MissingError(path);
    std::vector<std::string> parts;
    for (Node* p = n.get(); p && p->parent; p = p->parent)
        parts.insert(parts.begin(), p->name);
    // The cwd is stored under the drive of the node found. For a share this is the share's id, not
    // a letter.
    DriveOf(n->drive)->cwd = parts;
    // A path on another drive makes that drive current as well.
    m_currentDrive = n->drive;
    m_lowerCaseDrive = false;
    return 0;
}

DWORD SimOs::MakeDir(const std::string& path)
{
    auto r = Resolve(path);
    if (!r || r->parts.empty() || !DriveOf(r->drive))
        return r && !r->parts.empty() ? ERROR_PATH_NOT_FOUND : ERROR_ALREADY_EXISTS;
    std::string name = r->parts.back();
    std::shared_ptr<Node> dir = ParentDir(*r);
    if (!dir)
        return ERROR_PATH_NOT_FOUND;
    // An existing child of either kind, file or directory, blocks the new directory.
    if (dir->children.count(Upper(name)))
        return ERROR_ALREADY_EXISTS;
    auto child = std::make_shared<Node>();
    child->dir = true;
    child->name = name;
    child->parent = dir.get();
    child->drive = r->drive;
    dir->children[Upper(name)] = child;
    return 0;
}

DWORD SimOs::RemoveDir(const std::string& path)
{
    auto n = Lookup(path);
    if (!n)
        return ERROR_FILE_NOT_FOUND;
    if (!n->dir)
        return ERROR_DIRECTORY;
    // Roots and any drive's current directory are refused with a sharing violation. This is
    // checked before open handles and emptiness, so those cases never report ERROR_DIR_NOT_EMPTY.
    if (!n->parent || IsCurrentDirOfAnyDrive(n))
        return ERROR_SHARING_VIOLATION;
    // A directory held open without delete sharing cannot be removed.
    for (const auto& h : m_handles)
        if (h.second->open && h.second->kind == Handle::File && h.second->node == n &&
            !Compatible(h.second->access, h.second->share, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
            return ERROR_SHARING_VIOLATION;
    if (!n->children.empty())
        return ERROR_DIR_NOT_EMPTY;
    // Only the map entry is erased. Anything still holding the node keeps it alive but can no
    // longer reach it by path.
    n->parent->children.erase(Upper(n->name));
    return 0;
}

DWORD SimOs::DeleteOne(const std::string& path)
{
    auto n = Lookup(path);
    if (!n)
        return ERROR_FILE_NOT_FOUND;
    // Directories and read-only files are both refused with access denied. This is checked before
    // any sharing.
    if (n->dir || n->readOnly)
        return ERROR_ACCESS_DENIED;
    // A HoldOpen hold blocks deletion whatever sharing the test's own handles give.
    if (m_externalHolds.count(n.get()))
        return ERROR_SHARING_VIOLATION;
    for (const auto& h : m_handles)
        if (h.second->open && h.second->kind == Handle::File && h.second->node == n &&
            !Compatible(h.second->access, h.second->share, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
            return ERROR_SHARING_VIOLATION;
    // Handles that share deletion keep the data; the name goes at once (Windows would keep
    // it, delete-pending, until the last of them is closed).
    Unuse(n->drive, n->data.size());
    n->parent->children.erase(Upper(n->name));
    return 0;
}

// --- KERNEL32 --------------------------------------------------------------------------------------

BOOL SimOs::SetCurrentDirectoryA(LPCSTR path)
{
    size_t e = Begin(kSimCalls, "SetCurrentDirectoryA", Str(path));
    if (!path) {
        Violation("SetCurrentDirectoryA with a null path");
        return Fails<BOOL>(e, FALSE, ERROR_INVALID_PARAMETER);
    }
    if (SimFault* f = Faulted("SetCurrentDirectoryA", path))
        return Fails<BOOL>(e, FALSE, f->m_error);
    // The process has one current directory. "X:" or "X:a" on another drive starts from
    // the directory the environment records for X: as "=X:", or from X:'s root.
    std::string full = path;
    // The substitution applies only to a drive-relative path on a drive other than the current
    // one. With current C: and "=D:" set to "D:\w", "d:sub" becomes "D:\w\sub". Without that
    // variable it becomes "D:\sub".
    if (full.size() >= 2 && full[1] == ':' && DriveLetter(full[0]) != m_currentDrive &&
        (full.size() == 2 || !IsSep(full[2]))) {
        const std::string drive(1, DriveLetter(full[0]));
        auto recorded = EnvironmentVariable("=" + drive + ":");
        // "d:" alone becomes "D:\w\", and its trailing separator resolves to nothing extra.
        full = (recorded ? *recorded : drive + ":") + "\\" + full.substr(2);
    }
    // Windows keeps the path as given: the drive letter's case shows in GetCurrentDirectoryA.
    const bool lowerCaseDrive = full.size() >= 2 && full[1] == ':'
                                    ? std::islower(static_cast<unsigned char>(full[0])) != 0
                                    : m_lowerCaseDrive;
    if (DWORD error = ChangeDir(full))
        return Fails<BOOL>(e, FALSE, error);
    // The case flag changes only after ChangeDir succeeds, so a failed call keeps the old one.
    m_lowerCaseDrive = lowerCaseDrive;
    SetResult(e, "TRUE");
    return TRUE;
}

DWORD SimOs::GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    size_t e = Begin(kSimCalls, "GetCurrentDirectoryA", "size=" + Dec(size));
    if (SimFault* f = Faulted("GetCurrentDirectoryA", std::string()))
        return Fails<DWORD>(e, 0, f->m_error);
    // A zero size with a null buffer is allowed and simply asks how big the buffer must be.
    if (size && !buffer) {
        Violation("GetCurrentDirectoryA with a size and a null buffer");
        return Fails<DWORD>(e, 0, ERROR_NOACCESS);
    }
    std::string current = CurrentDirectory();
    if (m_lowerCaseDrive)
        current[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(current[0])));
    // Too small a buffer is left alone; the answer is then the size it needs.
    if (size <= current.size()) {
        SetResult(e, Dec(current.size() + 1) + " (too small)");
        return static_cast<DWORD>(current.size() + 1);
    }
    std::memcpy(buffer, current.c_str(), current.size() + 1);
    SetResult(e, Dec(current.size()) + " " + current);
    return static_cast<DWORD>(current.size());
}

BOOL SimOs::SetEnvironmentVariableA(LPCSTR name, LPCSTR value)
{
    size_t e = Begin(kSimCalls, "SetEnvironmentVariableA", Str(name) + ", " + Str(value));
    if (!name) {
        Violation("SetEnvironmentVariableA with a null name");
        return Fails<BOOL>(e, FALSE, ERROR_INVALID_PARAMETER);
    }
    if (SimFault* f = Faulted("SetEnvironmentVariableA", name))
        return Fails<BOOL>(e, FALSE, f->m_error);
    // A null value removes the variable instead of setting it.
    if (value)
        m_environment[Upper(name)] = value;
    else
        m_environment.erase(Upper(name));
    SetResult(e, "TRUE");
    return TRUE;
}

// Shared by the path-only calls. It logs the call, refuses a null path, applies any injected
// fault, then runs the given member. A nonzero return from that member becomes the call's last
// error and FALSE.
BOOL SimOs::PathCall(const char* call, LPCSTR path, DWORD (SimOs::*change)(const std::string&))
{
    size_t e = Begin(kSimCalls, call, Str(path));
    if (!path) {
        Violation(std::string(call) + " with a null path");
        return Fails<BOOL>(e, FALSE, ERROR_INVALID_PARAMETER);
    }
    if (SimFault* f = Faulted(call, path))
        return Fails<BOOL>(e, FALSE, f->m_error);
    if (DWORD error = (this->*change)(path))
        return Fails<BOOL>(e, FALSE, error);
    SetResult(e, "TRUE");
    return TRUE;
}

BOOL SimOs::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    return PathCall("CreateDirectoryA", path, &SimOs::MakeDir);
}

BOOL SimOs::MakePrivateDirectory(LPCSTR path)
{
    return PathCall("MakePrivateDirectory", path, &SimOs::MakePrivateDir);
}

DWORD SimOs::MakePrivateDir(const std::string& path)
{
    // Platforms other than NT refuse with ERROR_CALL_NOT_IMPLEMENTED before anything is made.
    if (m_version.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (DWORD error = MakeDir(path))
        return error;
    // MakeDir has just created this node, so Lookup finds it.
    Lookup(path)->privateDir = true;
    return 0;
}

bool SimOs::IsPrivateDir(const std::string& path) const
{
    auto n = Lookup(path);
    return n && n->dir && n->privateDir;
}

BOOL SimOs::RemoveDirectoryA(LPCSTR path)
{
    return PathCall("RemoveDirectoryA", path, &SimOs::RemoveDir);
}

BOOL SimOs::DeleteFileA(LPCSTR path)
{
    return PathCall("DeleteFileA", path, &SimOs::DeleteOne);
}

// --- files -------------------------------------------------------------------------------------

HANDLE SimOs::CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE templateFile)
{
    size_t e = Begin(kSimCalls, "CreateFileA",
                     Str(name) + ", " + AccessName(access) + ", share=" + Hex(share) + ", " +
                         DispositionName(disposition) + ", flags=" + Hex(flags));
    // Every call is recorded before any check, so tests can inspect failed opens too. The fail
    // lambda stamps the error into this record by index.
    m_fileOpens.push_back(SimFileOpen{name ? name : "", access, share, sa, disposition, flags,
                                      templateFile, INVALID_HANDLE_VALUE, 0});
    size_t rec = m_fileOpens.size() - 1;
    auto fail = [&](DWORD error) {
        m_fileOpens[rec].error = error;
        return Fails<HANDLE>(e, INVALID_HANDLE_VALUE, error);
    };
    if (!name) {
        Violation("CreateFileA with a null name");
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (SimFault* f = Faulted("CreateFileA", name))
        return fail(f->m_error);
    // Relies on the five Windows disposition values being consecutive, from CREATE_NEW to
    // TRUNCATE_EXISTING.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return fail(ERROR_INVALID_PARAMETER);

    auto r = Resolve(name);
    // A missing parent directory, or a path with no last part, gives ERROR_PATH_NOT_FOUND before
    // the leaf is looked at.
    std::shared_ptr<Node> dir = r && !r->parts.empty() ? ParentDir(*r) : nullptr;
    if (!dir)
        return fail(ERROR_PATH_NOT_FOUND);
    const std::string& leaf = r->parts.back();
    auto found = dir->children.find(Upper(leaf));
    std::shared_ptr<Node> node = found == dir->children.end() ? nullptr : found->second;
    DWORD successError = 0;
    // On success, CREATE_ALWAYS and OPEN_ALWAYS set the last error: ERROR_ALREADY_EXISTS if the
    // file was there, 0 if not. The other dispositions leave it untouched.
    bool setsError = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;

    if (node && node->dir) {
        // Only an open of an existing directory with backup semantics, on Windows NT.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition != OPEN_EXISTING ||
            m_version.dwPlatformId != VER_PLATFORM_WIN32_NT || WantsWrite(access))
            return fail(ERROR_ACCESS_DENIED);
        // Directory opens are checked only against the test's handles, not against HoldOpen holds.
        for (const auto& h : m_handles)
            if (h.second->open && h.second->kind == Handle::File && h.second->node == node &&
                !Compatible(h.second->access, h.second->share, access, share))
                return fail(ERROR_SHARING_VIOLATION);
    } else if (node) {
        if (node->dir)
            return fail(ERROR_ACCESS_DENIED);
        if (disposition == CREATE_NEW)
            return fail(ERROR_FILE_EXISTS);
        bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // As an ordinary user sees it: the read-only attribute refuses writing.
        if (node->readOnly && (WantsWrite(access) || truncates))
            return fail(ERROR_ACCESS_DENIED);
        // A hold acts like an open with kHoldAccess and no sharing. Any read, write or delete
        // access is refused. An open with access 0 gets through only if it shares read, write and
        // delete.
        if (m_externalHolds.count(node.get()) && !Compatible(kHoldAccess, 0, access, share))
            return fail(ERROR_SHARING_VIOLATION);
        for (const auto& h : m_handles)
            if (h.second->open && h.second->kind == Handle::File && h.second->node == node &&
                !Compatible(h.second->access, h.second->share, access, share))
                return fail(ERROR_SHARING_VIOLATION);
        // This is checked after sharing, so a sharing violation is reported first.
        if (disposition == TRUNCATE_EXISTING && !WantsWrite(access))
            return fail(ERROR_INVALID_PARAMETER);
        // Truncation happens before the handle exists and returns the file's bytes to the drive.
        if (truncates) {
            Unuse(node->drive, node->data.size());
            node->data.clear();
        }
        if (setsError)
            successError = ERROR_ALREADY_EXISTS;
    } else {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
            return fail(ERROR_FILE_NOT_FOUND);
        // A new file starts empty and adds nothing to the drive's used count.
        node = std::make_shared<Node>();
        node->name = leaf;
        node->parent = dir.get();
        node->drive = r->drive;
        dir->children[Upper(leaf)] = node;
    }
    if (setsError)
        m_lastError = successError;

    auto h = std::make_unique<Handle>();
    h->kind = Handle::File;
    h->node = node;
    h->openedAs = name;
    h->access = access;
    h->share = share;
    HANDLE value = NewHandle(std::move(h));
    m_fileOpens[rec].result = value;
    // For dispositions that do not set the error, the record keeps whatever the last error was
    // before this call.
    m_fileOpens[rec].error = m_lastError;
    SetResult(e, HandleName(value) + (successError ? " (existed)" : ""));
    return value;
}

BOOL SimOs::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    size_t e = Begin(kSimCalls, "WriteFile", HandleName(file) + ", " + Dec(size));
    if (written)
        *written = 0;
    if (!written && !overlapped) {
        Violation("WriteFile without a count of bytes written");
        return Fails<BOOL>(e, FALSE, ERROR_INVALID_PARAMETER);
    }
    Handle* h = Find(file);
    // Faults are matched on the name the file was opened by, so a test can target one file's
    // writes.
    std::string key = h && h->kind == Handle::File ? h->openedAs : std::string();
    SimFault* f = Faulted("WriteFile", key);
    // A fault with m_shortBy zero fails the call outright. A nonzero m_shortBy lets the call
    // succeed but writes that many bytes fewer.
    if (f && f->m_shortBy == 0)
        return Fails<BOOL>(e, FALSE, f->m_error);
    if (!h || h->kind != Handle::File)
        return Fails<BOOL>(e, FALSE, ERROR_INVALID_HANDLE);
    if (!WantsWrite(h->access))
        return Fails<BOOL>(e, FALSE, ERROR_ACCESS_DENIED);
    if (size && !data) {
        Violation("WriteFile of " + Dec(size) + " bytes from a null buffer");
        return Fails<BOOL>(e, FALSE, ERROR_NOACCESS);
    }
    if (ImageUnreadable(data, size))   // Wine's answer; Windows NT's is its own status's
        return Fails<BOOL>(e, FALSE, ERROR_INVALID_USER_BUFFER);
    DWORD n = size;
    if (f)
        n = f->m_shortBy >= size ? 0 : size - f->m_shortBy;

    Node& node = *h->node;
    Drive* d = DriveOf(node.drive);
    uint64_t oldSize = node.data.size();
    uint64_t end = h->pos + n;
    // Only growth past the current end counts against capacity; overwriting inside the file is
    // free. With capacity 100, used 90, a 20-byte file, position 25 and 10 bytes to write, the
    // limit is 30. So 5 bytes are written, the file grows by 10, and used reaches 100.
    if (end > oldSize && d && d->capacity != kSimUnlimited) {
        uint64_t room = d->capacity > d->used ? d->capacity - d->used : 0;
        uint64_t limit = oldSize + room;   // the furthest this file can reach
        // When the position is already at or beyond the limit, a nonempty write fails with
        // ERROR_DISK_FULL instead of writing nothing.
        if (h->pos >= limit && n > 0)
            return Fails<BOOL>(e, FALSE, ERROR_DISK_FULL);
        if (end > limit)
            n = static_cast<DWORD>(limit - h->pos);
        end = h->pos + n;
    }
    if (end > oldSize) {
        // A write that starts past the end fills the gap with zero bytes, and those count as used
        // too.
        node.data.resize(end, '\0');
        if (d)
            d->used += end - oldSize;
    }
    if (n)
        std::memcpy(&node.data[h->pos], data, n);
    h->pos += n;
    *written = n;
    SetResult(e, "TRUE written=" + Dec(n));
    return TRUE;
}

DWORD SimOs::SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method)
{
    const char* methodName = method == FILE_BEGIN ? "FILE_BEGIN" : method == FILE_CURRENT ? "FILE_CURRENT"
                             : method == FILE_END ? "FILE_END" : "?";
    size_t e = Begin(kSimCalls, "SetFilePointer",
                     HandleName(file) + ", " + std::to_string(distance) +
                         (distanceHigh ? ", high=" + std::to_string(*distanceHigh) : "") + ", " +
                         (std::strcmp(methodName, "?") ? methodName : std::to_string(method)));
    auto fail = [&](DWORD error) {
        SetResult(e, "INVALID_SET_FILE_POINTER");
        return Fails<DWORD>(e, INVALID_SET_FILE_POINTER, error);
    };
    Handle* h = Find(file);
    std::string key = h && h->kind == Handle::File ? h->openedAs : std::string();
    if (SimFault* f = Faulted("SetFilePointer", key))
        return fail(f->m_error);
    if (!h || h->kind != Handle::File)
        return fail(ERROR_INVALID_HANDLE);
    // With distanceHigh, the move is the 64-bit value high:low, with the low half taken as
    // unsigned: high 1 and distance 0 give 0x100000000. Without it, distance is sign-extended.
    int64_t move = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                : static_cast<int64_t>(distance);
    int64_t base;
    switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<int64_t>(h->pos); break;
    // Positions past the end are allowed and do not grow the file until something is written
    // there.
    case FILE_END: base = static_cast<int64_t>(h->node->data.size()); break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    int64_t target = base + move;
    if (target < 0)
        return fail(ERROR_NEGATIVE_SEEK);
    // Without a high part, a target of 0xFFFFFFFF or more is refused, because that value is
    // INVALID_SET_FILE_POINTER.
    if (!distanceHigh && target > 0xFFFFFFFEll)
        return fail(ERROR_INVALID_PARAMETER);
    h->pos = static_cast<uint64_t>(target);
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(target >> 32);
    // Success clears the last error, so a caller can tell a low half that equals
    // INVALID_SET_FILE_POINTER from a failure.
    m_lastError = NO_ERROR;
    SetResult(e, Dec(static_cast<uint32_t>(target)));
    // Returns the low 32 bits of the new position. Any high half has already been written back
    // through distanceHigh.
    return static_cast<DWORD>(target);
}
