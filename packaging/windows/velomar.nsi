; The Velomar setup program: installs VelomarAPO.dll and velomar.exe into Program Files, registers
; the effect through velomar.exe, writes a starting profile only where the listener has none, and
; attaches the effect to the devices chosen. Its uninstaller undoes all of it through the same tool.
;
; Built by scripts/package-windows.sh:
;   makensis -DVERSION=TEXT -DFILE_VERSION=A.B.C.D -DSTAGE=FOLDER -DOUTFILE=FILE [-DSIGN_SCRIPT=FILE] velomar.nsi
; VERSION tells builds apart (1.0.0+57.g1a2b3c4d), FILE_VERSION is its four numbers (1.0.0.57).
; STAGE holds the files the setup installs: VelomarAPO.dll, velomar.exe, README.md,
; windows-install.md and licences\*.txt.
;
; Silent use:  setup.exe /S [/ATTACH=default|all|known|none] [/D=FOLDER]   (/D last, no quotes)
;              all: every active device; known: also those Windows knows that are unplugged,
;              disabled or not present now, so that the effect is there when they come back
;              uninstall.exe /S [/PURGE]                               (/PURGE removes the profile)

Unicode true
Target amd64-unicode

!ifndef VERSION | FILE_VERSION | STAGE | OUTFILE
  !error "define VERSION, FILE_VERSION, STAGE and OUTFILE (see the head of this script)"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velomar"
!define OWN_KEY "Software\Velomar"
; The effect reads its profile at this fixed place, whatever drive Windows is on.
!define PROFILE_DIR "C:\ProgramData\Velomar Workspace"
!define PROFILE "${PROFILE_DIR}\configuration.txt"
; velomar.exe ui waits on this event and ends when it is signalled, so that its program can be
; replaced (tools/velomar/close_request_windows.cpp names it too; administrators may signal it).
!define CLOSE_EVENT "Global\VelomarSettingsClose"
; How long Velomar Settings is given to close, in quarter seconds.
!define CLOSE_WAIT 40
; The rows of checkboxes the device page has room for, in two columns.
!define DEVICE_ROWS 6
!define DEVICE_SLOTS 12

Name "Velomar ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Velomar"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey "ProductName" "Velomar"
VIAddVersionKey "CompanyName" "Velomar"
VIAddVersionKey "FileDescription" "Velomar setup"
VIAddVersionKey "FileVersion" "${FILE_VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

!ifdef SIGN_SCRIPT
  ; The setup program and the uninstaller it carries, signed as makensis writes them.
  !finalize '"${SIGN_SCRIPT}" "%1"' = 0
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include Sections.nsh

Var Attach        ; silent mode: default, all or none
Var Upgrade       ; 1 when Velomar is installed already: same folder, attachments kept
Var AudioStopped  ; 1 while this program holds the Windows Audio service stopped
Var DevicesChanged
Var DeviceCount
Var DeviceLine
Var DeviceFile
Var CloseEvent    ; the handle of CLOSE_EVENT while Velomar Settings is asked to stay closed
Var HeldFiles     ; the files Windows replaces or removes at its next start, in words

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
Page custom DevicesPage DevicesPageLeave
!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

LangString NEW_DEVICES ${LANG_ENGLISH} "A device never connected to this PC before (new headphones, a new Bluetooth speaker) gets a new entry in Windows with its driver's settings, without Velomar: switch Velomar on for it in Velomar Settings."

; Runs velomar.exe with ARGS, its output into the details; the exit code (or "error" when it
; could not start) into VAR.
!macro RunTool ARGS VAR
  DetailPrint `velomar.exe ${ARGS}`
  nsExec::ExecToLog '"$INSTDIR\velomar.exe" ${ARGS}'
  Pop ${VAR}
!macroend

; Stopping the Windows Audio service unloads the effect from audiodg.exe, so that its DLL can be
; replaced or removed, and makes the engine read the endpoints' effects anew when it starts again.
; Wine has no such service: then the change applies when Windows next starts.
!macro AudioServiceFunctions PREFIX
  Function ${PREFIX}StopAudio
    ${If} $AudioStopped == 1
      Return
    ${EndIf}
    nsExec::ExecToStack '"$SYSDIR\net.exe" stop Audiosrv /y'
    Pop $0
    Pop $1
    ${If} $0 == 0
      StrCpy $AudioStopped 1
      DetailPrint "Stopped the Windows Audio service."
    ${Else}
      DetailPrint "The Windows Audio service is not running here (net stop: $0); nothing to stop."
    ${EndIf}
  FunctionEnd

  Function ${PREFIX}StartAudio
    ${If} $AudioStopped != 1
      Return
    ${EndIf}
    nsExec::ExecToStack '"$SYSDIR\net.exe" start Audiosrv'
    Pop $0
    Pop $1
    StrCpy $AudioStopped 0
    ${If} $0 == 0
      DetailPrint "Started the Windows Audio service."
    ${Else}
      DetailPrint "Could not start the Windows Audio service (net start: $0): restart Windows."
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro AudioServiceFunctions ""
!insertmacro AudioServiceFunctions "un."

; A file still in use is replaced or removed when Windows next starts: exit code 3010
; (ERROR_SUCCESS_REBOOT_REQUIRED) tells a script so, and a person is asked, told which files.
!macro RestartFunction PREFIX
  ; Adds the words on the stack to the files held ("VelomarAPO.dll, which the audio engine holds").
  Function ${PREFIX}NoteHeld
    Exch $0
    ${If} $HeldFiles == ""
      StrCpy $HeldFiles $0
    ${Else}
      StrCpy $HeldFiles "$HeldFiles; $0"
    ${EndIf}
    Pop $0
  FunctionEnd

  Function ${PREFIX}AskForRestart
    IfRebootFlag 0 done
    SetErrorLevel 3010
    DetailPrint "Windows must restart to finish with $HeldFiles."
    MessageBox MB_YESNO|MB_ICONQUESTION "Windows must restart to finish with $HeldFiles. Restart now?" /SD IDNO IDNO done
    Reboot
    done:
  FunctionEnd

  ; Asks a running Velomar Settings (velomar.exe ui) to close, then waits for velomar.exe to be
  ; free: deleted when it is, left in place (the error flag set) when it is still held after
  ; CLOSE_WAIT. The event stays signalled until ReleaseSettings, so that Velomar Settings
  ; started meanwhile closes at once.
  Function ${PREFIX}CloseSettings
    System::Call 'kernel32::OpenEventW(i 0x1F0003, i 0, w "${CLOSE_EVENT}") p.r0'
    StrCpy $CloseEvent $0
    ${If} $CloseEvent != 0
      System::Call 'kernel32::SetEvent(p $CloseEvent)'
      DetailPrint "Asked Velomar Settings to close for the update."
    ${EndIf}
    StrCpy $1 0
    ${Do}
      ClearErrors
      Delete "$INSTDIR\velomar.exe"
      ${IfNot} ${Errors}
        Return
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 > ${CLOSE_WAIT}
        ${ExitDo}
      ${EndIf}
      Sleep 250
    ${Loop}
    DetailPrint "velomar.exe is still running (a Velomar Settings window that did not close)."
    SetErrors
  FunctionEnd

  Function ${PREFIX}ReleaseSettings
    ${If} $CloseEvent != 0
      System::Call 'kernel32::ResetEvent(p $CloseEvent)'
      System::Call 'kernel32::CloseHandle(p $CloseEvent)'
      StrCpy $CloseEvent 0
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro RestartFunction ""
!insertmacro RestartFunction "un."

Function .onInit
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "Velomar's setup must run as an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ATTACH=" $Attach
  ${If} ${Errors}
    StrCpy $Attach "default"
  ${EndIf}
  ${If} $Attach != "default"
  ${AndIf} $Attach != "all"
  ${AndIf} $Attach != "known"
  ${AndIf} $Attach != "none"
    MessageBox MB_ICONSTOP "/ATTACH=$Attach: expected /ATTACH=default, /ATTACH=all, /ATTACH=known or /ATTACH=none." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; An upgrade stays where the installed version is, so that one uninstall entry covers it.
  StrCpy $Upgrade 0
  ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R1 != ""
  ${AndIf} ${FileExists} "$R1\velomar.exe"
    StrCpy $Upgrade 1
    StrCpy $INSTDIR $R1
  ${EndIf}
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${If} $Upgrade == 1
    Abort
  ${EndIf}
FunctionEnd

; Splits $DeviceLine at its first tab: the field before it into $0, the rest stays in $DeviceLine.
Function NextField
  StrCpy $0 ""
  StrCpy $1 0
  ${Do}
    StrCpy $2 $DeviceLine 1 $1
    ${If} $2 == ""
      StrCpy $0 $DeviceLine
      StrCpy $DeviceLine ""
      Return
    ${EndIf}
    ${If} $2 == "$\t"
      StrCpy $0 $DeviceLine $1
      IntOp $1 $1 + 1
      StrCpy $DeviceLine $DeviceLine "" $1
      Return
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd

; The render devices as velomar.exe lists them (id, name, state, attached, default; one a line,
; tab-separated), one checkbox each. A first install ticks the default device; an upgrade ticks
; the devices the effect is attached to now.
Function DevicesPage
  !insertmacro MUI_HEADER_TEXT "Devices" "Choose the devices whose sound Velomar adapts to your hearing."
  InitPluginsDir
  File "/oname=$PLUGINSDIR\velomar.exe" "${STAGE}\velomar.exe"
  Delete "$PLUGINSDIR\devices.ini"
  ; Begun as UTF-16 with its mark, so that Windows keeps the names written into it as they are.
  FileOpen $0 "$PLUGINSDIR\devices.ini" w
  FileWriteWord $0 0xFEFF
  FileClose $0
  ; The list goes through a file: the plug-in's output buffer is shorter than a long list. It is
  ; UTF-16, so that a name such as "Kopfhörer" reads as written, not in the ANSI code page.
  nsExec::Exec '"$SYSDIR\cmd.exe" /c ""$PLUGINSDIR\velomar.exe" devices --tab --utf16 > "$PLUGINSDIR\devices.txt""'
  Pop $R9

  nsDialogs::Create 1018
  Pop $R8
  ${If} $R8 == error
    Abort
  ${EndIf}

  StrCpy $DeviceCount 0
  ${If} $R9 == 0
    FileOpen $DeviceFile "$PLUGINSDIR\devices.txt" r
    ${Do}
      ClearErrors
      FileReadUTF16LE $DeviceFile $DeviceLine
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      ; Without its line end.
      ${Do}
        StrCpy $0 $DeviceLine 1 -1
        ${If} $0 == "$\r"
        ${OrIf} $0 == "$\n"
          StrCpy $DeviceLine $DeviceLine -1
        ${Else}
          ${ExitDo}
        ${EndIf}
      ${Loop}
      ${If} $DeviceLine == ""
        ${Continue}
      ${EndIf}
      ${If} $DeviceCount >= ${DEVICE_SLOTS}
        IntOp $DeviceCount $DeviceCount + 1
        ${Continue}
      ${EndIf}
      IntOp $DeviceCount $DeviceCount + 1
      Call NextField
      StrCpy $R0 $0 ; id
      Call NextField
      StrCpy $R1 $0 ; name
      Call NextField
      StrCpy $R2 $0 ; state
      Call NextField
      StrCpy $R3 $0 ; attached
      Call NextField
      StrCpy $R4 $0 ; default
      StrCpy $R5 $R1
      ${If} $R4 == "yes"
        StrCpy $R5 "$R5 (default)"
      ${EndIf}
      ${If} $R2 != "active"
        StrCpy $R5 "$R5, $R2"
      ${EndIf}
      ; Two columns of DEVICE_ROWS rows under the heading line.
      IntOp $0 $DeviceCount - 1
      IntOp $1 $0 / ${DEVICE_ROWS}
      IntOp $2 $0 % ${DEVICE_ROWS}
      IntOp $1 $1 * 150
      IntOp $2 $2 * 14
      IntOp $2 $2 + 28
      ${NSD_CreateCheckbox} $1u $2u 148u 12u "$R5"
      Pop $3
      ${If} $Upgrade == 1
        ${If} $R3 == "yes"
          ${NSD_Check} $3
        ${EndIf}
      ${ElseIf} $R4 == "yes"
        ${NSD_Check} $3
      ${EndIf}
      WriteINIStr "$PLUGINSDIR\devices.ini" $DeviceCount "id" $R0
      WriteINIStr "$PLUGINSDIR\devices.ini" $DeviceCount "name" $R1
      WriteINIStr "$PLUGINSDIR\devices.ini" $DeviceCount "attached" $R3
      WriteINIStr "$PLUGINSDIR\devices.ini" $DeviceCount "window" $3
    ${Loop}
    FileClose $DeviceFile
  ${EndIf}

  ${If} $R9 != 0
    ${NSD_CreateLabel} 0 0 100% 24u "The devices could not be listed (velomar.exe devices: $R9). Attach the effect after the installation with velomar.exe attach."
  ${ElseIf} $DeviceCount == 0
    ${NSD_CreateLabel} 0 0 100% 24u "Windows lists no sound output device. Attach the effect later with velomar.exe attach."
  ${ElseIf} $DeviceCount > ${DEVICE_SLOTS}
    IntOp $0 $DeviceCount - ${DEVICE_SLOTS}
    ${NSD_CreateLabel} 0 0 100% 24u "Velomar adapts the sound of the devices ticked. $0 more are not shown here: attach them later with velomar.exe attach."
  ${Else}
    ${NSD_CreateLabel} 0 0 100% 24u "Velomar adapts the sound of the devices ticked, also of those not connected now. Velomar Settings (or velomar.exe attach and detach) changes this later."
  ${EndIf}
  Pop $0
  ; What Windows does with a device it has never seen, said where the choice is made.
  ${NSD_CreateLabel} 0 118u 100% 20u "$(NEW_DEVICES)"
  Pop $0
  nsDialogs::Show
FunctionEnd

Function DevicesPageLeave
  StrCpy $0 1
  ${Do}
    ${If} $0 > $DeviceCount
    ${OrIf} $0 > ${DEVICE_SLOTS}
      ${ExitDo}
    ${EndIf}
    ReadINIStr $1 "$PLUGINSDIR\devices.ini" $0 "window"
    ${NSD_GetState} $1 $2
    ${If} $2 == ${BST_CHECKED}
      WriteINIStr "$PLUGINSDIR\devices.ini" $0 "chosen" "yes"
    ${Else}
      WriteINIStr "$PLUGINSDIR\devices.ini" $0 "chosen" "no"
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
FunctionEnd

; The audio engine may hold the installed DLL: when it cannot be deleted, the new one takes its
; place at the next start of Windows, as Windows installers do it.
Function InstallEffectDll
  File "/oname=$INSTDIR\VelomarAPO.dll.new" "${STAGE}\VelomarAPO.dll"
  ClearErrors
  Delete "$INSTDIR\VelomarAPO.dll"
  ${If} ${Errors}
    Rename /REBOOTOK "$INSTDIR\VelomarAPO.dll.new" "$INSTDIR\VelomarAPO.dll"
    DetailPrint "VelomarAPO.dll is in use: Windows replaces it when it next starts."
    Push "VelomarAPO.dll, which the audio engine holds"
    Call NoteHeld
  ${Else}
    Rename "$INSTDIR\VelomarAPO.dll.new" "$INSTDIR\VelomarAPO.dll"
  ${EndIf}
FunctionEnd

; velomar.exe once CloseSettings has run: where Velomar Settings did not close, the running copy
; is moved aside (Windows lets a running program be renamed, not replaced) and removed at the next
; start, so that the new one is in place now; where even that is refused, the new one takes its
; place at the next start.
Function InstallTool
  ${IfNot} ${FileExists} "$INSTDIR\velomar.exe"
    File "${STAGE}\velomar.exe"
    Return
  ${EndIf}
  Delete "$INSTDIR\velomar.exe.old"
  ClearErrors
  Rename "$INSTDIR\velomar.exe" "$INSTDIR\velomar.exe.old"
  ${IfNot} ${Errors}
    File "${STAGE}\velomar.exe"
    Delete /REBOOTOK "$INSTDIR\velomar.exe.old"
    DetailPrint "The earlier velomar.exe still runs as Velomar Settings: it was moved aside and goes when Windows next starts."
    Push "velomar.exe.old, the earlier velomar.exe that a Velomar Settings window still runs"
    Call NoteHeld
    Return
  ${EndIf}
  File "/oname=$INSTDIR\velomar.exe.new" "${STAGE}\velomar.exe"
  Rename /REBOOTOK "$INSTDIR\velomar.exe.new" "$INSTDIR\velomar.exe"
  DetailPrint "velomar.exe is in use: Windows replaces it when it next starts."
  Push "velomar.exe, which a Velomar Settings window that did not close holds"
  Call NoteHeld
FunctionEnd

Function WriteUninstallEntry
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Velomar"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velomar"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
FunctionEnd

; Attaches or detaches one device of the device page; $0 is its place in the list.
Function ApplyDeviceChoice
  ReadINIStr $1 "$PLUGINSDIR\devices.ini" $0 "id"
  ReadINIStr $2 "$PLUGINSDIR\devices.ini" $0 "attached"
  ReadINIStr $3 "$PLUGINSDIR\devices.ini" $0 "chosen"
  ${If} $3 == "yes"
  ${AndIf} $2 != "yes"
    !insertmacro RunTool 'attach "$1" --no-restart' $4
    StrCpy $DevicesChanged 1
  ${ElseIf} $3 == "no"
  ${AndIf} $2 == "yes"
    !insertmacro RunTool 'detach "$1" --no-restart' $4
    StrCpy $DevicesChanged 1
  ${Else}
    Return
  ${EndIf}
  ${If} $4 != 0
    ReadINIStr $5 "$PLUGINSDIR\devices.ini" $0 "name"
    DetailPrint "Velomar could not change $5 (exit $4); velomar.exe status tells more."
  ${EndIf}
FunctionEnd

Section "-Velomar"
  SetOutPath "$INSTDIR"
  StrCpy $AudioStopped 0
  StrCpy $DevicesChanged 0
  ${If} $Upgrade == 1
    DetailPrint "Upgrading the Velomar installed in $INSTDIR to ${VERSION}."
    Call StopAudio
  ${EndIf}

  StrCpy $HeldFiles ""
  Call CloseSettings
  Call InstallTool
  File "${STAGE}\README.md"
  File "${STAGE}\windows-install.md"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  SetOutPath "$INSTDIR"
  Call InstallEffectDll
  ; Written before the registration, so that a failed one can be undone from Windows' list.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  Call WriteUninstallEntry
  ; The settings page, for every account: velomar.exe ui serves it and opens the default browser.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Velomar"
  CreateShortCut "$SMPROGRAMS\Velomar\Velomar Settings.lnk" "$INSTDIR\velomar.exe" "ui"

  !insertmacro RunTool "install" $0
  ${If} $0 != 0
    Call StartAudio
    MessageBox MB_ICONSTOP "velomar.exe install failed (exit $0): the effect is not registered. The details show why." /SD IDOK
    Abort "velomar.exe install failed (exit $0)."
  ${EndIf}

  ${If} ${FileExists} "${PROFILE}"
    DetailPrint "Keeping the listener's profile ${PROFILE}."
  ${Else}
    ; Age 18 is the model's age of no loss: the effect starts neutral until the listener's
    ; own profile is written.
    !insertmacro RunTool "profile age 18" $0
    ${If} $0 != 0
      DetailPrint "Could not write a starting profile (exit $0): the effect uses its no-loss set-up."
    ${EndIf}
  ${EndIf}

  ${If} ${Silent}
    ${If} $Attach == "default"
      !insertmacro RunTool "attach --default --no-restart" $0
      ${If} $0 != 0
        DetailPrint "Not attached to a default device (exit $0): Windows names none here."
      ${Else}
        StrCpy $DevicesChanged 1
      ${EndIf}
    ${ElseIf} $Attach == "all"
      !insertmacro RunTool "attach --all --no-restart" $0
      ${If} $0 != 0
        DetailPrint "velomar.exe attach --all failed (exit $0)."
      ${EndIf}
      StrCpy $DevicesChanged 1
    ${ElseIf} $Attach == "known"
      !insertmacro RunTool "attach --known --no-restart" $0
      ${If} $0 != 0
        DetailPrint "velomar.exe attach --known failed (exit $0)."
      ${EndIf}
      StrCpy $DevicesChanged 1
    ${EndIf}
  ${Else}
    StrCpy $0 1
    ${Do}
      ${If} $0 > $DeviceCount
      ${OrIf} $0 > ${DEVICE_SLOTS}
        ${ExitDo}
      ${EndIf}
      Push $0
      Call ApplyDeviceChoice
      Pop $0
      IntOp $0 $0 + 1
    ${Loop}
  ${EndIf}

  ; The engine reads the endpoints' effects when the audio service starts.
  ${If} $DevicesChanged == 1
    Call StopAudio
  ${EndIf}
  Call StartAudio

  DetailPrint "$(NEW_DEVICES)"
  DetailPrint "Velomar ${VERSION} is installed. Its state:"
  !insertmacro RunTool "status" $0
  Call ReleaseSettings
  Call AskForRestart
SectionEnd

Section "-un.Velomar"
  StrCpy $AudioStopped 0
  StrCpy $HeldFiles ""
  ${If} ${FileExists} "$INSTDIR\velomar.exe"
    ; Detaches every device the tool recorded, restoring what was there, then unregisters.
    !insertmacro RunTool "uninstall" $0
    ${If} $0 != 0
      MessageBox MB_YESNO|MB_ICONEXCLAMATION "velomar.exe uninstall failed (exit $0): the effect may still be registered or attached. Remove the files anyway?" /SD IDNO IDYES removeFiles
      Abort "velomar.exe uninstall failed (exit $0); nothing removed."
    ${EndIf}
  ${EndIf}
  removeFiles:

  ; The tool, once a running Velomar Settings has closed or been waited for.
  Call un.CloseSettings
  ${If} ${Errors}
    Delete /REBOOTOK "$INSTDIR\velomar.exe"
    Push "velomar.exe, which a Velomar Settings window that did not close holds"
    Call un.NoteHeld
  ${EndIf}
  ; Left by an upgrade that found Velomar Settings running and could not close it.
  Delete /REBOOTOK "$INSTDIR\velomar.exe.old"
  ${If} ${FileExists} "$INSTDIR\velomar.exe.old"
    Push "velomar.exe.old, an earlier velomar.exe that a Velomar Settings window still runs"
    Call un.NoteHeld
  ${EndIf}
  Delete "$INSTDIR\velomar.exe.new"
  Call un.StopAudio
  Delete /REBOOTOK "$INSTDIR\VelomarAPO.dll"
  ${If} ${FileExists} "$INSTDIR\VelomarAPO.dll"
    Push "VelomarAPO.dll, which the audio engine holds"
    Call un.NoteHeld
  ${EndIf}
  Delete "$INSTDIR\VelomarAPO.dll.new"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\windows-install.md"
  Delete "$INSTDIR\licences\*.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Velomar\Velomar Settings.lnk"
  RMDir "$SMPROGRAMS\Velomar"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The tool's own key goes only once it holds nothing: a backup it could not restore stays.
  DeleteRegKey /ifempty HKLM "${OWN_KEY}\Attached"
  DeleteRegKey /ifempty HKLM "${OWN_KEY}"
  Call un.StartAudio
  Call un.ReleaseSettings
  Call un.AskForRestart
SectionEnd

Section /o "un.Remove the hearing profile" SectionPurge
  Delete "${PROFILE}"
  RMDir "${PROFILE_DIR}"
  DetailPrint "Removed the listener's profile."
SectionEnd

; After the sections, whose indexes it needs.
Function un.onInit
  SetRegView 64
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionPurge}
  ${EndIf}
FunctionEnd

LangString DESC_SectionPurge ${LANG_ENGLISH} "Also delete ${PROFILE}. Without it the profile stays for a later installation."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionPurge} $(DESC_SectionPurge)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
