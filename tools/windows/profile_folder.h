#pragma once
#include <string>

#include "platform/win32.h"

// Who may do what with the listener's profile. The audio engine reads it as LOCAL SERVICE; the
// person at the screen saves it from the settings page without elevation. So the profile folder
// and the profile carry an access list of their own, not the one C:\ProgramData hands down (that
// one lets every user, signed in here or not, create files in it):
// - SYSTEM and Administrators: full control;
// - INTERACTIVE (whoever is signed in at this PC, also over Remote Desktop): on the folder, list
//   it and add a file to it, the right a save's rename needs; on the profile, read, write and
//   delete, the right to replace it; not to change its access list;
// - LOCAL SERVICE: read;
// - OWNER RIGHTS: read, so that whoever created the file gets no right to change its access
//   list from owning it.
// Nobody else can write the file or add one to the folder. A save of a standard user renames a
// file made in C:\ProgramData (where users may create files) into the folder: a rename keeps the
// file's own access list, so the writer gives the file this list when it makes it.

// The profile folder, "C:\ProgramData\Velomar Workspace".
std::wstring profileFolder();

// The profile file, "C:\ProgramData\Velomar Workspace\configuration.txt".
std::wstring profileFile();

// True when path (any spelling of case or separators) names a file directly in profileFolder().
bool inProfileFolder(const std::wstring& path);

// A security descriptor for a new file or folder, with its SECURITY_ATTRIBUTES.
class NewObjectAccess {
  public:
    // A file written by the tool: in the profile folder the profile's list above; elsewhere what
    // the file inherits there plus read for LOCAL SERVICE.
    static NewObjectAccess forFile(const std::wstring& path);
    // A folder made on the way to a file: the profile folder's list above for it, else what it
    // inherits plus read for LOCAL SERVICE, inherited by what is made in it.
    static NewObjectAccess forFolder(const std::wstring& path);

    ~NewObjectAccess();
    NewObjectAccess(NewObjectAccess&& other) noexcept;
    NewObjectAccess(const NewObjectAccess&) = delete;
    NewObjectAccess& operator=(const NewObjectAccess&) = delete;
    NewObjectAccess& operator=(NewObjectAccess&&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &security; }

  private:
    explicit NewObjectAccess(const wchar_t* sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{};
};

// Creates folder, and the folders on the way, with the access above. True when folder was
// created, false when it existed (then its access is left as it is). Throws ToolFailure.
bool createFolderForAudioEngine(const std::wstring& folder);

// What install does: the profile folder made if missing, and the folder and the profile (when
// there is one) given the access above, also when an earlier version made them. True when the
// folder was created. Throws ToolFailure.
bool prepareProfileFolder();

// The access list of path in the words and form of icacls ("NT AUTHORITY\SYSTEM:(OI)(CI)(F)"),
// one entry a line, or a line that says why it cannot be read.
std::string accessListText(const std::wstring& path);

// The access list install gives the profile folder (folder) or the profile, in the same form.
std::string profileAccessText(bool folder);
