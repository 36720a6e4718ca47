/*
 * Decides who may read and change the profile folder, its file and other paths made for the audio
 * engine, and prints access lists in the style of icacls. The lists start as SDDL strings.
 * NewObjectAccess hands one to Windows while an object is being created, and setAccess puts one on
 * an object that exists; prepareProfileFolder uses both in that order. The printing functions
 * share aclText, so a list read from disk and the intended one come out in the same form. A DACL
 * pointer here points into its descriptor, which is therefore freed last.
 */
#include "tools/windows/profile_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwctype>
#include <utility>

#include "profile/profile_place.h"
#include "tools/common/tool_failure.h"
#include "tools/windows/privileges.h"
#include "tools/windows/wide_string.h"

namespace {

// Rights as icacls names them: F full control (0x1f01ff), M modify (0x1301bf), RX read and
// execute (0x1200a9), and WD add a file (FILE_ADD_FILE, 0x2). SY SYSTEM, BA Administrators, IU
// INTERACTIVE, LS LOCAL SERVICE, S-1-3-4 OWNER RIGHTS. "P": nothing inherited from above.
constexpr wchar_t profileFolderAccess[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;LS)(A;;0x1200ab;;;IU)"
    L"(A;OIIO;0x1301bf;;;IU)(A;OICI;0x1200a9;;;S-1-3-4)";
// No inheritance flags here, since a file has no children. An interactive user gets modify on the
// file itself, while the folder's own entry gives that user 0x1200ab: read and execute (0x1200a9)
// plus add a file (0x2).
constexpr wchar_t profileFileAccess[] =
    L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;LS)(A;;0x1301bf;;;IU)(A;;0x1200a9;;;S-1-3-4)";
// Elsewhere: what the place hands down, plus read for LOCAL SERVICE.
constexpr wchar_t readableFolderAccess[] = L"D:(A;OICI;0x1200a9;;;LS)";
constexpr wchar_t readableFileAccess[] = L"D:(A;;0x1200a9;;;LS)";

// "C:\a\b.txt" gives "C:\a". A bare file name gives ".", the current folder.
std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// The same file name for Windows: case and separators aside, and no separator at the end.
std::wstring comparable(std::wstring path) {
    // "C:/Data//Sub/" becomes "c:\data\sub". Separators are unified first, because the two steps
    // below look for backslashes only. The length limit of three keeps the backslash of a root
    // such as "c:\". Only the text is changed: a relative path is not resolved.
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    // Runs of backslashes shrink to one, the leading pair of a network path included. The result
    // is thus meant for comparing with another result of this function, not for opening a file.
    std::wstring single;
    for (wchar_t c : path)
        if (!(c == L'\\' && !single.empty() && single.back() == L'\\')) single += c;
    return single;
}

ToolFailure accessFailure(const std::wstring& path, const std::string& step, DWORD error) {
    return windowsRefusal(toUtf8(path) + ": " + step, "", error);
}

// Gives path the access list sddl, replacing what it had and what it inherited.
void setAccess(const std::wstring& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw accessFailure(path, "Velomar cannot describe who may change it", GetLastError());
    // dacl will point into descriptor, so descriptor has to outlive the SetNamedSecurityInfoW
    // call.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The call takes a pointer to writable text, hence the copy.
    std::wstring name = path;
    // The PROTECTED flag cuts the object off from its parent's inheritable entries; without it
    // they would be merged in again. Owner, group and audit list are passed as null and stay as
    // they are.
    const DWORD error =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    // The error was returned by value, so freeing the descriptor first cannot disturb it, and the
    // throw leaks nothing.
    if (error != ERROR_SUCCESS)
        throw accessFailure(path, "Velomar cannot set who may change it", error);
}

// Gives "domain\name", or the name alone when the domain is empty. A SID that Windows cannot
// resolve, such as that of a deleted account, is shown in its S-1-... form, and "?" stands in when
// even that fails.
std::string accountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domainSize > 0 && domain[0] != L'\0' ? toUtf8(domain) + "\\" + toUtf8(name)
                                                    : toUtf8(name);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    const std::string result = toUtf8(text);
    LocalFree(text);
    return result;
}

// The rights of mask as icacls prints them: one of its simple sets, else the specific rights.
std::string rightsText(ACCESS_MASK mask) {
    // These sets must match the mask exactly. They are tried first because each one would
    // otherwise be spelled out as a row of single rights.
    constexpr std::pair<ACCESS_MASK, const char*> whole[] = {
        {0x1f01ff, "F"}, {0x1301bf, "M"}, {0x1200a9, "RX"}, {0x120089, "R"}, {0x100116, "W"}};
    for (const auto& [bits, name] : whole)
        if (mask == bits) return name;
    constexpr std::pair<ACCESS_MASK, const char*> specific[] = {
        {0x1, "RD"},     {0x2, "WD"},       {0x4, "AD"},     {0x8, "REA"},   {0x10, "WEA"},
        {0x20, "X"},     {0x40, "DC"},      {0x80, "RA"},    {0x100, "WA"},  {0x10000, "D"},
        {0x20000, "RC"}, {0x40000, "WDAC"}, {0x80000, "WO"}, {0x100000, "S"}};
    std::string text;
    ACCESS_MASK rest = mask;
    // Read and execute is taken out as a block, so that only the extra rights are listed. The
    // folder's 0x1200ab matches no whole set; it contains 0x1200a9, which gives "RX" and leaves
    // 0x2, so the result is "RX,WD".
    if ((mask & 0x1200a9) == 0x1200a9) {
        text = "RX";
        rest &= ~static_cast<ACCESS_MASK>(0x1200a9);
    }
    for (const auto& [bits, name] : specific)
        if ((rest & bits) != 0) text += (text.empty() ? "" : ",") + std::string(name);
    return text;
}

}  // namespace

std::wstring profileFolder() {
    std::wstring folder = toWide(personsPath(profileFolderPath));
    // profileFile adds its own backslash, so one at the end is dropped here.
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

std::wstring profileFile() {
    return profileFolder() + L"\\configuration.txt";
}

// Looks at the direct parent only: a file in a subfolder of the profile folder does not count.
bool inProfileFolder(const std::wstring& path) {
    return comparable(folderOf(path)) == comparable(profileFolder());
}

// Owns the descriptor that Windows allocates, and security points at it, so the object must live
// until the creating call has returned. When the conversion fails the constructor throws with
// nothing allocated.
NewObjectAccess::NewObjectAccess(const wchar_t* sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        throw badInput("Velomar cannot describe who may read and change the file",
                       systemMessage(GetLastError()));
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
}

NewObjectAccess::NewObjectAccess(NewObjectAccess&& other) noexcept
    : descriptor(std::exchange(other.descriptor, nullptr)), security(other.security) {
    // The copied structure is pointed at the descriptor this object now owns. The source's
    // descriptor is null by then, so the memory is freed once.
    security.lpSecurityDescriptor = descriptor;
}

NewObjectAccess::~NewObjectAccess() {
    if (descriptor != nullptr) LocalFree(descriptor);
}

// The profile's strict list goes to files directly in the profile folder; others, and an empty
// path, get the list that adds read for LOCAL SERVICE.
NewObjectAccess NewObjectAccess::forFile(const std::wstring& path) {
    return NewObjectAccess(!path.empty() && inProfileFolder(path) ? profileFileAccess
                                                                  : readableFileAccess);
}

// Compares the folder itself, where forFile compares the parent. A folder above or below the
// profile folder gets the readable list.
NewObjectAccess NewObjectAccess::forFolder(const std::wstring& path) {
    return NewObjectAccess(comparable(path) == comparable(profileFolder()) ? profileFolderAccess
                                                                           : readableFolderAccess);
}

// Works from the top down by calling itself for the parent first. For "C:\A\B" the last separator
// is at 4, so "C:\A" is handled first; there it is at 2, which ends the recursion. The result
// speaks of the last folder only, not of parents made on the way.
bool createFolderForAudioEngine(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    const std::size_t slash = folder.find_last_of(L"\\/");
    // Up to the drive ("C:") or the root: those exist or nothing can be made.
    if (slash != std::wstring::npos && slash > 2)
        createFolderForAudioEngine(folder.substr(0, slash));
    NewObjectAccess access = NewObjectAccess::forFolder(folder);
    if (CreateDirectoryW(folder.c_str(), access.attributes())) return true;
    const DWORD error = GetLastError();
    // The folder can appear between the check above and this call, made by another process. That
    // counts as existing, not as a failure.
    if (error == ERROR_ALREADY_EXISTS) return false;
    throw accessFailure(folder, "Velomar cannot create this folder", error);
}

bool prepareProfileFolder() {
    const bool created = createFolderForAudioEngine(profileFolder());
    // An earlier version left the folder as C:\ProgramData hands it down and the profile
    // writable by administrators only.
    setAccess(profileFolder(), profileFolderAccess);
    // The file may not exist yet, and setAccess would throw for a missing path.
    if (GetFileAttributesW(profileFile().c_str()) != INVALID_FILE_ATTRIBUTES)
        setAccess(profileFile(), profileFileAccess);
    return created;
}

namespace {

std::string aclText(const std::string& label, const ACL* dacl) {
    std::string text;
    // Lines after the first are indented by the label and its space: a label of 4 bytes gives 5
    // spaces, which lines the accounts up.
    const std::string indent(label.size() + 1, ' ');
    // A null list means that access is not restricted. A list with no entries is the opposite,
    // granting nothing, and yields an empty text.
    if (dacl == nullptr) return label + " Everyone:(F) (no access list)\n";
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&header))) continue;
        // Other kinds of entry may place their SID elsewhere, so they are left out instead of
        // being read through the wrong structure.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Both kinds lay out their mask and SID alike.
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // SidStart is merely the first four bytes of the SID, which continues past the end of the
        // structure; its address therefore serves as the SID pointer. An empty text marks the
        // first printed entry, even when earlier ones were skipped.
        std::string line = (text.empty() ? label + " " : indent) +
                           accountName(reinterpret_cast<PSID>(&ace->SidStart)) + ":";
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) line += "(DENY)";
        if ((header->AceFlags & INHERITED_ACE) != 0) line += "(I)";
        if ((header->AceFlags & OBJECT_INHERIT_ACE) != 0) line += "(OI)";
        if ((header->AceFlags & CONTAINER_INHERIT_ACE) != 0) line += "(CI)";
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) line += "(IO)";
        if ((header->AceFlags & NO_PROPAGATE_INHERIT_ACE) != 0) line += "(NP)";
        text += line + "(" + rightsText(ace->Mask) + ")\n";
    }
    return text;
}

}  // namespace

// A failure becomes a line of the text instead of an exception, so a report can go on with its
// next path.
std::string accessListText(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = path;
    const DWORD error =
        GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return toUtf8(path) + ": " + systemMessage(error) + "\n";
    const std::string text = aclText(toUtf8(path), dacl);
    LocalFree(descriptor);
    return text;
}

// Renders the list the profile should have, from the constants alone; the disk is not consulted.
// Set beside accessListText for the same path, it shows any difference.
std::string profileAccessText(bool folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring path = folder ? profileFolder() : profileFile();
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            folder ? profileFolderAccess : profileFileAccess, SDDL_REVISION_1, &descriptor,
            nullptr))
        return toUtf8(path) + ": " + systemMessage(GetLastError()) + "\n";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const std::string text = aclText(toUtf8(path), dacl);
    LocalFree(descriptor);
    return text;
}
